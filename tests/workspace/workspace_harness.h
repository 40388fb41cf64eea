#pragma once

// A window model over scripted web views, the in-memory keyring behind the real session
// storage, a manual main executor and a fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/executor.h"
#include "core/user_defaults.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/push/push_registrar.h"
#include "platform/widgets/widget_center.h"
#include "store/backend/session_storage.h"
#include "store/widget_connection_store.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/engine/fake_web_engine.h"
#include "workspace/full_workspace_model.h"
#include "workspace/recording_opener.h"

namespace quorvel::workspace::testing {

inline constexpr std::string_view firmA = "3f1c0c8e-58a4-4b8e-9a57-0d3c2f6b7a11";
inline constexpr std::string_view firmB = "a6b0d4b2-1e7f-4c55-8d2a-5e9f0c1b2d33";

class NoWidgetConnection final : public store::WidgetConnectionStoring {
 public:
  std::optional<store::WidgetConnection> load() override { return std::nullopt; }
  void save(const store::WidgetConnection&) override {}
  void remove() override {}
};

class RecordingOpenPanel final : public OpenPanel {
 public:
  void chooseFiles(bool allowsMultipleSelection,
                   core::OnceCallback<std::optional<std::vector<std::string>>> done) override {
    multiple.push_back(allowsMultipleSelection);
    pending.push_back(std::move(done));
  }
  std::vector<bool> multiple;
  std::vector<core::OnceCallback<std::optional<std::vector<std::string>>>> pending;
};

// A widget connection kept in memory, whose save can be made to fail.
class MemoryWidgetConnection final : public store::WidgetConnectionStoring {
 public:
  std::optional<store::WidgetConnection> load() override { return stored; }
  void save(const store::WidgetConnection& connection) override {
    if (saveFails) throw store::WidgetConnectionStorageError();
    stored = connection;
    ++saves;
  }
  void remove() override {
    stored.reset();
    ++removes;
  }
  std::optional<store::WidgetConnection> stored;
  bool saveFails = false;
  int saves = 0;
  int removes = 0;
};

// Records, in order, what the model asked of the work that lands later.
class RecordingHooks final : public WorkspaceHooks {
 public:
  void removeAllNotifications() override { calls.push_back("removeAllNotifications"); }
  void disconnectWidgetsLocally() override { calls.push_back("disconnectWidgetsLocally"); }
  core::Task<void> syncRemoteNotifications() override {
    calls.push_back("syncRemoteNotifications");
    if (onSync) onSync();
    co_return;
  }

