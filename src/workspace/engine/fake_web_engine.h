#pragma once

// Scripted web views for headless tests. The test plays the engine's part: it sets what the
// page shows, emits the engine's reports and requests, and completes the engine's asynchronous
// work when it chooses to (or lets the main executor complete it).

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workspace/engine/web_script_values.h"
#include "workspace/engine/web_view_port.h"

namespace quorvel::workspace {

class FakeCookieStore final : public CookieStore {
 public:
  void allCookies(core::OnceCallback<std::optional<std::vector<WebCookie>>> done) override;
  void addCookie(const WebCookie& cookie, core::OnceCallback<bool> done) override;
  void deleteCookie(const WebCookie& cookie, core::OnceCallback<bool> done) override;
  core::Subscription observeChanges(std::function<void()> changed) override;

  // Completions are posted to the main executor by default. Deferred, they wait for
  // completeNext or completeAll; the work itself (listing, adding, deleting) happens when it
  // completes.
  void setDeferred(bool deferred) { deferred_ = deferred; }
  std::size_t pendingCount() const { return pending_.size(); }
  // Returns false when nothing was pending.
  bool completeNext();
  void completeAll();
  // Drops the pending work without completing it (as a destroyed session does).
  void dropPending() { pending_.clear(); }

  void setListingFails(bool fails) { listingFails_ = fails; }
  // Cookies this predicate holds for are refused by addCookie.
  void setRefuses(std::function<bool(const WebCookie&)> refuses) { refuses_ = std::move(refuses); }

  // What the page itself does: changes the jar and notifies observers at once.
  void pageSetCookie(const WebCookie& cookie);
  void pageDeleteCookie(const std::string& name);
  void pageClear();

  const std::vector<WebCookie>& cookies() const { return cookies_; }
  std::size_t listingCount() const { return listings_; }
  const std::vector<WebCookie>& added() const { return added_; }
  const std::vector<WebCookie>& deleted() const { return deleted_; }

 private:
  void schedule(std::function<void()> work);
  void put(const WebCookie& cookie);
  bool erase(const WebCookie& cookie);
  void changed();

  std::vector<WebCookie> cookies_;
  std::vector<WebCookie> added_;
  std::vector<WebCookie> deleted_;
  std::size_t listings_ = 0;
  bool deferred_ = false;
  bool listingFails_ = false;
  std::function<bool(const WebCookie&)> refuses_;
  std::deque<std::function<void()>> pending_;
  core::Published<std::uint64_t> changes_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

struct ScriptDialogOutcome {
  bool answered = false;
  // How many answers reached the page; a page dialog takes exactly one.
  int answers = 0;
  std::optional<std::string> answer;
};

struct FileChooserOutcome {
  bool answered = false;
  std::optional<std::vector<std::string>> files;
};

struct JavaScriptCall {
  std::string script;
  // Set for callAsyncJavaScript only.
  std::optional<nlohmann::json> arguments;
  core::OnceCallback<JavaScriptResult> done;
};

// A download the test drives as the engine would: destination, data, then its end. Each step
// reaches the client of the view that started it (none when that client is gone).
class FakeDownload final : public WebDownload {
 public:
  explicit FakeDownload(std::weak_ptr<WebViewClient> client) : client_(std::move(client)) {}

  // The engine asks where to write; the destination is kept as the client answered.
  std::optional<std::string> decideDestination(std::optional<std::int64_t> expectedContentLength,
                                               const std::string& suggestedFilename);
  // Writes `bytes` more to the destination (when there is one) and reports the total.
  void receive(const std::string& bytes);
  void finish();
  void fail();

  // Reports its failure at once, as the engine does, unless it had ended.
  void cancel() override;

  const std::optional<std::string>& destination() const { return destination_; }
  int cancels() const { return cancels_; }
  bool ended() const { return ended_; }

 private:
  std::weak_ptr<WebViewClient> client_;
  std::optional<std::string> destination_;
  std::uint64_t received_ = 0;
  int cancels_ = 0;
  bool ended_ = false;
};

class FakeWebView final : public WebView {
 public:
  FakeWebView(WebViewId id, WebViewConfiguration configuration,
              std::shared_ptr<FakeCookieStore> cookies, std::optional<WebViewId> relatedTo);

  WebViewId id() const override { return id_; }
  void setClient(std::weak_ptr<WebViewClient> client) override { client_ = std::move(client); }
  core::Subscription observe(WebViewProperty property, std::function<void()> changed) override;

  std::optional<std::string> uri() const override { return uri_; }
  std::optional<std::string> title() const override { return title_; }
  bool canGoBack() const override { return canGoBack_; }
  bool canGoForward() const override { return canGoForward_; }
  double estimatedProgress() const override { return progress_; }

