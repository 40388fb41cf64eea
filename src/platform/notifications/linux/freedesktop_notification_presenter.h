#pragma once

// Notifications shown by the desktop's notification server (org.freedesktop.Notifications on
// the session bus), talked to directly so that the application knows each notification's id,
// its clicks (the "default" action) and when it goes away. The activation token a server sends
// just before a click is current (platform/notifications/activation_token.h) while the click is
// delivered.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/notifications/notification_presenter.h"
#include "platform/notifications/scheduled_notification_center.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace quorvel::core {
class BuildSettings;
}

namespace quorvel::platform {

class FreedesktopNotificationPresenter final
    : public NotificationPresenter,
      public std::enable_shared_from_this<FreedesktopNotificationPresenter> {
  struct Private {};

 public:
  // `appName` is shown by the desktop; `desktopEntry` names the application's desktop file
  // (its identifier), which also gives the notifications their icon.
  static std::shared_ptr<FreedesktopNotificationPresenter> create(std::string appName,
                                                                  std::string desktopEntry);

  FreedesktopNotificationPresenter(Private, std::string appName, std::string desktopEntry);
  ~FreedesktopNotificationPresenter() override;
  FreedesktopNotificationPresenter(const FreedesktopNotificationPresenter&) = delete;
  FreedesktopNotificationPresenter& operator=(const FreedesktopNotificationPresenter&) = delete;

  core::Task<Id> show(NotificationContent content, std::optional<Id> replaces) override;
  void close(Id id) override;
  void setHandlers(std::function<void(Id)> clicked, std::function<void(Id)> closed) override;

 private:
  struct ConnectionUnref {
    void operator()(GDBusConnection* connection) const;
  };
  struct CancellableUnref {
    void operator()(GCancellable* cancellable) const;
  };

  core::Task<GDBusConnection*> connection();
  void subscribe();
  void signalled(const char* name, void* parameters);

  std::string appName_;
  std::string desktopEntry_;
  std::unique_ptr<GDBusConnection, ConnectionUnref> connection_;
  std::unique_ptr<GCancellable, CancellableUnref> cancellable_;
  unsigned int actionSubscription_ = 0;
  unsigned int closedSubscription_ = 0;
  unsigned int tokenSubscription_ = 0;
  // The last activation token the server sent, and the notification it came for.
  std::optional<std::pair<Id, std::string>> activation_;
  std::function<void(Id)> clicked_;
  std::function<void(Id)> closed_;
};

// The application's notification center: the desktop's notification server, with the
// schedule and the person's decision kept in the default state file. The application's
// identifier comes from the build settings.
std::shared_ptr<ScheduledNotificationCenter> makeDesktopNotificationCenter(
    const core::BuildSettings& settings, NotificationPermissionPrompt prompt);

}  // namespace quorvel::platform
