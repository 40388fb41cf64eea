#include "workspace/webkit/webkit_gtk_engine.h"

#include <string_view>

#include "core/program_module.h"
#include "workspace/webkit/script_message_protocol.h"
#include "workspace/webkit/webkit_gtk_view.h"

namespace quorvel::workspace {

namespace {

using gtk_detail::Owned;

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Nothing may be saved on the user's behalf: a download goes to the client of the view that
// started it, which chooses its destination, and is cancelled before it writes anything when
// there is none.
void startDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitGtkView* view = WebKitGtkView::of(webkit_download_get_web_view(download));
  if (view == nullptr) {
    webkit_download_cancel(download);
    return;
  }
  view->downloadStarted(download);
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// New settings holding every value of `source`.
WebKitSettings* copiedSettings(WebKitSettings* source) {
  WebKitSettings* copy = webkit_settings_new();
  guint count = 0;
  GParamSpec** properties = g_object_class_list_properties(G_OBJECT_GET_CLASS(source), &count);
  for (guint i = 0; i < count; ++i) {
    const GParamSpec* property = properties[i];
    if ((property->flags & G_PARAM_READWRITE) != G_PARAM_READWRITE ||
        (property->flags & G_PARAM_CONSTRUCT_ONLY) != 0 || (property->flags & G_PARAM_DEPRECATED)) {
      continue;
    }
    GValue value = G_VALUE_INIT;
    g_value_init(&value, property->value_type);
    g_object_get_property(G_OBJECT(source), property->name, &value);
    g_object_set_property(G_OBJECT(copy), property->name, &value);
    g_value_unset(&value);
  }
  g_free(properties);
  return copy;
}

}  // namespace

WebKitGtkEngine::WebKitGtkEngine(WebKitGtkEngineOptions options)
    : shared_(std::make_shared<Shared>(options)) {
  // The context takes these once, before its first web process starts (the first web process
  // would otherwise go without the extension); later engines of the process share them.
  static bool configured = false;
  if (configured) return;
  configured = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string folder = options.extensionsDirectory.string();
  webkit_web_context_set_web_process_extensions_directory(context, folder.c_str());
  std::vector<const char*> names;
  for (const auto& name : shared_->exposedHandlers) names.push_back(name.c_str());
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      context, g_variant_new_strv(names.data(), static_cast<gssize>(names.size())));
  // The sandbox already shows the system's folders; a folder elsewhere (the build tree) is
  // added read-only.
  if (!isInside(options.extensionsDirectory, "/usr")) {
    webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
  }
}

WebKitGtkEngine::~WebKitGtkEngine() = default;

std::shared_ptr<WebView> WebKitGtkEngine::createWebView(const WebViewConfiguration& configuration) {
  Owned<WebKitNetworkSession> session(webkit_network_session_new_ephemeral());
  g_signal_connect(session.get(), "download-started", G_CALLBACK(startDownload), nullptr);
  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  Owned<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(
      settings.get(), configuration.javaScriptCanOpenWindowsAutomatically);
#if !QUORVEL_WEB_GPU_COMPOSITING
  // GL compositing about doubles the web process's idle memory and the workspace's pages do
  // not need it; the build setting QUORVEL_WEB_GPU_COMPOSITING turns it back on.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "network-session",
      session.get(), "user-content-manager", content.get(), "settings", settings.get(), nullptr));
  auto result = std::make_shared<WebKitGtkView>(
      shared_, view, std::make_shared<WebKitGtkCookieStore>(session.get()));
  for (const auto& source : configuration.userScripts) result->addUserScript(source);
  return result;
}

std::shared_ptr<WebView> WebKitGtkEngine::createRelatedWebView(WebView& opener) {
  auto* related = dynamic_cast<WebKitGtkView*>(&opener);
  if (related == nullptr) return nullptr;
  WebKitWebView* openerView = related->webView();
  // The related view shares the opener's web process and network session; its user content is
  // the opener's too, so the same scripts run in it. Its settings are a copy of the opener's: the
  // back and forward swipe is a setting, which each view turns on and off for itself.
  Owned<WebKitSettings> settings(copiedSettings(webkit_web_view_get_settings(openerView)));
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", openerView, "user-content-manager",
      webkit_web_view_get_user_content_manager(openerView), "settings", settings.get(), nullptr));
  auto result = std::make_shared<WebKitGtkView>(shared_, view, related->cookies());
  for (const auto& name : related->handlers()) result->addScriptMessageHandler(name);
  return result;
}

std::shared_ptr<WebKitGtkEngine> makeWorkspaceWebEngine(const core::BuildSettings& settings) {
  WebKitGtkEngineOptions options;
  options.extensionsDirectory = webProcessExtensionsDirectory();
  options.extraCAPath = settings.valueOr(core::setting::extraCA, "");
  return std::make_shared<WebKitGtkEngine>(std::move(options));
}

std::filesystem::path webProcessExtensionsDirectory() {
  return core::programModulePath("web-process-extensions");
}

GtkWidget* webViewWidget(const WebView& view) {
  const auto* gtkView = dynamic_cast<const WebKitGtkView*>(&view);
  return gtkView != nullptr ? GTK_WIDGET(gtkView->webView()) : nullptr;
}

}  // namespace quorvel::workspace
