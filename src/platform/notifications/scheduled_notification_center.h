#pragma once

// The desktop's notification center as the application needs it: the desktop only shows
// notifications now, so schedules, the pending and delivered lists and the person's decision
// are kept here. Pending requests and the decision live in a small state file, so that they
// survive a restart; a reminder that came due while the application was closed is shown as
// soon as the center is created.

#include <coroutine>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/executor.h"
#include "core/user_defaults.h"
#include "platform/notifications/notification_center.h"
#include "platform/notifications/notification_presenter.h"

namespace quorvel::platform {

// Asks the person whether the application may show notifications: true allows, false refuses,
// none when they closed the question without answering.
using NotificationPermissionPrompt = std::function<core::Task<std::optional<bool>>()>;

class ScheduledNotificationCenter final
    : public NotificationCenter,
      public std::enable_shared_from_this<ScheduledNotificationCenter> {
  struct Private {};

 public:
  // A schedule is checked against the calendar at least this often, so that a reminder due
  // while the machine slept is shown soon after it wakes.
  static constexpr std::chrono::seconds longestWait{60};
  // Requests further ahead are refused.
  static constexpr std::chrono::years longestInterval{10};

  // $XDG_STATE_HOME/quorvel/notifications.json, with ~/.local/state when XDG_STATE_HOME is
  // unset or not absolute.
  static std::filesystem::path defaultStatePath();

  // Without a prompt, the person is never asked and the remembered decision stands.
  static std::shared_ptr<ScheduledNotificationCenter> create(
      std::shared_ptr<NotificationPresenter> presenter, std::filesystem::path stateFile,
      NotificationPermissionPrompt prompt = {}, const core::Clock& clock = core::systemClock());

  ScheduledNotificationCenter(Private, std::shared_ptr<NotificationPresenter> presenter,
                              std::filesystem::path stateFile, NotificationPermissionPrompt prompt,
                              const core::Clock& clock);
  ~ScheduledNotificationCenter() override;
  ScheduledNotificationCenter(const ScheduledNotificationCenter&) = delete;
  ScheduledNotificationCenter& operator=(const ScheduledNotificationCenter&) = delete;

  core::Task<NotificationAuthorization> authorizationStatus() override;
  // Asks once: a remembered decision is answered without asking again.
  core::Task<bool> requestAuthorization() override;
  core::Task<void> add(NotificationRequest request) override;
  core::Task<std::vector<NotificationRequest>> pendingRequests() override;
  core::Task<std::vector<DeliveredNotification>> deliveredNotifications() override;
  void removePendingRequests(const std::vector<std::string>& identifiers) override;
  void removeAllPendingRequests() override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void removeAllDeliveredNotifications() override;
  void setResponseHandler(ResponseHandler handler) override;

 private:
  struct Pending {
    NotificationRequest request;
    core::Clock::WallTime fireAt;
  };
  struct Shown {
    std::string identifier;
    NotificationContent content;
    NotificationPresenter::Id id = 0;
  };
  // One notification on its way to the desktop. Shows go out one at a time, so that each knows
  // which shown notification it replaces.
  struct Showing {
    std::string identifier;
    NotificationContent content;
    bool withdrawn = false;
    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiting;
  };
  class ShowingAwaiter;

  void start();
  void load();
  void savePending();
  void arm();
  void fireDue();
  void enqueue(std::shared_ptr<Showing> showing);
  void withdraw(const std::function<bool(const std::string&)>& matches);
  void clicked(NotificationPresenter::Id id);
  void closed(NotificationPresenter::Id id);
  static core::Task<void> drain(std::weak_ptr<ScheduledNotificationCenter> self);
  static void finish(const std::shared_ptr<Showing>& showing);

  std::shared_ptr<NotificationPresenter> presenter_;
  core::FileUserDefaults state_;
  NotificationPermissionPrompt prompt_;
  const core::Clock& clock_;
  std::optional<bool> decision_;
  bool asking_ = false;
  std::vector<Pending> pending_;
  std::vector<Shown> delivered_;
  std::deque<std::shared_ptr<Showing>> queue_;
  std::shared_ptr<Showing> current_;
  bool draining_ = false;
  core::ScheduledWork timer_;
  ResponseHandler handler_;
};

}  // namespace quorvel::platform
