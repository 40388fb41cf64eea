#pragma once

// In-memory notification center for tests: the same replacement rules as the desktop's, a
// scripted authorization, adds that can be held back and released in order, and clicks on
// demand. Every asynchronous answer comes on a later turn of the main executor, as the real
// center's do, so that tests can interleave other work with it.

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications/notification_center.h"

namespace quorvel::platform {

class MemoryNotificationCenter final : public NotificationCenter {
 public:
  // What `requestAuthorization` does when asked.
  enum class Answer { allow, refuse, fail };

  core::Task<NotificationAuthorization> authorizationStatus() override;
  core::Task<bool> requestAuthorization() override;
  core::Task<void> add(NotificationRequest request) override;
  core::Task<std::vector<NotificationRequest>> pendingRequests() override;
  core::Task<std::vector<DeliveredNotification>> deliveredNotifications() override;
  void removePendingRequests(const std::vector<std::string>& identifiers) override;
  void removeAllPendingRequests() override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void removeAllDeliveredNotifications() override;
  void setResponseHandler(ResponseHandler handler) override;

  void setAuthorization(NotificationAuthorization status) { authorization_ = status; }
  // Allowing sets the status to authorized, refusing to denied; failing throws.
  void setAnswer(Answer answer) { answer_ = answer; }
  std::size_t authorizationRequests() const { return authorizationRequests_; }

  // While held, adds wait; `releaseAdds` applies the waiting ones in the order they were made
  // and lets their callers go on.
  void holdAdds(bool hold) { holdAdds_ = hold; }
  void releaseAdds();
  std::size_t heldAdds() const;
  // Adds throw NotificationError without changing anything.
  void failAdds(bool fail) { failAdds_ = fail; }

  // The current lists, in the order the requests were added.
  const std::vector<NotificationRequest>& pending() const { return pending_; }
  const std::vector<DeliveredNotification>& delivered() const { return delivered_; }
  // Puts a request straight into the lists, as if added earlier (no trigger: delivered).
  void put(const NotificationRequest& request);

  // The person clicks a notification carrying `userInfo`.
  void click(const nlohmann::json& userInfo);

 private:
  struct HeldAdd {
    NotificationRequest request;
    std::coroutine_handle<> waiting;
  };
  class HeldAwaiter;

  void apply(const NotificationRequest& request);

  NotificationAuthorization authorization_ = NotificationAuthorization::notDetermined;
  Answer answer_ = Answer::allow;
  std::size_t authorizationRequests_ = 0;
  bool holdAdds_ = false;
  bool failAdds_ = false;
  std::deque<std::shared_ptr<HeldAdd>> held_;
  std::vector<NotificationRequest> pending_;
  std::vector<DeliveredNotification> delivered_;
  ResponseHandler handler_;
};

}  // namespace quorvel::platform
