#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::store {

// The error native code shows to users: its text is shown unchanged, and is also its
// description.
class NativeError : public std::runtime_error {
 public:
  explicit NativeError(const std::string& text) : std::runtime_error(text) {}

  std::string text() const { return what(); }
};

}  // namespace quorvel::store
