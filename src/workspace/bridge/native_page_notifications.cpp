/*
 * Forwards each of the page's notification requests to the application's notification owner and
 * awaits the owner's task before finishing. Authorization goes through the owner's center; the
 * other requests go to the owner itself.
 */
#include "workspace/bridge/native_page_notifications.h"

#include <utility>

namespace quorvel::workspace {

core::Task<void> NativePageNotifications::requestAuthorization() {
  // What the person decided is read afterwards through the permission state.
  auto asking = owner_.center()->requestAuthorization();
  co_await std::move(asking);
}

core::Task<std::string> NativePageNotifications::permissionState() {
  auto reading = owner_.permissionState();
  co_return co_await std::move(reading);
}

core::Task<void> NativePageNotifications::notify(std::string id, std::string kind,
                                                 std::optional<core::Timestamp> at) {
  auto notifying = owner_.notify(std::move(id), std::move(kind), at);
  co_await std::move(notifying);
}

// Each reminder becomes one of the owner's deadline items, in the same order, with its id moved
// over unchanged and its time used as the date.
core::Task<void> NativePageNotifications::syncDeadlines(std::vector<DeadlineReminder> reminders) {
  std::vector<NativeWorkspaceNotifications::DeadlineItem> items;
  items.reserve(reminders.size());
  for (auto& reminder : reminders) {
    NativeWorkspaceNotifications::DeadlineItem item;
    item.id = std::move(reminder.id);
    item.date = reminder.at;
    items.push_back(std::move(item));
  }
  auto syncing = owner_.syncDeadlines(std::move(items));
  co_await std::move(syncing);
}

}  // namespace quorvel::workspace
