#pragma once

#include <string>

namespace quorvel::core {

// A number as CSS writes it ("0.6", "-0.8", "12"), whatever the process's locale: printf-style
// formatting follows LC_NUMERIC and writes "0,600" under a Spanish one, which GTK rejects
// together with the whole rule. At most `decimals` digits after the point, trailing zeros
// dropped.
std::string cssNumber(double value, int decimals = 3);

}  // namespace quorvel::core
