#include "workspace/full_workspace_model.h"

#include <stdexcept>
#include <utility>

#include "core/executor.h"
#include "workspace/downloads/downloads.h"
#include "workspace/engine/web_script_values.h"

namespace quorvel::workspace {

namespace {

template <typename T>
std::shared_ptr<T> required(std::shared_ptr<T> value, const char* what) {
  if (!value) throw std::invalid_argument(std::string("FullWorkspaceModel needs ") + what);
  return value;
}

core::Url workspaceOrigin(const std::shared_ptr<const core::BuildSettings>& settings) {
  required(settings, "build settings");
  auto text = settings->value(core::setting::workspaceOrigin);
  auto url = text ? core::Url::parse(*text) : std::nullopt;
  // A missing or malformed origin is a fault of the build, not something to live with.
  if (!url || !url->host() || url->host()->empty()) {
    throw std::invalid_argument("the build names no valid workspace origin");
  }
  return *url;
}

class CancellingOpenPanel final : public OpenPanel {
 public:
  void chooseFiles(bool,
                   core::OnceCallback<std::optional<std::vector<std::string>>> done) override {
    done(std::nullopt);
  }
};

core::Task<bool> noDeviceOwnerAuthentication() {
  co_return false;
}

}  // namespace

std::string themeScript(const std::optional<std::string>& savedTheme) {
  std::string theme = "system";
  if (savedTheme && (*savedTheme == "light" || *savedTheme == "dark" || *savedTheme == "system")) {
    theme = *savedTheme;
  }
  return "try {localStorage.setItem('legal-workspace-theme','" + theme + "')} catch {}";
}

// Forwards the engine's decisions and reports to the model while it lives; views hold it
// weakly, so nothing reaches a model that is gone.
class FullWorkspaceModel::Client final : public WebViewClient {
 public:
  explicit Client(FullWorkspaceModel& model) : model_(model) {}

  PolicyDecision decideNavigationPolicy(WebViewId view, const NavigationAction& action) override {
    return model_.decideNavigationPolicy(view, action);
  }
  PolicyDecision decideResponsePolicy(WebViewId view, const NavigationResponse& response) override {
    return model_.decideResponsePolicy(view, response);
  }
  void loadStarted(WebViewId view) override { model_.loadStarted(view); }
  void loadFinished(WebViewId view) override { model_.loadFinished(view); }
  void loadFailed(WebViewId view, const LoadFailure& failure) override {
    model_.loadFailed(view, failure);
  }
  void webProcessTerminated(WebViewId view, WebProcessTermination) override {
    model_.webProcessTerminated(view);
  }
  std::shared_ptr<WebView> createWebView(WebViewId view, const NavigationAction& action) override {
    return model_.createPopup(view, action);
  }
  void closeRequested(WebViewId view) override { model_.closeRequested(view); }
  void runScriptDialog(WebViewId view, ScriptDialogRequest request) override {
    model_.runScriptDialog(view, std::move(request));
  }
  void printRequested(WebViewId view) override { model_.printRequestedByPage(view); }
  void runFileChooser(WebViewId view, FileChooserRequest request) override {
    model_.runFileChooser(view, std::move(request));
  }
  void scriptMessageReceived(const ScriptMessage& message) override {
    model_.handleScriptMessage(message);
  }
  void downloadStarted(WebViewId view, std::shared_ptr<WebDownload> download) override {
    model_.downloadStarted(view, std::move(download));
  }
  std::optional<std::string> decideDownloadDestination(
      WebDownload& download, std::optional<std::int64_t> expectedContentLength,
      const std::string& suggestedFilename) override {
    return model_.decideDownloadDestination(download, expectedContentLength, suggestedFilename);
  }
  void downloadReceivedData(WebDownload& download, std::uint64_t receivedBytes) override {
    model_.downloadReceivedData(download, receivedBytes);
  }
  void downloadFinished(WebDownload& download) override { model_.downloadFinished(download); }
  void downloadFailed(WebDownload& download) override { model_.downloadFailed(download); }