  void load(const LoadRequest& request) override { loads_.push_back(request); }
  void reload() override { ++reloads_; }
  void stopLoading() override { ++stops_; }
  void goBack() override { ++backs_; }
  void goForward() override { ++forwards_; }
  void setBackForwardGesturesEnabled(bool enabled) override { gestures_ = enabled; }

  void addUserScript(const std::string& source) override { addedScripts_.push_back(source); }
  void addScriptMessageHandler(const std::string& name) override;
  void removeScriptMessageHandler(const std::string& name) override;

  void evaluateJavaScript(const std::string& script,
                          core::OnceCallback<JavaScriptResult> done) override;
  void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                           core::OnceCallback<JavaScriptResult> done) override;

  std::shared_ptr<CookieStore> cookieStore() override { return cookies_; }
  void print() override { ++prints_; }

  // --- What the test sees ---
  int prints() const { return prints_; }
  const WebViewConfiguration& configuration() const { return configuration_; }
  // Every document-start script in injection order: the configuration's, then those added.
  std::vector<std::string> userScripts() const;
  const std::vector<std::string>& scriptMessageHandlers() const { return handlers_; }
  const std::vector<LoadRequest>& loads() const { return loads_; }
  int reloads() const { return reloads_; }
  int stops() const { return stops_; }
  int backs() const { return backs_; }
  int forwards() const { return forwards_; }
  bool gesturesEnabled() const { return gestures_; }
  std::vector<JavaScriptCall>& javaScriptCalls() { return scripts_; }
  const std::shared_ptr<FakeCookieStore>& fakeCookies() const { return cookies_; }
  std::optional<WebViewId> relatedTo() const { return relatedTo_; }
  bool hasClient() const { return !client_.expired(); }
  std::size_t observerCount(WebViewProperty property) const;

  // --- What the engine reports (each notifies the property's observers) ---
  void setUri(std::optional<std::string> uri);
  void setTitle(std::optional<std::string> title);
  void setBackForward(bool canGoBack, bool canGoForward);
  void setProgress(double progress);

  // --- What the engine asks of the client; none when no client is attached ---
  std::optional<PolicyDecision> decideNavigation(const NavigationAction& action);
  std::optional<PolicyDecision> decideResponse(const NavigationResponse& response);
  void startLoad();
  void finishLoad();
  void failLoad(const LoadFailure& failure);
  void terminateWebProcess(WebProcessTermination reason = WebProcessTermination::crashed);
  std::shared_ptr<WebView> requestNewWindow(const NavigationAction& action);
  void requestClose();
  // The page called window.print.
  void requestPrint();
  std::shared_ptr<ScriptDialogOutcome> runDialog(ScriptDialogKind kind, const std::string& message,
                                                 std::optional<std::string> defaultText = {});
  std::shared_ptr<FileChooserOutcome> runFileChooser(bool allowsMultipleSelection,
                                                     std::vector<std::string> mimeTypes = {});
  // A navigation of this view became a download; handed to the client (null without one).
  std::shared_ptr<FakeDownload> startDownload();
  // Delivered only to a registered handler, as the engine does.
  bool postMessage(const std::string& handlerName, nlohmann::json body, bool isMainFrame,
                   std::optional<std::string> frameUrl);

 private:
  std::shared_ptr<WebViewClient> client() const { return client_.lock(); }
  void notify(WebViewProperty property);

  WebViewId id_;
  WebViewConfiguration configuration_;
  std::shared_ptr<FakeCookieStore> cookies_;
  std::optional<WebViewId> relatedTo_;
  std::weak_ptr<WebViewClient> client_;
  std::map<WebViewProperty, std::unique_ptr<core::Published<std::uint64_t>>> observed_;
  std::map<WebViewProperty, std::shared_ptr<std::size_t>> observerCounts_;
  std::optional<std::string> uri_;
  std::optional<std::string> title_;
  bool canGoBack_ = false;
  bool canGoForward_ = false;
  double progress_ = 0;
  std::vector<LoadRequest> loads_;
  int reloads_ = 0;
  int stops_ = 0;
  int backs_ = 0;
  int forwards_ = 0;
  bool gestures_ = false;
  std::vector<std::string> addedScripts_;
  std::vector<std::string> handlers_;
  std::vector<JavaScriptCall> scripts_;
  int prints_ = 0;
};

class FakeWebEngine final : public WebEngine {
 public:
  std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) override;
  std::shared_ptr<WebView> createRelatedWebView(WebView& opener) override;

  // Every view made so far, oldest first.
  const std::vector<std::shared_ptr<FakeWebView>>& views() const { return views_; }
  // The view with this id; null when none.
  std::shared_ptr<FakeWebView> view(WebViewId id) const;
  // Makes the next related views fail to be created.
  void setRelatedViewsFail(bool fail) { relatedViewsFail_ = fail; }

 private:
  std::vector<std::shared_ptr<FakeWebView>> views_;
  WebViewId nextId_ = 1;
  bool relatedViewsFail_ = false;
};

}  // namespace quorvel::workspace
