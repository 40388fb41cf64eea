#include "app/gtk/workspace_window.h"

#include <gtkmm/box.h>
#include <gtkmm/headerbar.h>

namespace quorvel::app {

WorkspaceWindow::WorkspaceWindow(const core::BuildSettings& settings)
    : webView_(std::make_unique<workspace::WorkspaceWebView>(settings)) {
  set_name("workspace");
  set_title("Quorvel");
  set_default_size(defaultWidth, defaultHeight);

  // A title bar without a visible title: the workspace's toolbar items go into it.
  auto* titleBar = Gtk::make_managed<Gtk::HeaderBar>();
  titleBar->set_title_widget(*Gtk::make_managed<Gtk::Box>());
  set_titlebar(*titleBar);

  gtk_window_set_child(gobj(), webView_->widget());

  signal_map().connect([this] {
    if (shown_) return;
    shown_ = true;
    if (!webView_->origin().empty()) webView_->load(webView_->origin());
  });
}

WorkspaceWindow::~WorkspaceWindow() = default;

}  // namespace quorvel::app
