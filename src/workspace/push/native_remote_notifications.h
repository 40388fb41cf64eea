#pragma once

// The push service's side of this installation: the device token the service handed out and
// whether it has been asked for one in this process.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/push/push_registrar.h"

namespace quorvel::core {
class BuildSettings;
}

namespace quorvel::workspace {

inline constexpr std::string_view pushInstallationDefaultsKey = "Quorvel.pushInstallation";
inline constexpr std::string_view pushRegistrationPath = "/api/notifications/native";

// Events of "quorvel:remote-notifications" sent by the push sync.
namespace push_text {
inline constexpr std::string_view connected =
    "Conectado para recibir avisos aunque cierres la app.";
inline constexpr std::string_view switchedOff = "Avisos desactivados en este despacho.";
inline constexpr std::string_view failed =
    "No se pudo conectar con los avisos del sistema. Revisa la conexión y vuelve a intentarlo.";
}  // namespace push_text

class NativeRemoteNotifications {
 public:
  explicit NativeRemoteNotifications(std::shared_ptr<platform::PushRegistrar> registrar);
  NativeRemoteNotifications(const NativeRemoteNotifications&) = delete;
  NativeRemoteNotifications& operator=(const NativeRemoteNotifications&) = delete;

  // The process's one instance, over the desktop's registrar (none on Linux).
  static const std::shared_ptr<NativeRemoteNotifications>& shared();

  // Lower-case hexadecimal, two digits per byte.
  std::optional<std::string> token;
  // The service was asked for a token in this process.
  bool attempted = false;
  // Called after `token` was stored or cleared.
  std::function<void()> changed;

  // Taken only for 16 to 256 bytes.
  void receiveDeviceToken(const std::vector<std::uint8_t>& bytes);
  void clearDeviceToken();

  bool available() const { return registrar_->available(); }
  // Asks the service; its answer arrives through receiveDeviceToken or clearDeviceToken.
  void registerForRemoteNotifications();

 private:
  std::shared_ptr<platform::PushRegistrar> registrar_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// "sandbox" for the build setting "development", "production" for "production", otherwise none.
std::optional<std::string> pushEnvironment(const core::BuildSettings& settings);

}  // namespace quorvel::workspace