  std::size_t count(std::string_view call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  std::vector<std::string> calls;
  // Runs inside each sync, to see what had happened before it.
  std::function<void()> onSync;
};

inline std::shared_ptr<const core::BuildSettings> buildSettingsFor(
    const std::string& origin, const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string, std::less<>> table = {
      {std::string(core::setting::appIdentifier), "app.quorvel.desktop"},
      {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
      {std::string(core::setting::sessionAccessGroup), "TEAM.app.quorvel.desktop"},
      {std::string(core::setting::widgetAccessGroup), "TEAM.group.app.quorvel.widgets"},
  };
  if (!origin.empty()) table[std::string(core::setting::workspaceOrigin)] = origin;
  for (const auto& [key, value] : extra) table[key] = value;
  return std::make_shared<core::TableBuildSettings>(std::move(table));
}

// Holds everything a model needs; `make` builds the model (once per harness).
struct WorkspaceHarness {
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  std::shared_ptr<core::ManualExecutor> executor = std::make_shared<core::ManualExecutor>(clock);
  core::ScopedMainExecutor scopedExecutor{executor};
  std::shared_ptr<FakeWebEngine> engine = std::make_shared<FakeWebEngine>();
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<core::MemoryUserDefaults> defaults = std::make_shared<core::MemoryUserDefaults>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingOpenPanel> panel = std::make_shared<RecordingOpenPanel>();
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  std::shared_ptr<const core::BuildSettings> settings;
  std::shared_ptr<store::SessionStorage> storage;
  // The keyring behind the session storage when set, in place of `keychain`.
  std::shared_ptr<platform::Keychain> ownKeychain;
  // The model's session state when set; otherwise its default, for this run only.
  std::shared_ptr<core::UserDefaults> sessionState;
  // The model's defaults when left empty.
  std::shared_ptr<PageNotifications> notifications;
  std::shared_ptr<RemoteNotices> remoteNotices;
  std::function<core::Task<bool>()> authenticate;
  // Left empty: no fingerprint reader is known.
  std::function<core::Task<bool>()> findFingerprintReader;
  std::shared_ptr<MemoryWidgetConnection> widgets = std::make_shared<MemoryWidgetConnection>();
  std::shared_ptr<platform::CountingWidgetCenter> widgetCenter =
      std::make_shared<platform::CountingWidgetCenter>();
  // Tokens asked to be revoked; each answers `revokeAnswer`.
  std::vector<std::string> revoked;
  bool revokeAnswer = true;
  // Like the production build, no push service unless a test offers one.
  std::shared_ptr<platform::FakePushRegistrar> registrar = [] {
    auto fake = std::make_shared<platform::FakePushRegistrar>();
    fake->offered = false;
    return fake;
  }();
  std::shared_ptr<NativeRemoteNotifications> remoteNotifications =
      std::make_shared<NativeRemoteNotifications>(registrar);
  // Left empty: the model's own HTTP client.
  std::function<core::Task<core::HttpResponse>(core::HttpRequest)> pushTransport;
  // A private folder of the test's own for the downloads' folders.
  std::filesystem::path downloadsRoot = makeDownloadsRoot();
  // Build settings beyond the usual ones.
  std::map<std::string, std::string> extraSettings;
  bool systemDark = false;

  ~WorkspaceHarness() {
    std::error_code ignored;
    std::filesystem::remove_all(downloadsRoot.parent_path(), ignored);
  }

  static core::Task<bool> recordRevoke(WorkspaceHarness* harness,
                                       store::WidgetConnection connection) {
    harness->revoked.push_back(connection.token);
    co_return harness->revokeAnswer;
  }

  static std::filesystem::path makeDownloadsRoot() {
    auto base = std::filesystem::temp_directory_path() /
                ("quorvel-downloads-test-" + core::Uuid::random().lower());
    return base / "downloads";
  }
  std::unique_ptr<FullWorkspaceModel> model;

  FullWorkspaceModel& make(const std::string& origin = "https://quorvel.test") {
    settings = buildSettingsFor(origin, extraSettings);
    // Over the in-memory keyring unless a test gives the keyring of its own.
    storage = std::make_shared<KeyringSessionStorage>(store::SecureSessionStorage(
        ownKeychain ? ownKeychain : std::shared_ptr<platform::Keychain>(keychain), *settings));
    WorkspaceEnvironment environment;
    environment.engine = engine;
    environment.sessionStorage = storage;
    environment.sessionState = sessionState;
    environment.widgetConnection = widgets;
    environment.widgetCenter = widgetCenter;
    environment.revokeWidgetConnection = [this](store::WidgetConnection connection) {
      return recordRevoke(this, std::move(connection));
    };
    environment.remoteNotifications = remoteNotifications;
    environment.pushTransport = pushTransport;
    environment.downloadsDirectory = downloadsRoot;
    environment.clock = clock;
    environment.userDefaults = defaults;
    environment.buildSettings = settings;
    environment.externalOpener = opener;
    environment.openPanel = panel;
    environment.systemPrefersDark = [this] { return systemDark; };
    environment.hooks = hooks;
    environment.notifications = notifications;
    environment.remoteNotices = remoteNotices;
    environment.authenticateDeviceOwner = authenticate;
    environment.findFingerprintReader = findFingerprintReader;
    model = std::make_unique<FullWorkspaceModel>(std::move(environment));
    return *model;
  }

  // The scripted view behind the model's `web`.
  FakeWebView& web() const { return *engine->view(model->web.get()->id()); }
  FakeCookieStore& cookies() const { return *web().fakeCookies(); }

  // Runs queued work, and waits for keyring work on workers, until the model has no task left.
  // Timed work that is not due yet (a retry) stays queued.
  void settle() {
    ASSERT_TRUE(executor->runUntil([this] {
      return executor->readyCount() == 0 && model->pendingTasks() == 0;
    })) << "the model's work did not settle";
  }

  // Runs one of the model's operations to its end.
  void run(core::Task<void> task) { executor->runTask(std::move(task)); }

  // Visits `url` as the engine reports it: the address changes, then the load finishes.
  void show(const std::string& url) {
    web().setUri(url);
    executor->runUntilIdle();
  }

  // The snapshot under the model's key, as the storage reads it now.
  std::optional<std::string> savedSnapshot() const {
    return storage->retrieve(model->cookieStorageKey());
  }
  void saveSnapshot(const std::string& bytes) const {
    storage->store(model->cookieStorageKey(), bytes);
  }
};

inline std::string workspacePage(std::string_view firm, std::string_view page = "dashboard") {
  return "https://quorvel.test/workspace/" + std::string(firm) + "/" + std::string(page);
}

inline WebCookie signInCookie(std::string name = "sb-proj-auth-token",
                              std::string value = "base64-eyJhY2Nlc3MiOiJ4In0") {
  WebCookie cookie;
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  cookie.domain = "quorvel.test";
  cookie.path = "/";
  cookie.secure = true;
  return cookie;
}

}  // namespace quorvel::workspace::testing
