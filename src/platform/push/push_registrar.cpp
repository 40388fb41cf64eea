#include "platform/push/push_registrar.h"

#include <utility>

namespace quorvel::platform {

void FakePushRegistrar::registerForRemoteNotifications(TokenReceived received,
                                                       RegistrationFailed failed) {
  ++requests;
  received_ = std::move(received);
  failed_ = std::move(failed);
}

bool FakePushRegistrar::deliverToken(const std::vector<std::uint8_t>& token) {
  if (!received_) return false;
  received_(token);
  return true;
}

bool FakePushRegistrar::fail() {
  if (!failed_) return false;
  failed_();
  return true;
}

}  // namespace quorvel::platform
