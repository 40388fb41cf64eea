#include "app/gtk/quorvel_app.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <exception>
#include <string>

#include "app/gtk/app_shell_sheets.h"
#include "app/gtk/device_services.h"
#include "app/gtk/native_screens_sheet.h"
#include "app/gtk/workspace_environment.h"
#include "platform/device_auth/gtk/owner_prompt_window.h"
#include "platform/notifications/activation_token.h"
#include "platform/notifications/gtk/notification_permission_dialog.h"
#include "platform/notifications/linux/freedesktop_notification_presenter.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "workspace/bridge/native_page_notifications.h"
#include "workspace/lock/device_owner_unlock.h"
#include "workspace/notifications/native_workspace_notifications.h"

namespace quorvel::app {

namespace {

// What the model asks of the window beyond itself: the notifications of the process-wide
// owner. The widgets' connection is the model's own.
class AppWorkspaceHooks final : public workspace::WorkspaceHooks {
 public:
  void removeAllNotifications() override {
    workspace::NativeWorkspaceNotifications::shared().removeAllNotifications();
  }
};

// Brings the window forward with the activation token the desktop gave for the user's action,
// as GTK does for the activations it receives itself: on Wayland the next present hands it to
// the compositor (without one the window is only marked); on X11 it is the startup id.
void presentWithToken(Gtk::Window& window, const std::string& token) {
  if (!token.empty()) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gobj()));
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else
#endif
    {
      gtk_window_set_startup_id(window.gobj(), token.c_str());
    }
  }
  window.present();
}

}  // namespace

Glib::RefPtr<QuorvelApp> QuorvelApp::create(const core::BuildSettings& settings) {
  return Glib::make_refptr_for_instance<QuorvelApp>(new QuorvelApp(settings));
}

QuorvelApp::QuorvelApp(const core::BuildSettings& settings)
    : Gtk::Application(settings.valueOr(core::setting::appIdentifier, ""),
                       Gio::Application::Flags::HANDLES_OPEN),
      settings_(settings) {}

QuorvelApp::~QuorvelApp() {
  // The notification owner outlives the application; its clicks no longer have a window.
  if (window_) workspace::NativeWorkspaceNotifications::shared().setOpenHandler(nullptr);
}

void QuorvelApp::on_startup() {
  Gtk::Application::on_startup();
  workspace::NativeWorkspaceNotifications::setSharedCenterFactory([this] {
    return platform::makeDesktopNotificationCenter(
        settings_, platform::makeNotificationPermissionPrompt(
                       [this]() -> Gtk::Window* { return window_.get(); }));
  });
  // Created now, so that a click on a notification that arrives before the window is kept.
  workspace::NativeWorkspaceNotifications::shared();
}

void QuorvelApp::on_activate() {
  ensureWindow().present();
}

void QuorvelApp::on_open(const type_vec_files& files, const Glib::ustring&) {
  auto& window = ensureWindow();
  for (const auto& file : files) window.model().openIncomingURL(file->get_uri());
  window.present();
}

void QuorvelApp::on_window_removed(Gtk::Window* window) {
  Gtk::Application::on_window_removed(window);
  // The application is its one window: closed by its button, Ctrl+W or the desktop, the
  // application ends as with Ctrl+Q, whatever else still holds it.
  if (window_ && window == window_.get()) quit();
}

WorkspaceWindow& QuorvelApp::ensureWindow() {
  if (window_) return *window_;
  const auto parent = [this]() -> Gtk::Window* { return window_.get(); };
  auto deviceOwner = platform::makeSystemDeviceOwnerAuthenticator(settings_, parent);
  store_ = store::makeWorkspaceStore(
      settings_, store::SecureSessionStorage(store::sharedSecuritySessionKeychain(), settings_),
      deviceOwner);

  auto environment = makeWorkspaceEnvironment(settings_);
  provideDeviceServices(settings_, this, environment.userDefaults);
  environment.authenticateDeviceOwner = workspace::deviceOwnerAuthentication(deviceOwner);
  environment.notifications = std::make_shared<workspace::NativePageNotifications>(
      workspace::NativeWorkspaceNotifications::shared());
  environment.hooks = std::make_shared<AppWorkspaceHooks>();
  auto sheets = makeShellSheets(settings_);
  addNativeScreens(sheets, settings_, store_, environment.externalOpener);
  window_ = std::make_unique<WorkspaceWindow>(std::move(environment), store_, std::move(sheets),
                                              &workspace::NativeWorkspaceNotifications::shared());
  add_window(*window_);

  auto& model = window_->model();
  workspace::NativeWorkspaceNotifications::shared().setOpenHandler([this, &model](const auto& url) {
    model.openIncomingURL(url.toString());
    // A click on a notification: the server's activation token lets the window come forward.
    presentWithToken(*window_, platform::currentActivationToken());
  });
  return *window_;
}

}  // namespace quorvel::app
