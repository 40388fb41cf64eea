#include "app/gtk/workspace_window.h"

#include <gtkmm/box.h>
#include <gtkmm/headerbar.h>

#include "app/gtk/workspace_environment.h"
#include "workspace/scene_phase.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {

WorkspaceWindow::WorkspaceWindow(const core::BuildSettings& settings,
                                 std::shared_ptr<store::WorkspaceStore> store)
    : WorkspaceWindow(makeWorkspaceEnvironment(settings), std::move(store)) {}

WorkspaceWindow::WorkspaceWindow(workspace::WorkspaceEnvironment environment,
                                 std::shared_ptr<store::WorkspaceStore> store)
    : store_(std::move(store)),
      model_(std::make_unique<workspace::FullWorkspaceModel>(std::move(environment))) {
  set_name("workspace");
  set_title("Quorvel");
  set_default_size(defaultWidth, defaultHeight);

  // A title bar without a visible title: the workspace's toolbar items go into it.
  auto* titleBar = Gtk::make_managed<Gtk::HeaderBar>();
  titleBar->set_title_widget(*Gtk::make_managed<Gtk::Box>());
  set_titlebar(*titleBar);

  // Forgetting the device's access is not offered by this window.
  protected_ = std::make_unique<workspace::ProtectedWorkspaceView>(*model_, nullptr);
  set_child(*protected_);
  hostWeb();
  // The model replaces its web view only when the device's access is forgotten.
  subscriptions_.push_back(model_->web.subscribe([this](const auto&) { hostWeb(); }));

  scene_ = std::make_unique<workspace::GtkScenePhaseSource>(*this);
  subscriptions_.push_back(workspace::followScenePhase(*scene_, *model_));

  if (store_) {
    subscriptions_.push_back(
        scene_->observe([this](workspace::ScenePhase phase) { followPhaseWithStore(phase); }));
    // Locking the window locks the native screens too.
    subscriptions_.push_back(model_->locked.subscribe([this](const bool& locked) {
      if (locked) store_->locked = true;
    }));
    // The web session ended: the native session ends with it.
    subscriptions_.push_back(model_->sessionEndedRevision.subscribe(
        [this](const int&) { tasks_.spawn(store_->signOut()); }));
  }

  signal_map().connect([this] {
    if (shown_) return;
    shown_ = true;
    if (store_) tasks_.spawn(store_->restore());
    tasks_.spawn(model_->restoreSavedSignIn());
  });
}

WorkspaceWindow::~WorkspaceWindow() {
  for (auto& subscription : subscriptions_) subscription.cancel();
  scene_.reset();
  unset_child();
  protected_.reset();
}

void WorkspaceWindow::hostWeb() {
  const auto& web = model_->web.get();
  GtkWidget* widget = web ? workspace::webViewWidget(*web) : nullptr;
  protected_->setWorkspace(widget ? Glib::wrap(widget) : nullptr);
}

void WorkspaceWindow::followPhaseWithStore(workspace::ScenePhase phase) {
  auto& store = *store_;
  switch (phase) {
    case workspace::ScenePhase::active:
      store.becameActive();
      break;
    case workspace::ScenePhase::inactive:
      store.privacyShield = true;
      store.leftAt = core::systemClock().now();
      break;
    case workspace::ScenePhase::background:
      store.privacyShield = true;
      store.leftAt = core::systemClock().now();
      store.locked = true;
      break;
  }
}

}  // namespace quorvel::app
