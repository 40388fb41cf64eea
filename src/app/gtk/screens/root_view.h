#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>

#include "app/gtk/screens/screen_environment.h"
#include "app/gtk/screens/screen_widgets.h"
#include "app/screens/root_screens.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

// The native screens' entry ("native-root"): the sign-in screen, the lock screen or the
// native workspace as the store's state calls for, under the privacy shield while the
// application is not active. A screen chosen anew starts with fresh state.
class RootView : public platform::GroupOverlay {
 public:
  RootView(std::shared_ptr<store::WorkspaceStore> store, std::function<void()> manageAccount,
           ScreenEnvironment environment);
  ~RootView() override;

  RootModel& model() { return model_; }
  Gtk::Widget* screen() { return screen_.get(); }

 private:
  void refresh();

  std::shared_ptr<store::WorkspaceStore> store_;
  std::function<void()> manageAccount_;
  ScreenEnvironment environment_;
  RootModel model_;
  Gtk::Box holder_;
  std::unique_ptr<Gtk::Widget> screen_;
  std::optional<RootScreen> shown_;
  Gtk::Box shield_;
  // Where the keyboard was in the screen when the shield came: it goes back there, the caret
  // and selection of a field as they were, when the shield goes.
  platform::KeyboardSpot shieldedFocus_;
  IdleRefresh redraw_{[this] { refresh(); }};
  core::Subscription revision_;
};

// The lock screen ("lock-screen").
class LockView : public Gtk::Box {
 public:
  explicit LockView(std::shared_ptr<store::WorkspaceStore> store);
  ~LockView() override;

 private:
  void refresh();

  LockModel model_;
  platform::AlertLabel* message_ = nullptr;
  IdleRefresh redraw_{[this] { refresh(); }};
  core::Subscription revision_;
};

}  // namespace quorvel::app
