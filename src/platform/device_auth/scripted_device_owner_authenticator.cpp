#include "platform/device_auth/scripted_device_owner_authenticator.h"

#include <algorithm>
#include <utility>

#include "core/executor.h"

namespace quorvel::platform {

struct ScriptedDeviceOwnerAuthenticator::Pending {
  std::coroutine_handle<> handle;
  std::optional<DeviceOwnerResult> result;
  bool gone = false;
};

class ScriptedDeviceOwnerAuthenticator::WaitAwaiter {
 public:
  explicit WaitAwaiter(std::shared_ptr<std::deque<std::shared_ptr<Pending>>> queue)
      : queue_(std::move(queue)), pending_(std::make_shared<Pending>()) {}
  WaitAwaiter(const WaitAwaiter&) = delete;
  WaitAwaiter& operator=(const WaitAwaiter&) = delete;
  ~WaitAwaiter() {
    pending_->gone = true;
    queue_->erase(std::remove(queue_->begin(), queue_->end(), pending_), queue_->end());
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    pending_->handle = awaiting;
    queue_->push_back(pending_);
  }
  DeviceOwnerResult await_resume() { return std::move(*pending_->result); }

 private:
  std::shared_ptr<std::deque<std::shared_ptr<Pending>>> queue_;
  std::shared_ptr<Pending> pending_;
};

ScriptedDeviceOwnerAuthenticator::ScriptedDeviceOwnerAuthenticator()
    : pending_(std::make_shared<std::deque<std::shared_ptr<Pending>>>()) {}

ScriptedDeviceOwnerAuthenticator::~ScriptedDeviceOwnerAuthenticator() = default;

core::Task<DeviceOwnerResult> ScriptedDeviceOwnerAuthenticator::evaluate(std::string reason,
                                                                         std::string cancelTitle) {
  requests_.push_back({std::move(reason), std::move(cancelTitle)});
  if (!scripted_.empty()) {
    DeviceOwnerResult result = std::move(scripted_.front());
    scripted_.pop_front();
    co_return result;
  }
  co_return co_await WaitAwaiter(pending_);
}

void ScriptedDeviceOwnerAuthenticator::script(DeviceOwnerResult result) {
  scripted_.push_back(std::move(result));
}

bool ScriptedDeviceOwnerAuthenticator::resolve(DeviceOwnerResult result) {
  if (pending_->empty()) return false;
  auto pending = std::move(pending_->front());
  pending_->pop_front();
  pending->result = std::move(result);
  core::mainExecutor()->post([pending] {
    if (!pending->gone) core::detail::resumeNow(pending->handle);
  });
  return true;
}

std::size_t ScriptedDeviceOwnerAuthenticator::waiting() const {
  return pending_->size();
}

}  // namespace quorvel::platform
