#include "app/gtk/workspace_window.h"

#include <gtkmm/box.h>
#include <gtkmm/headerbar.h>

#include "app/gtk/workspace_environment.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {

WorkspaceWindow::WorkspaceWindow(const core::BuildSettings& settings)
    : WorkspaceWindow(makeWorkspaceEnvironment(settings)) {}

WorkspaceWindow::WorkspaceWindow(workspace::WorkspaceEnvironment environment)
    : model_(std::make_unique<workspace::FullWorkspaceModel>(std::move(environment))) {
  set_name("workspace");
  set_title("Quorvel");
  set_default_size(defaultWidth, defaultHeight);

  // A title bar without a visible title: the workspace's toolbar items go into it.
  auto* titleBar = Gtk::make_managed<Gtk::HeaderBar>();
  titleBar->set_title_widget(*Gtk::make_managed<Gtk::Box>());
  set_titlebar(*titleBar);

  hostWeb();
  // The model replaces its web view only when the device's access is forgotten.
  webSubscription_ = model_->web.subscribe([this](const auto&) { hostWeb(); });

  signal_map().connect([this] {
    if (shown_) return;
    shown_ = true;
    tasks_.spawn(model_->restoreSavedSignIn());
  });
}

WorkspaceWindow::~WorkspaceWindow() {
  webSubscription_.cancel();
}

void WorkspaceWindow::hostWeb() {
  const auto& web = model_->web.get();
  GtkWidget* widget = web ? workspace::webViewWidget(*web) : nullptr;
  if (gtk_window_get_child(gobj()) == widget) return;
  gtk_window_set_child(gobj(), widget);
}

}  // namespace quorvel::app
