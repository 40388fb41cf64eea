#include "app/gtk/workspace_environment.h"

#include <memory>

#include "app/gtk/gtk_open_panel.h"
#include "core/clock.h"
#include "core/program_module.h"
#include "core/user_defaults.h"
#include "platform/device_auth/linux/fingerprint_reader.h"
#include "platform/widgets/linux/dbus_widget_center.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "store/workspace_store.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/linux/gio_external_opener.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {

workspace::WorkspaceEnvironment makeWorkspaceEnvironment(const core::BuildSettings& settings) {
  const auto keychain = store::sharedSecuritySessionKeychain();
  workspace::WorkspaceEnvironment environment;
  environment.engine = workspace::makeWorkspaceWebEngine(settings);
  environment.sessionStorage = std::make_shared<workspace::KeyringSessionStorage>(
      store::SecureSessionStorage(keychain, settings));
  // The same state object as the backend client's: both write the one file.
  environment.sessionState = store::sessionState();
  environment.widgetConnection = std::make_shared<store::KeychainWidgetConnectionStore>(
      keychain, settings, core::systemClock());
  environment.clock = std::make_shared<core::SystemClock>();
  environment.userDefaults = std::make_shared<core::FileUserDefaults>();
  // Not owned: the caller keeps the settings alive.
  environment.buildSettings = std::shared_ptr<const core::BuildSettings>(
      std::shared_ptr<const core::BuildSettings>(), &settings);
  environment.externalOpener = std::make_shared<workspace::GioExternalOpener>();
  environment.openPanel = std::make_shared<GtkOpenPanel>();
  environment.systemPrefersDark = workspace::desktopPrefersDark;
  environment.findFingerprintReader = platform::systemHasFingerprintReader;
  environment.widgetCenter = std::make_shared<platform::DbusWidgetCenter>(
      core::companionProgramPath("quorvel-widgets", QUORVEL_WIDGET_HOST_BUILD_FILE));
  return environment;
}

}  // namespace quorvel::app
