#pragma once

// The web engine port on WebKitGTK 6.0. Each view made by `createWebView` has a network session
// of its own that keeps nothing on disk and a user-content manager of its own; a view made for a
// window the page opened shares its opener's web process, session and user content. Script
// messages come from the web-process extension with the sending frame's facts. No WebKit type
// leaves this folder: the window reaches a view's widget through `webViewWidget`.
//
// Main thread only; construct the engine before any web view of the process exists, so that
// the first web process already loads the extension.

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "workspace/engine/web_view_port.h"

namespace quorvel::workspace {

struct WebKitGtkEngineOptions {
  // The folder holding the script-message extension (only it: WebKit loads every module there).
  std::filesystem::path extensionsDirectory;
  // Handler names the extension gives every frame; a view can register only these.
  std::vector<std::string> exposedHandlers{"quorvel"};
  // A certificate authority trusted besides the system's (local builds); empty for none.
  std::string extraCAPath;
};

class WebKitGtkEngine final : public WebEngine {
 public:
  explicit WebKitGtkEngine(WebKitGtkEngineOptions options);
  ~WebKitGtkEngine() override;
  WebKitGtkEngine(const WebKitGtkEngine&) = delete;
  WebKitGtkEngine& operator=(const WebKitGtkEngine&) = delete;

  std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) override;
  // Null when `opener` is not a view of this engine.
  std::shared_ptr<WebView> createRelatedWebView(WebView& opener) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The engine as the application runs it: the installed (or, run from the build tree, the
// built) extension and the build's extra certificate authority.
std::shared_ptr<WebKitGtkEngine> makeWorkspaceWebEngine(const core::BuildSettings& settings);

// Where the application finds the script-message extension: the build tree's folder when the
// running program lies inside the build tree, the installed folder otherwise.
std::filesystem::path webProcessExtensionsDirectory();

// The widget of a view made by a WebKitGtkEngine; null for any other view. The view keeps a
// reference for its own lifetime; a parent that hosts the widget takes its own.
GtkWidget* webViewWidget(const WebView& view);

}  // namespace quorvel::workspace
