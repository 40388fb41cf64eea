#pragma once

// The question whether Quorvel may show notifications, asked once in a modal GTK window.

#include <functional>

#include "platform/notifications/scheduled_notification_center.h"

namespace Gtk {
class Window;
}

namespace quorvel::platform {

// Asks over `parent` (the application's active window when `parent` is empty or answers null).
// "Permitir" answers true, "No permitir" false; closing the window answers none.
NotificationPermissionPrompt makeNotificationPermissionPrompt(
    std::function<Gtk::Window*()> parent = {});

}  // namespace quorvel::platform
