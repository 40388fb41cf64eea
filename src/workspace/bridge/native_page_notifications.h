#pragma once

// The page's notification requests carried out by the application's notification owner.

#include "workspace/bridge/page_notifications.h"
#include "workspace/notifications/native_workspace_notifications.h"

namespace quorvel::workspace {

class NativePageNotifications final : public PageNotifications {
 public:
  // `owner` outlives this object (the process-wide one lives as long as the process).
  explicit NativePageNotifications(NativeWorkspaceNotifications& owner) : owner_(owner) {}

  core::Task<void> requestAuthorization() override;
  core::Task<std::string> permissionState() override;
  core::Task<void> notify(std::string id, std::string kind,
                          std::optional<core::Timestamp> at) override;
  core::Task<void> syncDeadlines(std::vector<DeadlineReminder> reminders) override;

 private:
  NativeWorkspaceNotifications& owner_;
};

}  // namespace quorvel::workspace
