/*
 * Declares the sign-in view: a scrolled window owning its LoginModel, the entries and buttons
 * bound to it, and the idle refresh and model subscription that keep them in step. Pointer members
 * are managed children set in the constructor; the rest are owned members placed into the layout
 * there.
 */
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <memory>

#include "app/gtk/screens/screen_environment.h"
#include "app/gtk/screens/screen_widgets.h"
#include "app/screens/login_screen.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

// The sign-in screen ("login-screen"): the credentials step, or the code step while the store
// waits for a second factor.
class LoginView : public Gtk::ScrolledWindow {
 public:
  LoginView(std::shared_ptr<store::WorkspaceStore> store, const ScreenEnvironment& environment);
  ~LoginView() override;

  // Gives callers the model the view is bound to.
  LoginModel& model() { return model_; }

 private:
  void refresh();

  LoginModel model_;
  Gtk::Label* subtitle_ = nullptr;
  Gtk::Box* credentials_ = nullptr;
  Gtk::Box* codeStep_ = nullptr;
  Gtk::Entry email_;
  Gtk::PasswordEntry password_;
  Gtk::Entry code_;
  Gtk::Button signIn_;
  Gtk::Spinner progress_;
  Gtk::Button verify_;
  platform::AlertBox* error_ = nullptr;
  Gtk::Label* errorText_ = nullptr;
  // Runs refresh when scheduled by a model revision.
  IdleRefresh redraw_{[this] { refresh(); }};
  // Cancelled in the destructor before the widgets go.
  core::Subscription revision_;
};

}  // namespace quorvel::app