 private:
  FullWorkspaceModel& model_;
};

FullWorkspaceModel::FullWorkspaceModel(WorkspaceEnvironment environment)
    : workspaceURL(workspaceOrigin(environment.buildSettings)),
      authenticateDeviceOwner(environment.authenticateDeviceOwner
                                  ? std::move(environment.authenticateDeviceOwner)
                                  : std::function<core::Task<bool>()>(noDeviceOwnerAuthentication)),
      widgetConnection(required(std::move(environment.widgetConnection), "a widget connection")),
      sessionStorage(required(std::move(environment.sessionStorage), "a session storage")),
      engine_(required(std::move(environment.engine), "a web engine")),
      clock_(required(std::move(environment.clock), "a clock")),
      userDefaults_(required(std::move(environment.userDefaults), "user defaults")),
      buildSettings_(std::move(environment.buildSettings)),
      externalOpener_(required(std::move(environment.externalOpener), "an external opener")),
      openPanel_(environment.openPanel ? std::move(environment.openPanel)
                                       : std::make_shared<CancellingOpenPanel>()),
      systemPrefersDark_(environment.systemPrefersDark
                             ? std::move(environment.systemPrefersDark)
                             : std::function<bool()>([] { return false; })),
      hooks_(environment.hooks ? std::move(environment.hooks) : std::make_shared<WorkspaceHooks>()),
      notifications_(environment.notifications ? std::move(environment.notifications)
                                               : std::make_shared<NoPageNotifications>()),
      remoteNotices_(std::move(environment.remoteNotices)),
      client_(std::make_shared<Client>(*this)),
      downloadsDirectory_(!environment.downloadsDirectory.empty()
                              ? std::move(environment.downloadsDirectory)
                              : defaultDownloadsDirectory(buildSettings_->valueOr(
                                    core::setting::appIdentifier, "quorvel"))),
      widgetCenter_(environment.widgetCenter ? std::move(environment.widgetCenter)
                                             : std::make_shared<platform::NoWidgetCenter>()),
      revokeWidgetConnection_(std::move(environment.revokeWidgetConnection)),
      remoteNotifications_(environment.remoteNotifications
                               ? std::move(environment.remoteNotifications)
                               : NativeRemoteNotifications::shared()),
      pushTransport_(std::move(environment.pushTransport)),
      sessionState_(environment.sessionState ? std::move(environment.sessionState)
                                             : std::make_shared<core::MemoryUserDefaults>()),
      // A state that was there but cannot be read may have recorded one: it counts as owed.
      snapshotRemovalOwed_(sessionState_->unreadable() ||
                           sessionState_->boolean(webSignInRemovalKey).value_or(false)) {
  if (!revokeWidgetConnection_) {
    revokeWidgetConnection_ = [settings = buildSettings_](store::WidgetConnection connection) {
      return store::revoke(connection, store::widgetDeviceEndpoint(*settings),
                           core::HttpClient(*settings));
    };
  }
  if (!pushTransport_) {
    pushTransport_ = [http = core::HttpClient(*buildSettings_)](core::HttpRequest request) {
      return http.send(std::move(request));
    };
  }
  // The model's own push unless a test stands in for it.
  if (!remoteNotices_) remoteNotices_ = ownRemoteNotices();
  web = makeWebView();

  const auto theme = userDefaults_->string(themeDefaultsKey);
  if (theme == "dark") {
    darkAppearance = true;
  } else if (!theme || *theme == "system") {
    darkAppearance = systemPrefersDark_();
  } else {
    darkAppearance = false;
  }

  // First among the observers, so that a page dialog is gone before the protection is drawn.
  protectionObservations_.push_back(locked.subscribe([this](bool) { protectionChanged(); }));
  findFingerprintReader_ = std::move(environment.findFingerprintReader);
  if (findFingerprintReader_) {
    tasks_.spawn(lookForFingerprintReader());
    protectionObservations_.push_back(locked.subscribe([this](bool now) {
      if (now) tasks_.spawn(lookForFingerprintReader());
    }));
  }
  protectionObservations_.push_back(shielded.subscribe([this](bool) { protectionChanged(); }));

  configureWeb();
}

FullWorkspaceModel::~FullWorkspaceModel() {
  snapshotRetry_.cancel();
  // Views may outlive the model (the window still hosts them): cut them off first.
  client_.reset();
  webObservations.clear();
  cookieObservation_.cancel();
  // At quit no document stays behind: running downloads stop, and every folder goes, of those
  // running and of those waiting for the save dialog alike.
  auto running = std::exchange(activeDownloads, {});
  for (auto& [id, download] : running) download->cancel();
  for (const auto& [id, destination] : downloads) removeDownloadFolder(destination);
  discardWaitingExports();
}

std::shared_ptr<WebView> FullWorkspaceModel::makeWebView() {
  WebViewConfiguration configuration;
  configuration.javaScriptCanOpenWindowsAutomatically = true;
  configuration.userScripts.push_back(themeScript(userDefaults_->string(themeDefaultsKey)));
  auto view = engine_->createWebView(configuration);
  if (!view) throw std::runtime_error("the web engine made no view");
  return view;
}

void FullWorkspaceModel::configureWeb() {
  const std::shared_ptr<WebView> view = web.get();
  view->setClient(client_);
  view->setBackForwardGesturesEnabled(true);
  cookieObservation_ = view->cookieStore()->observeChanges([this] { cookiesDidChange(); });
  view->addScriptMessageHandler(std::string(scriptMessageHandlerName));
  view->addUserScript(capabilityScript(remoteNotices_->available()));

  std::vector<core::Subscription> observations;
  observations.push_back(observeWeb(
      view, WebViewProperty::uri, [this] { handleWebURLChange(); }, false));
  observations.push_back(observeWeb(
      view, WebViewProperty::backForwardList, [this] { refreshNavigationState(); }, true));
  observations.push_back(observeWeb(
      view, WebViewProperty::estimatedProgress,
      [this] { loadingProgress = web.get()->estimatedProgress(); }, true));
  // Releasing the earlier list ends those observations.
  webObservations = std::move(observations);
}

core::Subscription FullWorkspaceModel::observeWeb(const std::shared_ptr<WebView>& view,
                                                  WebViewProperty property,
                                                  std::function<void()> report, bool reportNow) {
  const WebViewId observed = view->id();
  std::weak_ptr<int> alive = alive_;
  auto schedule = [this, alive, observed, report = std::move(report)] {
    core::mainExecutor()->post([this, alive, observed, report] {
      // A replaced view's late reports must not touch the current view's state.
      if (alive.expired() || !isWeb(observed)) return;
      report();
    });
  };
  auto subscription = view->observe(property, schedule);
  if (reportNow) schedule();
  return subscription;
}

bool FullWorkspaceModel::isWeb(WebViewId view) const {
  const auto& current = web.get();
  return current && current->id() == view;
}

bool FullWorkspaceModel::isPopup(WebViewId view) const {
  return viewFor(view) && !isWeb(view);
}

std::shared_ptr<WebView> FullWorkspaceModel::viewFor(WebViewId view) const {
  if (isWeb(view)) return web.get();
  if (const auto& current = popup.get(); current && current->id() == view) return current;
  if (heldPopup_ && heldPopup_->view->id() == view) return heldPopup_->view;
  return nullptr;
}

bool FullWorkspaceModel::isWorkspaceURL(const core::Url& url) const {
  return url.scheme() == workspaceURL.scheme() && url.host() == workspaceURL.host() &&
         url.port() == workspaceURL.port() && !url.user() && !url.password();
}

bool FullWorkspaceModel::isWorkspaceURL(std::string_view url) const {
  const auto parsed = core::Url::parse(url);
  return parsed && isWorkspaceURL(*parsed);
}

std::optional<core::Uuid> FullWorkspaceModel::workspaceFirmId(
    const std::optional<core::Url>& url) const {
  if (!url) return std::nullopt;
  const auto components = url->pathComponents();
  if (components.size() > 2 && components[1] == "workspace") {
    return core::Uuid::parse(components[2]);
  }
  return std::nullopt;
}

std::optional<core::Url> FullWorkspaceModel::currentURL() const {
  const auto uri = web.get()->uri();
  if (!uri) return std::nullopt;
  return core::Url::parse(*uri);
}

void FullWorkspaceModel::refreshNavigationState() {
  const auto& view = web.get();
  canGoBack = view->canGoBack();
  canGoForward = view->canGoForward();
}

void FullWorkspaceModel::handleWebURLChange() {
  const auto firm = workspaceFirmId(currentURL());
  if (nativeFirmID && nativeFirmID != firm) {
    // A scan the previous page asked for is abandoned.
    scanRequest = std::nullopt;
    scanOrigin.reset();
    if (firm) {
      // Another firm: what belonged to the previous one goes.
      hooks_->removeAllNotifications();
      disconnectWidgetsLocally(false);
    }
  }
  if (firm) {
    nativeFirmID = firm;
    tasks_.spawn(syncRemoteNotifications());
  }
}

core::Task<void> FullWorkspaceModel::lookForFingerprintReader() {
  bool found = false;
  try {
    found = co_await findFingerprintReader_();
  } catch (...) {
    // Unknown: the lock offers the password alone.
  }
  fingerprintReader = found;
}

}  // namespace quorvel::workspace
