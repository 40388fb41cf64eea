#pragma once

// The window's unlock asks the computer's user to prove who they are with the window's own
// reason. A refused, cancelled or impossible check throws, so that the window says it could not
// unlock; only a check that passed answers true.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/task.h"
#include "platform/device_auth/device_owner_auth.h"

namespace quorvel::workspace {

inline constexpr std::string_view unlockReason = "Abrir tu despacho en Quorvel";
inline constexpr std::string_view unlockCancelTitle = "Cancelar";

class DeviceOwnerAuthenticationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::function<core::Task<bool>()> deviceOwnerAuthentication(
    std::shared_ptr<platform::DeviceOwnerAuthenticator> authenticator);

}  // namespace quorvel::workspace
