#pragma once

#include <gtkmm/window.h>

#include <memory>

#include "core/build_settings.h"
#include "core/observable.h"
#include "workspace/full_workspace_model.h"
#include "workspace/task_scope.h"

namespace quorvel::app {

// The application's one window ("workspace"). It creates the window model and hosts whatever
// web view the model holds; when first shown it puts the saved web sign-in back, which then
// starts the first load (or leaves the window locked).
class WorkspaceWindow : public Gtk::Window {
 public:
  static constexpr int defaultWidth = 1180;
  static constexpr int defaultHeight = 800;

  // The model with the application's collaborators. `settings` must outlive the window.
  explicit WorkspaceWindow(const core::BuildSettings& settings);
  // The model with the given collaborators; the engine must be a WebKitGtkEngine.
  explicit WorkspaceWindow(workspace::WorkspaceEnvironment environment);
  ~WorkspaceWindow() override;

  workspace::FullWorkspaceModel& model() { return *model_; }

 private:
  void hostWeb();

  std::unique_ptr<workspace::FullWorkspaceModel> model_;
  core::Subscription webSubscription_;
  bool shown_ = false;
  // Last: the window's tasks use the model and end before it.
  workspace::TaskScope tasks_;
};

}  // namespace quorvel::app
