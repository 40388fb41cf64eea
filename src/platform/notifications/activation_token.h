#pragma once

// The activation token that the desktop handed over with the user's action being delivered
// right now (a click on one of our notifications). A window presented in answer passes it on, so
// that the desktop lets the window come forward (on Wayland only a token does) instead of only
// marking it. Main thread only.

#include <string>

namespace quorvel::platform {

// The token of the delivery in progress; empty outside one, or when the desktop gave none.
const std::string& currentActivationToken();

// Makes a token current for as long as it lives.
class ActivationTokenScope {
 public:
  explicit ActivationTokenScope(std::string token);
  ~ActivationTokenScope();
  ActivationTokenScope(const ActivationTokenScope&) = delete;
  ActivationTokenScope& operator=(const ActivationTokenScope&) = delete;

 private:
  std::string previous_;
};

}  // namespace quorvel::platform
