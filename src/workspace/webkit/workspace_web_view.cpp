#include "workspace/webkit/workspace_web_view.h"

#include <webkit/webkit.h>

#include <algorithm>

namespace quorvel::workspace {

namespace {

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::optional<std::string> hostOf(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  std::unique_ptr<GUri, UriUnref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed || g_uri_get_host(parsed.get()) == nullptr) return std::nullopt;
  return std::string(g_uri_get_host(parsed.get()));
}

std::string certificatePem(GTlsCertificate* certificate) {
  gchar* pem = nullptr;
  g_object_get(certificate, "certificate-pem", &pem, nullptr);
  std::unique_ptr<gchar, GFreeDeleter> owned(pem);
  return pem != nullptr ? std::string(pem) : std::string();
}

}  // namespace

struct WorkspaceWebView::Callbacks {
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<WorkspaceWebView*>(self);
    if (event == WEBKIT_LOAD_STARTED) view->onLoadStarted();
    if (event == WEBKIT_LOAD_FINISHED) view->onLoadFinished();
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                             gpointer self) {
    bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    return static_cast<WorkspaceWebView*>(self)->onLoadFailed(cancelled) ? TRUE : FALSE;
  }

  static gboolean tlsErrors(WebKitWebView*, gchar* failingUri, GTlsCertificate* peer,
                            GTlsCertificateFlags, gpointer self) {
    return static_cast<WorkspaceWebView*>(self)->onTlsErrors(failingUri, peer) ? TRUE : FALSE;
  }
};

WorkspaceWebView::WorkspaceWebView(const core::BuildSettings& settings)
    : origin_(settings.valueOr(core::setting::workspaceOrigin, "")),
      extraTrust_(settings.valueOr(core::setting::extraCA, "")) {
  session_.reset(G_OBJECT(webkit_network_session_new_ephemeral()));
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_.get(), nullptr));
  view_.reset(GTK_WIDGET(g_object_ref_sink(view)));

  g_signal_connect(view, "load-changed", G_CALLBACK(Callbacks::loadChanged), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(Callbacks::loadFailed), this);
  // Without an extra authority (release builds) a TLS error simply fails the load.
  if (extraTrust_.loaded()) {
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(Callbacks::tlsErrors), this);
  }
}

WorkspaceWebView::~WorkspaceWebView() {
  // The widget may outlive this object inside its parent.
  g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void WorkspaceWebView::load(const std::string& uri) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_.get()), uri.c_str());
}

void WorkspaceWebView::onLoadStarted() {
  failed_ = false;
  cancelled_ = false;
}

void WorkspaceWebView::onLoadFinished() {
  if (retryUri_) {
    std::string uri = std::move(*retryUri_);
    retryUri_.reset();
    load(uri);
    return;
  }
  LoadResult result = cancelled_ ? LoadResult::cancelled
                      : failed_  ? LoadResult::failed
                                 : LoadResult::loaded;
  loadFinished_.emit(result);
}

bool WorkspaceWebView::onLoadFailed(bool cancelled) {
  if (cancelled) {
    cancelled_ = true;
    return false;
  }
  failed_ = true;
  // Handled: WebKit's own error page would put English text and the error into the view.
  return true;
}

bool WorkspaceWebView::onTlsErrors(const char* failingUri, GTlsCertificate* peer) {
  auto host = hostOf(failingUri);
  if (!host || !extraTrust_.trusts(peer, *host)) return false;
  std::string key = *host + "\n" + certificatePem(peer);
  if (std::find(accepted_.begin(), accepted_.end(), key) != accepted_.end()) {
    // Accepted before and still refused: retrying again would loop.
    return false;
  }
  accepted_.push_back(std::move(key));
  webkit_network_session_allow_tls_certificate_for_host(WEBKIT_NETWORK_SESSION(session_.get()),
                                                        peer, host->c_str());
  retryUri_ = failingUri;
  return true;
}

}  // namespace quorvel::workspace
