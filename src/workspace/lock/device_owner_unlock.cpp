#include "workspace/lock/device_owner_unlock.h"

#include <string>
#include <utility>

namespace quorvel::workspace {

namespace {

core::Task<bool> authenticate(std::shared_ptr<platform::DeviceOwnerAuthenticator> authenticator) {
  auto evaluation =
      authenticator->evaluate(std::string(unlockReason), std::string(unlockCancelTitle));
  const platform::DeviceOwnerResult result = co_await std::move(evaluation);
  switch (result.outcome) {
    case platform::DeviceOwnerOutcome::success:
      co_return true;
    case platform::DeviceOwnerOutcome::failed:
    case platform::DeviceOwnerOutcome::cancelled:
      throw DeviceOwnerAuthenticationError(result.error);
    case platform::DeviceOwnerOutcome::undecided:
      break;
  }
  co_return false;
}

}  // namespace

std::function<core::Task<bool>()> deviceOwnerAuthentication(
    std::shared_ptr<platform::DeviceOwnerAuthenticator> authenticator) {
  return [authenticator = std::move(authenticator)] { return authenticate(authenticator); };
}

}  // namespace quorvel::workspace
