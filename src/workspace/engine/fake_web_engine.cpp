#include "workspace/engine/fake_web_engine.h"

#include <fstream>

#include <algorithm>
#include <utility>

#include "core/executor.h"

namespace quorvel::workspace {

namespace {

// A cookie's identity is its name, domain and path; value, expiry and flags do not count, so put
// replaces an entry rather than adding a second one.
bool sameCookie(const WebCookie& a, const WebCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// Counts live observers: one lives inside each observer's callback.
struct ObserverCount {
  // Each instance adds one to the shared count and takes it off when destroyed. Copying is deleted
  // so that one instance always stands for exactly one observer.
  explicit ObserverCount(std::shared_ptr<std::size_t> count) : count(std::move(count)) {
    ++*this->count;
  }
  ObserverCount(const ObserverCount&) = delete;
  ObserverCount& operator=(const ObserverCount&) = delete;
  ~ObserverCount() { --*count; }
  std::shared_ptr<std::size_t> count;
};

}  // namespace

// --- FakeCookieStore ---

void FakeCookieStore::schedule(std::function<void()> work) {
  // While deferred, work waits in pending_ in arrival order. Otherwise it is posted, and it is
  // skipped if alive_ has expired by the time it runs, because the work captures this.
  if (deferred_) {
    pending_.push_back(std::move(work));
    return;
  }
  std::weak_ptr<int> alive = alive_;
  core::mainExecutor()->post([alive, work = std::move(work)] {
    if (!alive.expired()) work();
  });
}

// Runs the oldest held request and returns false only when none is waiting. Because completeAll
// loops until that false, it also runs work queued while draining, as long as deferral stays on.
bool FakeCookieStore::completeNext() {
  if (pending_.empty()) return false;
  auto work = std::move(pending_.front());
  pending_.pop_front();
  work();
  return true;
}

void FakeCookieStore::completeAll() {
  while (completeNext()) {
  }
}

// listings_ counts listings when they run, not when they are asked for. A failing listing hands
// back nullopt; otherwise the callback gets a copy of the jar as it is at that moment.
void FakeCookieStore::allCookies(core::OnceCallback<std::optional<std::vector<WebCookie>>> done) {
  schedule([this, done] {
    ++listings_;
    if (listingFails_) {
      done(std::nullopt);
    } else {
      done(cookies_);
    }
  });
}

// A cookie that refuses_ rejects is neither recorded nor stored, and no change is published. An
// accepted one is recorded in added_, stored, and published as a change before done(true) is
// called.
void FakeCookieStore::addCookie(const WebCookie& cookie, core::OnceCallback<bool> done) {
  schedule([this, cookie, done] {
    if (refuses_ && refuses_(cookie)) {
      done(false);
      return;
    }
    added_.push_back(cookie);
    put(cookie);
    changed();
    done(true);
  });
}

// Every request is recorded in deleted_ even when nothing matched. A change is published only if
// something was erased, and the reply is always true.
void FakeCookieStore::deleteCookie(const WebCookie& cookie, core::OnceCallback<bool> done) {
  schedule([this, cookie, done] {
    deleted_.push_back(cookie);
    if (erase(cookie)) changed();
    done(true);
  });
}

// Observers get a plain call; the counter value that changes_ carries is dropped.
core::Subscription FakeCookieStore::observeChanges(std::function<void()> changed) {
  return changes_.subscribe([changed = std::move(changed)](std::uint64_t) { changed(); });
}

// Writes from the page skip schedule and added_: they take effect and publish at once, as if a
// script had set the cookie.
void FakeCookieStore::pageSetCookie(const WebCookie& cookie) {
  put(cookie);
  changed();
}

// Removes every cookie with that name, whatever its domain or path.
void FakeCookieStore::pageDeleteCookie(const std::string& name) {
  const auto before = cookies_.size();
  std::erase_if(cookies_, [&](const WebCookie& c) { return c.name == name; });
  if (cookies_.size() != before) changed();
}

void FakeCookieStore::pageClear() {
  if (cookies_.empty()) return;
  cookies_.clear();
  changed();
}

// An existing entry is replaced in place, so the listing order stays stable; a new one goes at the
// end.
void FakeCookieStore::put(const WebCookie& cookie) {
  for (auto& existing : cookies_) {
    if (sameCookie(existing, cookie)) {
      existing = cookie;
      return;
    }
  }
  cookies_.push_back(cookie);
}

bool FakeCookieStore::erase(const WebCookie& cookie) {
  const auto before = cookies_.size();
  std::erase_if(cookies_, [&](const WebCookie& c) { return sameCookie(c, cookie); });
  return cookies_.size() != before;
}

// Raising the counter is how a change is published to the observeChanges subscribers.
void FakeCookieStore::changed() {
  changes_ = changes_.get() + 1;
}

// --- FakeWebView ---

FakeWebView::FakeWebView(WebViewId id, WebViewConfiguration configuration,
                         std::shared_ptr<FakeCookieStore> cookies,
                         std::optional<WebViewId> relatedTo)
    : id_(id),
      configuration_(std::move(configuration)),
      cookies_(std::move(cookies)),
      relatedTo_(relatedTo) {}

// The published counter and the shared count for a property are made on first use. Each
// subscription's callback holds an ObserverCount, so observerCount drops once that callback is
// destroyed.
core::Subscription FakeWebView::observe(WebViewProperty property, std::function<void()> changed) {
  auto& value = observed_[property];
  if (!value) value = std::make_unique<core::Published<std::uint64_t>>();
  auto& count = observerCounts_[property];
  if (!count) count = std::make_shared<std::size_t>(0);
  auto counter = std::make_shared<ObserverCount>(count);
  return value->subscribe(
      [changed = std::move(changed), counter = std::move(counter)](std::uint64_t) { changed(); });
}

// A property that was never observed counts 0.
std::size_t FakeWebView::observerCount(WebViewProperty property) const {
  auto it = observerCounts_.find(property);
  return it == observerCounts_.end() ? 0 : *it->second;
}

// Notifying a property that nobody has observed does nothing, because no counter exists for it
// yet.
void FakeWebView::notify(WebViewProperty property) {
  auto it = observed_.find(property);
  if (it != observed_.end()) *it->second = it->second->get() + 1;
}

// Scripts from the configuration come first, then the ones added later.
std::vector<std::string> FakeWebView::userScripts() const {
  std::vector<std::string> all = configuration_.userScripts;
  all.insert(all.end(), addedScripts_.begin(), addedScripts_.end());
  return all;
}

// Adding a name that is already registered has no effect.
void FakeWebView::addScriptMessageHandler(const std::string& name) {
  if (std::find(handlers_.begin(), handlers_.end(), name) == handlers_.end()) {
    handlers_.push_back(name);
  }
}

void FakeWebView::removeScriptMessageHandler(const std::string& name) {
  std::erase(handlers_, name);
}

// The call is only recorded, with no arguments, and the test settles it through the stored
// callback. The missing arguments are what set it apart from a callAsyncJavaScript record.
void FakeWebView::evaluateJavaScript(const std::string& script,
                                     core::OnceCallback<JavaScriptResult> done) {
  scripts_.push_back(JavaScriptCall{script, std::nullopt, std::move(done)});
}

void FakeWebView::callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                      core::OnceCallback<JavaScriptResult> done) {
  scripts_.push_back(JavaScriptCall{body, arguments, std::move(done)});
}

void FakeWebView::setUri(std::optional<std::string> uri) {
  uri_ = std::move(uri);
  notify(WebViewProperty::uri);
}

void FakeWebView::setTitle(std::optional<std::string> title) {
  title_ = std::move(title);
  notify(WebViewProperty::title);
}

void FakeWebView::setBackForward(bool canGoBack, bool canGoForward) {
  canGoBack_ = canGoBack;
  canGoForward_ = canGoForward;
  notify(WebViewProperty::backForwardList);
}

void FakeWebView::setProgress(double progress) {
  progress_ = progress;
  notify(WebViewProperty::estimatedProgress);
}

// nullopt means no client, which is not the same as a decision from the client.
std::optional<PolicyDecision> FakeWebView::decideNavigation(const NavigationAction& action) {
  auto c = client();
  if (!c) return std::nullopt;
  return c->decideNavigationPolicy(id_, action);
}

std::optional<PolicyDecision> FakeWebView::decideResponse(const NavigationResponse& response) {
  auto c = client();
  if (!c) return std::nullopt;
  return c->decideResponsePolicy(id_, response);
}

void FakeWebView::startLoad() {
  if (auto c = client()) c->loadStarted(id_);
}

void FakeWebView::finishLoad() {
  if (auto c = client()) c->loadFinished(id_);
}

void FakeWebView::failLoad(const LoadFailure& failure) {
  if (auto c = client()) c->loadFailed(id_, failure);
}

void FakeWebView::terminateWebProcess(WebProcessTermination reason) {
  if (auto c = client()) c->webProcessTerminated(id_, reason);
}

std::shared_ptr<WebView> FakeWebView::requestNewWindow(const NavigationAction& action) {
  auto c = client();
  if (!c) return nullptr;
  return c->createWebView(id_, action);
}

void FakeWebView::requestClose() {
  if (auto c = client()) c->closeRequested(id_);
}

void FakeWebView::requestPrint() {
  if (auto c = client()) c->printRequested(id_);
}

// The outcome is returned even when there is no client, and then it stays unanswered. answers
// counts how many times the reply ran, so a test can check that it ran only once.
std::shared_ptr<ScriptDialogOutcome> FakeWebView::runDialog(
    ScriptDialogKind kind, const std::string& message, std::optional<std::string> defaultText) {
  auto outcome = std::make_shared<ScriptDialogOutcome>();
  ScriptDialogRequest request;
  request.kind = kind;
  request.message = message;
  request.defaultText = std::move(defaultText);
  request.reply = core::OnceCallback<std::optional<std::string>>(
      [outcome](std::optional<std::string> answer) {
        outcome->answered = true;
        ++outcome->answers;
        outcome->answer = std::move(answer);
      },
      std::nullopt);
  if (auto c = client()) c->runScriptDialog(id_, std::move(request));
  return outcome;
}

std::shared_ptr<FileChooserOutcome> FakeWebView::runFileChooser(
    bool allowsMultipleSelection, std::vector<std::string> mimeTypes) {
  auto outcome = std::make_shared<FileChooserOutcome>();
  FileChooserRequest request;
  request.allowsMultipleSelection = allowsMultipleSelection;
  request.mimeTypes = std::move(mimeTypes);
  request.reply = core::OnceCallback<std::optional<std::vector<std::string>>>(
      [outcome](std::optional<std::vector<std::string>> files) {
        outcome->answered = true;
        outcome->files = std::move(files);
      },
      std::nullopt);
  if (auto c = client()) c->runFileChooser(id_, std::move(request));
  return outcome;
}

// Delivery happens only to a registered handler with a live client. The result is true only once
// the client has received the message.
bool FakeWebView::postMessage(const std::string& handlerName, nlohmann::json body, bool isMainFrame,
                              std::optional<std::string> frameUrl) {
  if (std::find(handlers_.begin(), handlers_.end(), handlerName) == handlers_.end()) return false;
  auto c = client();
  if (!c) return false;
  ScriptMessage message;
  message.handlerName = handlerName;
  message.viewId = id_;
  message.isMainFrame = isMainFrame;
  message.frameUrl = std::move(frameUrl);
  message.body = std::move(body);
  c->scriptMessageReceived(message);
  return true;
}

// The client hears of the download before the test gets it back, so the client can decide on it
// first.
std::shared_ptr<FakeDownload> FakeWebView::startDownload() {
  auto c = client();
  if (!c) return nullptr;
  auto download = std::make_shared<FakeDownload>(client_);
  c->downloadStarted(id_, download);
  return download;
}

// --- FakeDownload ---

std::optional<std::string> FakeDownload::decideDestination(
    std::optional<std::int64_t> expectedContentLength, const std::string& suggestedFilename) {
  // When the client gives no destination, the download is cancelled, and that reports it to the
  // client as failed.
  auto c = client_.lock();
  if (!c) return std::nullopt;
  destination_ = c->decideDownloadDestination(*this, expectedContentLength, suggestedFilename);
  if (!destination_) cancel();
  return destination_;
}

// received_ is a running total: two 30 MB chunks report 30 MB and then 60 MB. A client that
// cancels during this report ends the download, so later receives are ignored.
void FakeDownload::receive(const std::string& bytes) {
  if (ended_) return;
  if (destination_) {
    std::ofstream file(*destination_, std::ios::binary | std::ios::app);
    file << bytes;
  }
  received_ += bytes.size();
  if (auto c = client_.lock()) c->downloadReceivedData(*this, received_);
}

// ended_ lets only the first of finish, fail or cancel reach the client.
void FakeDownload::finish() {
  if (ended_) return;
  ended_ = true;
  if (auto c = client_.lock()) c->downloadFinished(*this);
}

void FakeDownload::fail() {
  if (ended_) return;
  ended_ = true;
  if (auto c = client_.lock()) c->downloadFailed(*this);
}

// cancels_ counts every call, even on a download that has already ended, which then reports
// nothing more.
void FakeDownload::cancel() {
  ++cancels_;
  fail();
}

// --- FakeWebEngine ---

std::shared_ptr<WebView> FakeWebEngine::createWebView(const WebViewConfiguration& configuration) {
  // Each plain view gets a fresh cookie store, and ids go up from nextId_.
  auto view = std::make_shared<FakeWebView>(nextId_++, configuration,
                                            std::make_shared<FakeCookieStore>(), std::nullopt);
  views_.push_back(view);
  return view;
}

// The opener must be a view this engine made. The copied configuration takes the opener's full
// script list, so scripts added after creation carry over too, and the same cookie store object is
// shared.
std::shared_ptr<WebView> FakeWebEngine::createRelatedWebView(WebView& opener) {
  if (relatedViewsFail_) return nullptr;
  auto found = view(opener.id());
  if (!found) return nullptr;
  // Related views share the opener's session and user content.
  WebViewConfiguration configuration = found->configuration();
  configuration.userScripts = found->userScripts();
  auto view = std::make_shared<FakeWebView>(nextId_++, std::move(configuration),
                                            found->fakeCookies(), opener.id());
  for (const auto& name : found->scriptMessageHandlers()) view->addScriptMessageHandler(name);
  views_.push_back(view);
  return view;
}

// A linear search that returns null for an id this engine did not make.
std::shared_ptr<FakeWebView> FakeWebEngine::view(WebViewId id) const {
  for (const auto& view : views_) {
    if (view->id() == id) return view;
  }
  return nullptr;
}

}  // namespace quorvel::workspace
