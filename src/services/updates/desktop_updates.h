#pragma once

// The application's self-update driver: checks that the build carries the release signer's
// key and the expected feed address, starts the updater, looks for a new release shortly after
// start-up and then every six hours without showing anything, and publishes what it found for
// the update banner and the update settings sheet.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/build_settings.h"
#include "core/observable.h"
#include "core/timer.h"
#include "services/updates/updater_controller.h"

namespace quorvel::services {

inline constexpr std::chrono::seconds updateCheckInterval{21600};
// The path of the release feed on the workspace host.
inline constexpr std::string_view releaseFeedPath = "/api/releases/linux";

namespace update_text {
inline constexpr std::string_view notConfigured =
    "Las actualizaciones del instalador todavía no están configuradas en esta compilación.";
inline constexpr std::string_view checking = "Comprobando la versión de Linux…";
inline constexpr std::string_view found = "Hay una nueva versión de Linux disponible.";
inline constexpr std::string_view upToDate = "Estás utilizando la versión de Linux disponible.";
inline constexpr std::string_view failed =
    "No se pudo comprobar la actualización de Linux. Revisa la conexión e inténtalo de nuevo.";
}  // namespace update_text

// The 32-byte Ed25519 public key in `text` (standard base64, nothing skipped), or none.
std::optional<std::string> decodeSignerKey(std::string_view text);
// "https://<workspace host>/api/releases/linux" for the build's workspace origin, or none when
// the origin is not an https origin.
std::optional<std::string> expectedFeedAddress(const core::BuildSettings& settings);

class DesktopUpdates final : private UpdaterDelegate {
 public:
  // `settings` must outlive this object.
  DesktopUpdates(const core::BuildSettings& settings, UpdaterControllerFactory makeController);
  ~DesktopUpdates() override;
  DesktopUpdates(const DesktopUpdates&) = delete;
  DesktopUpdates& operator=(const DesktopUpdates&) = delete;

  // The process-wide driver, made on first use by the factory the application provided.
  static DesktopUpdates& shared();
  static void provideShared(std::function<std::unique_ptr<DesktopUpdates>()> make);

  core::Published<std::optional<std::string>> available;
  core::Published<bool> checking{false};
  core::Published<std::string> status;

  void configure();
  void check(bool manual);
  void dismissUpdate();
  void installUpdate();

  bool configured() const { return controller_ != nullptr; }
  UpdaterController* controller() const { return controller_.get(); }
  const std::optional<std::string>& dismissed() const { return dismissed_; }
  const std::optional<std::string>& availableBuild() const { return availableBuild_; }
  bool manual() const { return manual_; }

  // Delegate callbacks of the updater (public for the updater and for tests).
  void handleFoundUpdate(const UpdateItem& item) override;
  void handleAbortedCheck(const UpdateCheckError& error) override;
  void handleFinishedCycle() override;

 private:
  const core::BuildSettings& settings_;
  UpdaterControllerFactory makeController_;
  std::unique_ptr<UpdaterController> controller_;
  std::optional<core::RepeatingTimer> timer_;
  bool manual_ = false;
  std::optional<std::string> dismissed_;
  std::optional<std::string> availableBuild_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel::services
