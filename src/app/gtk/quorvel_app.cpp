#include "app/gtk/quorvel_app.h"

namespace quorvel::app {

Glib::RefPtr<QuorvelApp> QuorvelApp::create(const core::BuildSettings& settings) {
  return Glib::make_refptr_for_instance<QuorvelApp>(new QuorvelApp(settings));
}

QuorvelApp::QuorvelApp(const core::BuildSettings& settings)
    : Gtk::Application(settings.valueOr(core::setting::appIdentifier, "")), settings_(settings) {}

void QuorvelApp::on_activate() {
  if (!window_) {
    window_ = std::make_unique<WorkspaceWindow>(settings_);
    add_window(*window_);
  }
  window_->present();
}

}  // namespace quorvel::app
