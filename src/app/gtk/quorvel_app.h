#pragma once

#include <glibmm/refptr.h>
#include <gtkmm/application.h>

#include <memory>

#include "app/gtk/workspace_window.h"
#include "core/build_settings.h"

namespace quorvel::app {

// The application: one window scene ("workspace"). Activating a running instance again
// presents its window instead of opening another.
class QuorvelApp : public Gtk::Application {
 public:
  // `settings` must outlive the application.
  static Glib::RefPtr<QuorvelApp> create(const core::BuildSettings& settings);

  WorkspaceWindow* window() const { return window_.get(); }

 protected:
  explicit QuorvelApp(const core::BuildSettings& settings);
  void on_activate() override;

 private:
  const core::BuildSettings& settings_;
  std::unique_ptr<WorkspaceWindow> window_;
};

}  // namespace quorvel::app
