#include "gui/window_test_support.h"

#include <map>
#include <optional>

#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/gui_support.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::testing {

std::shared_ptr<core::TableBuildSettings> windowSettings(const std::string& origin,
                                                         const std::string& app,
                                                         const std::string& widgets,
                                                         bool nativeStore) {
  // `app` names both the app identifier and the session access group, and `widgets` both widget
  // keys, so tests with distinct names keep apart keyring items.
  std::map<std::string, std::string, std::less<>> table{
      {std::string(core::setting::workspaceOrigin), origin},
      {std::string(core::setting::extraCA), (localCerts() / "ca.pem").string()},
      {std::string(core::setting::appIdentifier), app},
      {std::string(core::setting::widgetGroup), widgets},
      {std::string(core::setting::sessionAccessGroup), app},
      {std::string(core::setting::widgetAccessGroup), widgets},
  };
  if (nativeStore) {
    table.emplace(std::string(core::setting::backendURL), origin);
    table.emplace(std::string(core::setting::makerSite), "https://quorvel.es");
  }
  return std::make_shared<core::TableBuildSettings>(std::move(table));
}

workspace::WorkspaceEnvironment windowEnvironment(
    const std::shared_ptr<core::TableBuildSettings>& settings) {
  workspace::WebKitGtkEngineOptions options;
  options.extensionsDirectory = workspace::webProcessExtensionsDirectory();
  options.extraCAPath = settings->valueOr(core::setting::extraCA, "");
  workspace::WorkspaceEnvironment environment;
  environment.engine = std::make_shared<workspace::WebKitGtkEngine>(options);
  environment.sessionStorage = std::make_shared<workspace::KeyringSessionStorage>(
      store::SecureSessionStorage(store::sharedSecuritySessionKeychain(), *settings));
  environment.widgetConnection = std::make_shared<store::KeychainWidgetConnectionStore>(
      store::sharedSecuritySessionKeychain(), *settings, core::systemClock());
  environment.clock = std::make_shared<core::SystemClock>();
  environment.userDefaults = std::make_shared<core::MemoryUserDefaults>();
  environment.buildSettings = settings;
  return environment;
}

workspace::JavaScriptResult evaluateIn(workspace::WebView& view, const std::string& script) {
  // Shared with the callback, so a result arriving after the wait gives up still writes into live
  // storage.
  auto result = std::make_shared<std::optional<workspace::JavaScriptResult>>();
  view.evaluateJavaScript(script, core::OnceCallback<workspace::JavaScriptResult>(
                                      [result](workspace::JavaScriptResult r) { *result = r; },
                                      workspace::JavaScriptResult{}));
  iterateUntil([&] { return result->has_value(); });
  // A wait that ends without a value yields a default result, since iterateUntil's outcome is
  // ignored here.
  return result->value_or(workspace::JavaScriptResult{});
}

std::string evaluatedText(workspace::WebView& view, const std::string& script) {
  const auto value = evaluateIn(view, script).value;
  // A JSON string "ok" comes back as ok, without the quotes dump would add; the number 200 comes
  // back as "200".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace quorvel::testing
