#pragma once

#include <gtkmm/window.h>

#include <memory>

#include "core/build_settings.h"
#include "workspace/webkit/workspace_web_view.h"

namespace quorvel::app {

// The application's one window ("workspace"): the web workspace, which starts loading the
// workspace origin when the window is first shown.
class WorkspaceWindow : public Gtk::Window {
 public:
  static constexpr int defaultWidth = 1180;
  static constexpr int defaultHeight = 800;

  explicit WorkspaceWindow(const core::BuildSettings& settings);
  ~WorkspaceWindow() override;

  workspace::WorkspaceWebView& webView() { return *webView_; }

 private:
  std::unique_ptr<workspace::WorkspaceWebView> webView_;
  bool shown_ = false;
};

}  // namespace quorvel::app
