#pragma once

#include <string>

#include "core/task.h"

namespace quorvel::platform {

enum class DeviceOwnerOutcome {
  success,    // the person proved to be the computer's user
  failed,     // the check ran and did not pass, or could not run
  cancelled,  // the person dismissed the request
  undecided,  // neither success nor an error was reported
};

struct DeviceOwnerResult {
  DeviceOwnerOutcome outcome = DeviceOwnerOutcome::undecided;
  std::string error;  // a Spanish description for failed and cancelled; empty otherwise

  static DeviceOwnerResult success() { return {DeviceOwnerOutcome::success, {}}; }
  static DeviceOwnerResult failed(std::string error) {
    return {DeviceOwnerOutcome::failed, std::move(error)};
  }
  static DeviceOwnerResult cancelled();
  static DeviceOwnerResult undecided() { return {DeviceOwnerOutcome::undecided, {}}; }
};

// Device-owner authentication: the computer's user proves who they are (password, or what
// else the system's authentication stack offers) before protected content is shown again.
class DeviceOwnerAuthenticator {
 public:
  virtual ~DeviceOwnerAuthenticator() = default;
  // Called on the main thread; shows `reason` to the person and titles the cancel button
  // `cancelTitle`. Resumes on the main thread. Reports every outcome through the result and
  // never throws for what the person does.
  virtual core::Task<DeviceOwnerResult> evaluate(std::string reason, std::string cancelTitle) = 0;
};

}  // namespace quorvel::platform
