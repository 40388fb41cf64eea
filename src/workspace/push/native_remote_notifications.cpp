#include "workspace/push/native_remote_notifications.h"

#include <cstdio>
#include <utility>

#include "core/build_settings.h"

namespace quorvel::workspace {

NativeRemoteNotifications::NativeRemoteNotifications(
    std::shared_ptr<platform::PushRegistrar> registrar)
    : registrar_(registrar ? std::move(registrar)
                           : std::make_shared<platform::UnavailablePushRegistrar>()) {}

const std::shared_ptr<NativeRemoteNotifications>& NativeRemoteNotifications::shared() {
  static const auto instance = std::make_shared<NativeRemoteNotifications>(
      std::make_shared<platform::UnavailablePushRegistrar>());
  return instance;
}

void NativeRemoteNotifications::receiveDeviceToken(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 16 || bytes.size() > 256) return;
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  token = std::move(hex);
  if (changed) changed();
}

void NativeRemoteNotifications::clearDeviceToken() {
  token.reset();
  if (changed) changed();
}

void NativeRemoteNotifications::registerForRemoteNotifications() {
  std::weak_ptr<int> alive = alive_;
  registrar_->registerForRemoteNotifications(
      [this, alive](const std::vector<std::uint8_t>& bytes) {
        if (!alive.expired()) receiveDeviceToken(bytes);
      },
      [this, alive] {
        if (!alive.expired()) clearDeviceToken();
      });
}

std::optional<std::string> pushEnvironment(const core::BuildSettings& settings) {
  const auto value = settings.value(core::setting::pushEnvironment);
  if (value == "development") return "sandbox";
  if (value == "production") return "production";
  return std::nullopt;
}

}  // namespace quorvel::workspace
