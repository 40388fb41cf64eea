#pragma once

// The web engine as the workspace model sees it. The model reaches the engine only through
// these interfaces; webkit/ implements them with WebKitGTK and fake_web_engine.h with scripted
// views for tests.
//
// Threading: every call and every callback happens on the main thread. A completion passed to
// the engine runs later, never before the call that took it has returned.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/async/once_callback.h"
#include "core/date_time.h"
#include "core/observable.h"

namespace quorvel::workspace {

// Names one web view for the life of the engine; never reused, so that late reports of a
// replaced view can be told apart from the current view's.
using WebViewId = std::uint64_t;

// Values that carry JSON; defined in workspace/web_script_values.h, which only the code that
// reads or makes them includes.
struct ScriptMessage;
struct JavaScriptResult;

struct WebViewConfiguration {
  // Injected at document start, in the main frame only, in this order.
  std::vector<std::string> userScripts;
  // window.open without a user gesture reaches the create request.
  bool javaScriptCanOpenWindowsAutomatically = false;
};

enum class CachePolicy {
  useProtocolPolicy,
  // Revalidate with the server whatever is cached.
  reloadIgnoringCache,
};

struct LoadRequest {
  std::string url;
  CachePolicy cachePolicy = CachePolicy::useProtocolPolicy;
  // The load fails (not as cancelled) when it has not finished by then.
  std::chrono::seconds timeout{60};
};

enum class NavigationType {
  linkClicked,
  formSubmitted,
  backForward,
  reload,
  formResubmitted,
  other
};

// The facts of a navigation the page or the user asked for. Facts an engine does not expose are
// none; the policy then takes the cautious reading.
struct NavigationAction {
  // The request's URL as the engine gives it; none when the request has none.
  std::optional<std::string> url;
  NavigationType type = NavigationType::other;
  bool userGesture = false;
  bool redirect = false;
  // The navigation asks for a window that does not exist yet (window.open, target="_blank").
  bool newWindow = false;
  // For a navigation in an existing frame: whether that frame is the main frame.
  std::optional<bool> targetIsMainFrame;
  // The URL of the document of the frame that started the navigation.
  std::optional<std::string> sourceFrameUrl;
  // A link with a download attribute.
  std::optional<bool> shouldPerformDownload;
};

struct NavigationResponse {
  std::optional<std::string> url;
  std::string mimeType;
  // The engine can show the response's MIME type itself.
  bool canShowMimeType = true;
  std::optional<bool> isMainFrame;
  // Announced length in bytes; none when unknown.
  std::optional<std::int64_t> expectedContentLength;
  std::optional<std::string> suggestedFilename;
  int httpStatus = 0;
};

enum class PolicyDecision { allow, cancel, download };

enum class LoadFailureKind {
  // Replaced or stopped before it finished.
  cancelled,
  // A policy decision ended it; the engine reports this when a response became a download.
  interruptedByPolicyChange,
  other,
};

struct LoadFailure {
  LoadFailureKind kind = LoadFailureKind::other;
  // The engine's own error, for diagnosis only.
  std::string domain;
  int code = 0;
};

enum class WebProcessTermination { crashed, exceededMemoryLimit, terminatedByClient };

enum class ScriptDialogKind { alert, confirm, prompt, beforeUnloadConfirm };

struct ScriptDialogRequest {
  ScriptDialogKind kind = ScriptDialogKind::alert;
  std::string message;
  // The prompt's default answer; none when the page gave none.
  std::optional<std::string> defaultText;
  // A value accepts (the typed text for a prompt, anything for the others); none cancels.
  // Unanswered, the page gets a cancel.
  core::OnceCallback<std::optional<std::string>> reply;
};

struct FileChooserRequest {
  bool allowsMultipleSelection = false;
  // The page's accept list, as MIME types.
  std::vector<std::string> mimeTypes;
  // Local file paths; none cancels (the input keeps no file). Unanswered, it cancels.
  core::OnceCallback<std::optional<std::vector<std::string>>> reply;
};

struct WebCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  // None for a session cookie.
  std::optional<core::Timestamp> expires;
  bool secure = false;
  bool httpOnly = false;

  friend bool operator==(const WebCookie&, const WebCookie&) = default;
};

// The cookies of one network session (a view and the popups related to it share one).
class CookieStore {
 public:
  virtual ~CookieStore() = default;
  // None when the engine could not list them.
  virtual void allCookies(core::OnceCallback<std::optional<std::vector<WebCookie>>> done) = 0;
  // Whether the store took the cookie.
  virtual void addCookie(const WebCookie& cookie, core::OnceCallback<bool> done) = 0;
  virtual void deleteCookie(const WebCookie& cookie, core::OnceCallback<bool> done) = 0;
  // Called after any cookie of the store changed, whoever changed it.
  virtual core::Subscription observeChanges(std::function<void()> changed) = 0;
};

