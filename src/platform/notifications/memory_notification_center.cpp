#include "platform/notifications/memory_notification_center.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/executor.h"
#include "core/timer.h"

namespace quorvel::platform {
namespace {

// Lets the caller's turn end first, as an answer from another process would.
core::SleepAwaiter nextTurn() {
  return core::sleepFor(std::chrono::nanoseconds{0});
}

template <typename Item>
void eraseIdentifiers(std::vector<Item>& items, const std::vector<std::string>& identifiers) {
  std::erase_if(items, [&](const Item& item) {
    return std::find(identifiers.begin(), identifiers.end(), item.identifier) != identifiers.end();
  });
}

}  // namespace

class MemoryNotificationCenter::HeldAwaiter {
 public:
  explicit HeldAwaiter(std::shared_ptr<HeldAdd> held) : held_(std::move(held)) {}
  HeldAwaiter(const HeldAwaiter&) = delete;
  HeldAwaiter& operator=(const HeldAwaiter&) = delete;
  // A caller that is destroyed while waiting is never resumed.
  ~HeldAwaiter() { held_->waiting = {}; }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) noexcept { held_->waiting = waiting; }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<HeldAdd> held_;
};

core::Task<NotificationAuthorization> MemoryNotificationCenter::authorizationStatus() {
  co_await nextTurn();
  co_return authorization_;
}

core::Task<bool> MemoryNotificationCenter::requestAuthorization() {
  ++authorizationRequests_;
  co_await nextTurn();
  switch (answer_) {
    case Answer::allow:
      authorization_ = NotificationAuthorization::authorized;
      co_return true;
    case Answer::refuse:
      authorization_ = NotificationAuthorization::denied;
      co_return false;
    case Answer::fail:
      break;
  }
  throw NotificationError("authorization request failed");
}

core::Task<void> MemoryNotificationCenter::add(NotificationRequest request) {
  co_await nextTurn();
  if (failAdds_) throw NotificationError("add failed");
  if (request.identifier.empty()) throw NotificationError("empty identifier");
  if (!holdAdds_) {
    apply(request);
    co_return;
  }
  auto held = std::make_shared<HeldAdd>();
  held->request = std::move(request);
  held_.push_back(held);
  HeldAwaiter release(std::move(held));
  co_await release;
}

void MemoryNotificationCenter::releaseAdds() {
  auto held = std::exchange(held_, {});
  for (const auto& add : held) {
    apply(add->request);
    core::mainExecutor()->post([add] {
      if (auto waiting = std::exchange(add->waiting, {})) core::detail::resumeNow(waiting);
    });
  }
}

std::size_t MemoryNotificationCenter::heldAdds() const {
  return held_.size();
}

core::Task<std::vector<NotificationRequest>> MemoryNotificationCenter::pendingRequests() {
  co_await nextTurn();
  co_return pending_;
}

core::Task<std::vector<DeliveredNotification>> MemoryNotificationCenter::deliveredNotifications() {
  co_await nextTurn();
  co_return delivered_;
}

void MemoryNotificationCenter::removePendingRequests(const std::vector<std::string>& identifiers) {
  eraseIdentifiers(pending_, identifiers);
}

void MemoryNotificationCenter::removeAllPendingRequests() {
  pending_.clear();
}

void MemoryNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  eraseIdentifiers(delivered_, identifiers);
}

void MemoryNotificationCenter::removeAllDeliveredNotifications() {
  delivered_.clear();
}

void MemoryNotificationCenter::setResponseHandler(ResponseHandler handler) {
  handler_ = std::move(handler);
}

void MemoryNotificationCenter::put(const NotificationRequest& request) {
  apply(request);
}

void MemoryNotificationCenter::click(const nlohmann::json& userInfo) {
  if (handler_) handler_(userInfo);
}

void MemoryNotificationCenter::apply(const NotificationRequest& request) {
  eraseIdentifiers(pending_, {request.identifier});
  if (request.timeInterval) {
    pending_.push_back(request);
    return;
  }
  const auto shown = std::find_if(delivered_.begin(), delivered_.end(), [&](const auto& item) {
    return item.identifier == request.identifier;
  });
  if (shown != delivered_.end()) {
    shown->content = request.content;
  } else {
    delivered_.push_back(DeliveredNotification{request.identifier, request.content});
  }
}

}  // namespace quorvel::platform
