/*
 * For a window without notifications, every request finishes at once with no effect, and the
 * permission always reads "denied". The page is therefore told that notices are refused.
 */
#include "workspace/bridge/page_notifications.h"

namespace quorvel::workspace {

core::Task<void> NoPageNotifications::requestAuthorization() {
  co_return;
}

core::Task<std::string> NoPageNotifications::permissionState() {
  co_return std::string("denied");
}

core::Task<void> NoPageNotifications::notify(std::string, std::string,
                                             std::optional<core::Timestamp>) {
  co_return;
}

core::Task<void> NoPageNotifications::syncDeadlines(std::vector<DeadlineReminder>) {
  co_return;
}

}  // namespace quorvel::workspace
