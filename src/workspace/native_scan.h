#pragma once

#include <string>

namespace quorvel::workspace {

// A scan the page asked for: its request id exactly as the page sent it, and whether it is an
// identity document.
struct NativeScanRequest {
  std::string id;
  bool identity = false;

  friend bool operator==(const NativeScanRequest&, const NativeScanRequest&) = default;
};

}  // namespace quorvel::workspace
