#pragma once

// The port's objects behind WebKitGtkEngine. Internal to webkit/.

#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/observable.h"
#include "workspace/engine/web_view_port.h"
#include "workspace/webkit/extra_ca_trust.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::workspace {

namespace gtk_detail {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

}  // namespace gtk_detail

struct WebKitGtkEngine::Shared {
  std::vector<std::string> exposedHandlers;
  ExtraCATrust extraTrust;
  WebViewId nextId = 1;

  explicit Shared(const WebKitGtkEngineOptions& options)
      : exposedHandlers(options.exposedHandlers), extraTrust(options.extraCAPath) {}
};

// The cookies of one network session.
class WebKitGtkCookieStore final : public CookieStore {
 public:
  explicit WebKitGtkCookieStore(WebKitNetworkSession* session);
  ~WebKitGtkCookieStore() override;
  WebKitGtkCookieStore(const WebKitGtkCookieStore&) = delete;
  WebKitGtkCookieStore& operator=(const WebKitGtkCookieStore&) = delete;

  void allCookies(core::OnceCallback<std::optional<std::vector<WebCookie>>> done) override;
  void addCookie(const WebCookie& cookie, core::OnceCallback<bool> done) override;
  void deleteCookie(const WebCookie& cookie, core::OnceCallback<bool> done) override;
  core::Subscription observeChanges(std::function<void()> changed) override;

 private:
  static void onChanged(WebKitCookieManager*, gpointer self);

  gtk_detail::Owned<WebKitNetworkSession> session_;
  WebKitCookieManager* manager_;
  core::Published<std::uint64_t> changes_{0};
};

class WebKitGtkView final : public WebView {
 public:
  // Takes the floating `view` (sinks it) and keeps a reference until destroyed.
  WebKitGtkView(std::shared_ptr<WebKitGtkEngine::Shared> shared, WebKitWebView* view,
                std::shared_ptr<WebKitGtkCookieStore> cookies);
  ~WebKitGtkView() override;
  WebKitGtkView(const WebKitGtkView&) = delete;
  WebKitGtkView& operator=(const WebKitGtkView&) = delete;

  WebViewId id() const override { return id_; }
  void setClient(std::weak_ptr<WebViewClient> client) override { client_ = std::move(client); }
  core::Subscription observe(WebViewProperty property, std::function<void()> changed) override;

  std::optional<std::string> uri() const override { return committedUri_; }
  std::optional<std::string> title() const override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  double estimatedProgress() const override;

  void load(const LoadRequest& request) override;
  void reload() override;
  void stopLoading() override;
  void goBack() override;
  void goForward() override;
  void setBackForwardGesturesEnabled(bool enabled) override;

  void addUserScript(const std::string& source) override;
  void addScriptMessageHandler(const std::string& name) override;
  void removeScriptMessageHandler(const std::string& name) override;

  void evaluateJavaScript(const std::string& script,
                          core::OnceCallback<JavaScriptResult> done) override;
  void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                           core::OnceCallback<JavaScriptResult> done) override;

  std::shared_ptr<CookieStore> cookieStore() override { return cookies_; }
  void print() override;

  // A download this view's page started: handed to the client, or cancelled without one.
  void downloadStarted(WebKitDownload* download);
  // The port's view behind a WebKit view; null for a view of no port.
  static WebKitGtkView* of(WebKitWebView* view);

  WebKitWebView* webView() const { return view_.get(); }
  const std::shared_ptr<WebKitGtkCookieStore>& cookies() const { return cookies_; }
  const std::vector<std::string>& handlers() const { return handlers_; }

 private:
  struct Signals;

  std::shared_ptr<WebViewClient> client() const { return client_.lock(); }
  void notify(WebViewProperty property);
  void updateCommittedUri();
  void cancelTimeout();

  void onLoadChanged(WebKitLoadEvent event);
  void onLoadFailed(const GError* error);
  void retryOnceAccepted(std::string uri);
  void retry(const std::string& uri, std::uint64_t navigation);
  bool onTlsErrors(const char* failingUri, GTlsCertificate* peer);
  bool onDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  GtkWidget* onCreate(WebKitNavigationAction* action);
  void onScriptDialog(WebKitScriptDialog* dialog);
  void onFileChooser(WebKitFileChooserRequest* request);
  void onUserMessage(WebKitUserMessage* message);
  void onTimeout();
  // Turns the back and forward swipe on only while it is wanted and the view is drawn in a
  // window (realized).
  void applyGestures(bool inWindow);

  std::shared_ptr<WebKitGtkEngine::Shared> shared_;
  WebViewId id_;
  gtk_detail::Owned<WebKitWebView> view_;
  std::shared_ptr<WebKitGtkCookieStore> cookies_;
  gtk_detail::Owned<GCancellable> cancellable_;
  std::weak_ptr<WebViewClient> client_;
  std::vector<std::string> handlers_;
  std::map<WebViewProperty, std::unique_ptr<core::Published<std::uint64_t>>> observed_;

  std::optional<std::string> committedUri_;
  // Between a load's start and its commit the view's address is the provisional one.
  bool provisional_ = false;
  // A load reported as started and not yet as finished or failed.
  bool loadOpen_ = false;
  bool loadFailed_ = false;
  // The load is being repeated after its peer certificate was accepted.
  std::optional<std::string> retryUri_;
  bool retrying_ = false;
  // Counts the loads asked for or started, so that a repeat waiting for its certificate's
  // acceptance never replaces a later load.
  std::uint64_t navigations_ = 0;
  std::vector<std::string> acceptedCertificates_;
  guint timeout_ = 0;
  bool timedOut_ = false;
  bool gesturesWanted_ = false;
};

}  // namespace quorvel::workspace
