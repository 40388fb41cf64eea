#include "platform/device_auth/device_owner_auth.h"

namespace quorvel::platform {

DeviceOwnerResult DeviceOwnerResult::cancelled() {
  return {DeviceOwnerOutcome::cancelled, "Se canceló la autenticación."};
}

}  // namespace quorvel::platform
