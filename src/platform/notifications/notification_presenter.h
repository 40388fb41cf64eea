#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/task.h"
#include "platform/notifications/notification_center.h"

namespace quorvel::platform {

// Shows notifications on the desktop now; knows nothing of schedules. Main thread only.
class NotificationPresenter {
 public:
  using Id = std::uint32_t;

  virtual ~NotificationPresenter() = default;

  // Shows `content`, in place of the shown notification `replaces` when given, and answers the
  // desktop's id for it. Throws NotificationError when the desktop cannot show it.
  virtual core::Task<Id> show(NotificationContent content, std::optional<Id> replaces) = 0;
  // Takes a shown notification away; an unknown id is ignored.
  virtual void close(Id id) = 0;
  // `clicked` when the person clicks a shown notification, `closed` when one goes away
  // (dismissed, expired or closed).
  virtual void setHandlers(std::function<void(Id)> clicked, std::function<void(Id)> closed) = 0;
};

}  // namespace quorvel::platform
