#pragma once

// What the page's messages ask of the local notifications: the permission, one notice, and the
// deadline reminders. The process-wide notification owner implements it; the model only
// forwards what the page asked for once the message passed its checks.

#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/task.h"
#include "workspace/bridge/page_messages.h"

namespace quorvel::workspace {

class PageNotifications {
 public:
  virtual ~PageNotifications() = default;
  // Asks the user to allow notices (alert, sound and badge). Throws when the request fails.
  virtual core::Task<void> requestAuthorization() = 0;
  // "granted", "denied" or "default".
  virtual core::Task<std::string> permissionState() = 0;
  // Shows the notice now (no date) or schedules it for `at`.
  virtual core::Task<void> notify(std::string id, std::string kind,
                                  std::optional<core::Timestamp> at) = 0;
  // Replaces the pending deadline reminders by these, in this order.
  virtual core::Task<void> syncDeadlines(std::vector<DeadlineReminder> reminders) = 0;
};

// For a window without notifications: nothing is allowed and nothing is shown.
class NoPageNotifications final : public PageNotifications {
 public:
  core::Task<void> requestAuthorization() override;
  core::Task<std::string> permissionState() override;
  core::Task<void> notify(std::string id, std::string kind,
                          std::optional<core::Timestamp> at) override;
  core::Task<void> syncDeadlines(std::vector<DeadlineReminder> reminders) override;
};

}  // namespace quorvel::workspace
