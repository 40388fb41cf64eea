#pragma once

#include <giomm/file.h>
#include <glibmm/refptr.h>
#include <gtkmm/application.h>

#include <memory>

#include "app/gtk/workspace_window.h"
#include "core/build_settings.h"
#include "store/workspace_store.h"

namespace quorvel::app {

// The application: one window scene ("workspace") and one native store for the process.
// Activating a running instance again presents its window instead of opening another; links of
// the application's scheme, given at launch or forwarded from a second launch, go to the
// window's model. Closing the window ends the application.
class QuorvelApp : public Gtk::Application {
 public:
  // `settings` must outlive the application.
  static Glib::RefPtr<QuorvelApp> create(const core::BuildSettings& settings);
  ~QuorvelApp() override;

  WorkspaceWindow* window() const { return window_.get(); }
  // Created with the window.
  const std::shared_ptr<store::WorkspaceStore>& store() const { return store_; }

 protected:
  explicit QuorvelApp(const core::BuildSettings& settings);
  void on_startup() override;
  void on_activate() override;
  void on_open(const type_vec_files& files, const Glib::ustring& hint) override;
  void on_window_removed(Gtk::Window* window) override;

 private:
  WorkspaceWindow& ensureWindow();

  const core::BuildSettings& settings_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<WorkspaceWindow> window_;
};

}  // namespace quorvel::app
