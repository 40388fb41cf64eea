#include "app/gtk/workspace_window.h"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>

#include "app/gtk/workspace_environment.h"
#include "workspace/scene_phase.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {

workspace::ShellCommands shellCommandsFor(workspace::FullWorkspaceModel& model,
                                          std::function<void()> checkForUpdates) {
  workspace::ShellCommands commands;
  auto* m = &model;
  commands.navigateBack = [m] { m->navigateBack(); };
  commands.navigateForward = [m] { m->navigateForward(); };
  commands.reloadWorkspace = [m] { m->reloadWorkspace(); };
  commands.openTool = [m](workspace::NativeWorkspaceLink link) { m->openTool(link); };
  commands.printWorkspace = [m] { m->printWorkspace(); };
  commands.openAccountDeletion = [m] { m->openAccountDeletion(); };
  // The banner's install: the update driver checks and installs once the page may be left.
  if (checkForUpdates) {
    commands.installUpdate = [m, checkForUpdates] { m->installUpdate(checkForUpdates); };
  }
  commands.connectWidgets = [m] { m->connectWidgets(); };
  commands.disconnectWidgetsLocally = [m](bool announce) { m->disconnectWidgetsLocally(announce); };
  commands.resetWorkspaceSession = [m] { return m->resetWorkspaceSession(); };
  commands.syncRemoteNotifications = [m] { return m->syncRemoteNotifications(); };
  commands.attachNotificationHandlers = [m] { m->attachNotificationHandlers(); };
  return commands;
}

WorkspaceWindow::WorkspaceWindow(const core::BuildSettings& settings,
                                 std::shared_ptr<store::WorkspaceStore> store)
    : WorkspaceWindow(makeWorkspaceEnvironment(settings), std::move(store)) {}

WorkspaceWindow::WorkspaceWindow(workspace::WorkspaceEnvironment environment,
                                 std::shared_ptr<store::WorkspaceStore> store,
                                 workspace::ShellSheets sheets,
                                 workspace::NativeWorkspaceNotifications* notifications)
    : store_(std::move(store)) {
  model_ = std::make_unique<workspace::FullWorkspaceModel>(std::move(environment));
  // The keyring is read while the window is built and shown; the restore at first display
  // then finds the saved sign-in there.
  model_->prefetchSavedSignIn();
  set_name("workspace");
  set_title("Quorvel");
  set_default_size(defaultWidth, defaultHeight);

  workspace::ShellServices services{sheets.configureUpdates, sheets.restoreAppearance,
                                    sheets.reapplyAppearance};
  auto commands = shellCommandsFor(*model_, sheets.installUpdate);
  shell_ = std::make_unique<workspace::WorkspaceShell>(*model_, store_, std::move(commands),
                                                       std::move(services), notifications);
  view_ = std::make_unique<workspace::WorkspaceShellView>(
      *this, *shell_, std::move(sheets), [](const workspace::WebView& web) -> Gtk::Widget* {
        GtkWidget* widget = workspace::webViewWidget(web);
        return widget ? Glib::wrap(widget) : nullptr;
      });
  hostWeb();
  // The model replaces its web view only when the device's access is forgotten.
  subscriptions_.push_back(model_->web.subscribe([this](const auto&) { hostWeb(); }));

  scene_ = std::make_unique<workspace::GtkScenePhaseSource>(*this);
  subscriptions_.push_back(
      scene_->observe([this](workspace::ScenePhase phase) { shell_->scenePhaseChanged(phase); }));

  if (store_) {
    subscriptions_.push_back(
        scene_->observe([this](workspace::ScenePhase phase) { followPhaseWithStore(phase); }));
    // Locking the window locks the native screens too.
    subscriptions_.push_back(model_->locked.subscribe([this](const bool& locked) {
      if (locked) store_->locked = true;
    }));
  }

  signal_realize().connect([this] {
    if (painted_ || afterPaint_ != 0) return;
    auto clock = get_frame_clock();
    if (!clock) return;
    afterPaint_ = g_signal_connect_swapped(
        clock->gobj(), "after-paint",
        G_CALLBACK(+[](WorkspaceWindow* window, GdkFrameClock*) { window->firstFramePainted(); }),
        this);
  });
  // First display: once the first frame (the opening panel) is on screen. The store's session
  // restore and the shell's first-display work (the update driver; the saved sign-in, then the
  // first load, the icon preset and the push hooks) start then: the first frame does not wait
  // for them, the main thread is free while the web process starts, and the saved sign-in has
  // been read meanwhile.
  signal_map().connect([this] {
    if (shown_) return;
    shown_ = true;
    afterFirstFrame([this] {
      if (store_) tasks_.spawn(store_->restore());
      shell_->firstDisplay();
    })();
  });
}

WorkspaceWindow::~WorkspaceWindow() {
  if (afterPaint_ != 0) {
    if (auto clock = get_frame_clock()) g_signal_handler_disconnect(clock->gobj(), afterPaint_);
  }
  waitingIdle_.disconnect();
  waitingForFrame_.clear();
  for (auto& subscription : subscriptions_) subscription.cancel();
  scene_.reset();
  view_.reset();
  shell_.reset();
}

std::function<void()> WorkspaceWindow::afterFirstFrame(std::function<void()> work) {
  if (!work) return work;
  return [this, work = std::move(work)] {
    if (painted_) {
      work();
    } else {
      waitingForFrame_.push_back(work);
    }
  };
}

void WorkspaceWindow::firstFramePainted() {
  if (auto clock = get_frame_clock(); clock && afterPaint_ != 0) {
    g_signal_handler_disconnect(clock->gobj(), afterPaint_);
  }
  afterPaint_ = 0;
  painted_ = true;
  // On the next turn, outside the frame.
  waitingIdle_ = Glib::signal_idle().connect([this] {
    auto waiting = std::exchange(waitingForFrame_, {});
    for (auto& work : waiting) work();
    return false;
  });
}

void WorkspaceWindow::hostWeb() {
  const auto& web = model_->web.get();
  GtkWidget* widget = web ? workspace::webViewWidget(*web) : nullptr;
  view_->protectedView().setWorkspace(widget ? Glib::wrap(widget) : nullptr);
}

void WorkspaceWindow::followPhaseWithStore(workspace::ScenePhase phase) {
  auto& store = *store_;
  switch (phase) {
    case workspace::ScenePhase::active:
      store.becameActive();
      break;
    case workspace::ScenePhase::inactive:
    case workspace::ScenePhase::background:
      store.privacyShield = true;
      store.leftAt = core::systemClock().now();
      break;
  }
}

}  // namespace quorvel::app
