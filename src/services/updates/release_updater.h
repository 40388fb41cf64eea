#pragma once

// Our own updater behind `UpdaterController`: it reads the release feed and verifies the signed
// release statement, and on the user's word streams the archive into a staging folder, checks
// it against the statement's length and hash and installs it beside the running version, then
// asks for a relaunch. Every check answers its delegate exactly once; the feed's timeout and the
// archive's stall limit make sure a check always ends, and the user may cancel an install until
// the new version is switched to. Each check and install first removes staging folders that a
// process which died left behind, unless another process holds the versions folder: nothing
// waits on that without a bound.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "services/updates/release_installation.h"
#include "services/updates/updater_controller.h"

namespace quorvel::services {

namespace install_text {
inline constexpr std::string_view notWritable =
    "Esta instalación de Quorvel no se puede actualizar desde la app porque no tienes permiso "
    "para modificarla. Actualízala con el gestor de paquetes del sistema.";
inline constexpr std::string_view downloadFailed =
    "No se pudo descargar la actualización. Revisa la conexión e inténtalo de nuevo.";
inline constexpr std::string_view feedUnreadable =
    "No se pudo leer la información de la actualización. No se ha instalado nada.";
inline constexpr std::string_view notVerified =
    "La actualización descargada no supera la verificación de firma. No se ha instalado nada.";
inline constexpr std::string_view installFailed =
    "No se pudo instalar la actualización. Se conserva la versión actual.";
inline constexpr std::string_view installationBusy =
    "Otra instalación de Quorvel está en curso. Inténtalo de nuevo más tarde.";
}  // namespace install_text

// The updater's own interface for an install the user asked for.
class UpdateUserDriver {
 public:
  virtual ~UpdateUserDriver() = default;
  // `cancel` stops the install and removes what it wrote; the install then ends without a word.
  virtual void showDownloading(const UpdateItem& item, std::function<void()> cancel) = 0;
  // The user asked to install again while this one runs.
  virtual void bringForward() = 0;
  virtual void showUpToDate() = 0;
  virtual void showInstallFailed(std::string_view message) = 0;
  // The new version is current: quit and start `executable`.
  virtual void relaunch(const std::filesystem::path& executable) = 0;
};

struct ReleaseUpdaterOptions {
  std::string feedUrl;
  std::string publicKey;  // 32 raw bytes
  std::int64_t runningBuild = 0;
  core::HttpClient http;
  // None when the running program is not a self-updating installation.
  std::optional<ReleaseInstallation> installation;
  std::chrono::milliseconds feedTimeout{std::chrono::seconds(30)};
  // The archive has no time limit as a whole (a large release on a slow line takes long):
  // it fails once nothing has arrived for this long.
  std::chrono::milliseconds archiveStallTimeout{std::chrono::seconds(30)};
  // Another process may hold the versions folder (another install, or any program that can open
  // it) for as long as it likes: an install tries again every `lockRetryInterval`, waiting on
  // the main loop and never on a worker, and gives up after `lockWait`.
  std::chrono::milliseconds lockWait{std::chrono::seconds(3)};
  std::chrono::milliseconds lockRetryInterval{100};
};

class ReleaseUpdater final : public UpdaterController {
 public:
  ReleaseUpdater(ReleaseUpdaterOptions options, UpdaterDelegate& delegate,
                 std::shared_ptr<UpdateUserDriver> driver);
  ~ReleaseUpdater() override;

  void startUpdater() override { started_ = true; }
  void setAutomaticallyChecksForUpdates(bool on) override { automatic_ = on; }
  void setSendsSystemProfile(bool on) override { profile_ = on; }
  bool canCheckForUpdates() const override;
  void checkForUpdateInformation() override;
  // While busy: an install brings its window forward; a check, or an install being cancelled,
  // is followed by an install once it ends.
  void checkForUpdates() override;
  void showRunningInstall() override { checkForUpdates(); }

  bool busy() const;

  // What a running check needs; it holds this, so the updater may go while it runs.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
  bool automatic_ = false;
  bool profile_ = false;
};

}  // namespace quorvel::services
