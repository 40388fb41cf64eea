#pragma once

#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/build_settings.h"
#include "core/observable.h"
#include "store/workspace_store.h"
#include "workspace/full_workspace_model.h"
#include "workspace/gtk/gtk_scene_phase_source.h"
#include "workspace/gtk/shell_sheets.h"
#include "workspace/gtk/workspace_shell_view.h"
#include "workspace/task_scope.h"
#include "workspace/workspace_shell.h"

namespace quorvel::workspace {
class NativeWorkspaceNotifications;
}

namespace quorvel::app {

// The model's operations behind the shell's controls, as far as the model offers them.
// `checkForUpdates` is the update driver's install (empty: no update banner action).
workspace::ShellCommands shellCommandsFor(workspace::FullWorkspaceModel& model,
                                          std::function<void()> checkForUpdates);

// The application's one window ("workspace"). It creates the window model and its shell: the
// toolbar and options menu, the workspace under the protection and opening panels, the alerts
// and the sheets. When its first frame is on screen it restores the native session (with a
// store) and the shell puts the saved web sign-in back, which then starts the first load (or
// leaves the window locked). The window's scene phase drives the shell and the store alike.
class WorkspaceWindow : public Gtk::Window {
 public:
  static constexpr int defaultWidth = 1180;
  static constexpr int defaultHeight = 800;

  // The model with the application's collaborators. `settings` must outlive the window.
  explicit WorkspaceWindow(const core::BuildSettings& settings,
                           std::shared_ptr<store::WorkspaceStore> store = nullptr);
  // The model with the given collaborators; the engine must be a WebKitGtkEngine. Without a
  // store the window locks and signs out nothing but itself. `notifications` (may be null)
  // answers the "Notificaciones" item and must outlive the window.
  explicit WorkspaceWindow(workspace::WorkspaceEnvironment environment,
                           std::shared_ptr<store::WorkspaceStore> store = nullptr,
                           workspace::ShellSheets sheets = {},
                           workspace::NativeWorkspaceNotifications* notifications = nullptr);
  ~WorkspaceWindow() override;

  workspace::FullWorkspaceModel& model() { return *model_; }
  workspace::WorkspaceShell& shell() { return *shell_; }
  workspace::WorkspaceShellView& shellView() { return *view_; }
  workspace::ProtectedWorkspaceView& protectedView() { return view_->protectedView(); }
  workspace::GtkScenePhaseSource& scenePhase() { return *scene_; }
  const std::shared_ptr<store::WorkspaceStore>& store() const { return store_; }

  // Whether the window has painted its first frame.
  bool painted() const { return painted_; }

 private:
  // `work` made to wait, each time it is called, until the window has painted its first frame
  // (at once after that); calls keep their order. Empty stays empty.
  std::function<void()> afterFirstFrame(std::function<void()> work);
  void firstFramePainted();
  void hostWeb();
  void followPhaseWithStore(workspace::ScenePhase phase);

  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<workspace::FullWorkspaceModel> model_;
  std::unique_ptr<workspace::WorkspaceShell> shell_;
  // Gone before the shell and the model.
  std::unique_ptr<workspace::WorkspaceShellView> view_;
  std::unique_ptr<workspace::GtkScenePhaseSource> scene_;
  std::vector<core::Subscription> subscriptions_;
  bool shown_ = false;
  bool painted_ = false;
  gulong afterPaint_ = 0;
  std::vector<std::function<void()>> waitingForFrame_;
  sigc::connection waitingIdle_;
  // Last: the window's tasks use the model and the store and end before them.
  workspace::TaskScope tasks_;
};

}  // namespace quorvel::app
