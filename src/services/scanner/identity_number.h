#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::services::scanner {

// Whether `text`, upper-cased and without white space and hyphens, is a valid Spanish DNI
// (eight digits and the control letter) or NIE (X, Y or Z, seven digits and the control letter).
bool isValidIdentityNumber(std::string_view text);

// The first valid DNI or NIE written in `text` (digits, at most one space or hyphen, the letter,
// standing on its own), in its normal form: nine characters, upper case, nothing between.
std::optional<std::string> detectIdentityNumber(std::string_view text);

}  // namespace quorvel::services::scanner