// A file transfer the engine runs for a view; the identity of the object is the download's.
// Its reports go to the client of the view that started it: a destination is asked for once,
// then received data any number of times, then exactly one of finished or failed.
class WebDownload {
 public:
  virtual ~WebDownload() = default;
  // Stops it and discards what would let it resume; it then reports its failure (possibly
  // before cancel returns), unless it had already ended.
  virtual void cancel() = 0;
};

enum class WebViewProperty { uri, title, backForwardList, estimatedProgress };

class WebView;

// What a view reports to the object that drives it: the navigation and UI decisions of the
// engine. All calls carry the reporting view's id.
class WebViewClient {
 public:
  virtual ~WebViewClient() = default;

  virtual PolicyDecision decideNavigationPolicy(WebViewId view, const NavigationAction& action) = 0;
  virtual PolicyDecision decideResponsePolicy(WebViewId view,
                                              const NavigationResponse& response) = 0;

  // Each main-frame load reports started, then exactly one of finished or failed.
  virtual void loadStarted(WebViewId view) = 0;
  virtual void loadFinished(WebViewId view) = 0;
  virtual void loadFailed(WebViewId view, const LoadFailure& failure) = 0;
  virtual void webProcessTerminated(WebViewId view, WebProcessTermination reason) = 0;

  // The page asks for a new window. A view made with `WebEngine::createRelatedWebView` for
  // `view`, or null for none; the engine loads the action's request in it.
  virtual std::shared_ptr<WebView> createWebView(WebViewId view,
                                                 const NavigationAction& action) = 0;
  // The page called window.close.
  virtual void closeRequested(WebViewId view) = 0;

  virtual void runScriptDialog(WebViewId view, ScriptDialogRequest request) = 0;
  // The page called window.print. Nothing prints unless the client prints the view itself;
  // the engine never shows its own print dialog for a page.
  virtual void printRequested(WebViewId view) = 0;
  virtual void runFileChooser(WebViewId view, FileChooserRequest request) = 0;

  virtual void scriptMessageReceived(const ScriptMessage& message) = 0;

  // A navigation of `view` became a download. Without a client the engine cancels it.
  virtual void downloadStarted(WebViewId view, std::shared_ptr<WebDownload> download) = 0;
  // The file's path, in a folder that exists; none refuses it (the download then fails).
  // `expectedContentLength` is none when the server did not announce one.
  virtual std::optional<std::string> decideDownloadDestination(
      WebDownload& download, std::optional<std::int64_t> expectedContentLength,
      const std::string& suggestedFilename) = 0;
  // `receivedBytes` counts everything received so far.
  virtual void downloadReceivedData(WebDownload& download, std::uint64_t receivedBytes) = 0;
  virtual void downloadFinished(WebDownload& download) = 0;
  virtual void downloadFailed(WebDownload& download) = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;

  virtual WebViewId id() const = 0;

  // Decisions and reports go to `client` while it lives; an expired or empty pointer detaches.
  virtual void setClient(std::weak_ptr<WebViewClient> client) = 0;
  // Called after the property changed; the getters below give the new value. Observing ends
  // with the subscription.
  virtual core::Subscription observe(WebViewProperty property, std::function<void()> changed) = 0;

  // The committed main-frame URL; none before anything was committed.
  virtual std::optional<std::string> uri() const = 0;
  virtual std::optional<std::string> title() const = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
  // 0 to 1.
  virtual double estimatedProgress() const = 0;

  virtual void load(const LoadRequest& request) = 0;
  virtual void reload() = 0;
  virtual void stopLoading() = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual void setBackForwardGesturesEnabled(bool enabled) = 0;

  // Document start, main frame only, after the scripts already added.
  virtual void addUserScript(const std::string& source) = 0;
  // The page's window.webkit.messageHandlers.<name>.postMessage reaches the client's
  // scriptMessageReceived, from any frame, with the sender facts filled in by the engine.
  virtual void addScriptMessageHandler(const std::string& name) = 0;
  virtual void removeScriptMessageHandler(const std::string& name) = 0;

  // Runs `script` in the main frame's page world.
  virtual void evaluateJavaScript(const std::string& script,
                                  core::OnceCallback<JavaScriptResult> done) = 0;
  // Runs `body` as the body of an async function in the main frame's page world, with the
  // members of `arguments` (an object of strings, numbers, booleans, arrays and objects) as its
  // named parameters, and waits for the promise it returns.
  virtual void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                   core::OnceCallback<JavaScriptResult> done) = 0;

  virtual std::shared_ptr<CookieStore> cookieStore() = 0;

  // Shows the engine's print dialog for the page (where a PDF can be saved too) and returns
  // when the user has ended it.
  virtual void print() = 0;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  // A view in a network session of its own that keeps nothing on disk, with its own user
  // content (scripts and message handlers).
  virtual std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) = 0;
  // A view for a window opened by `opener`'s page: it shares the opener's web process, network
  // session and user content, as the engine requires for window.open to work.
  virtual std::shared_ptr<WebView> createRelatedWebView(WebView& opener) = 0;
};

}  // namespace quorvel::workspace
