#include "core/async/async_mutex.h"

#include <algorithm>

#include "core/executor.h"
#include "core/task.h"

namespace quorvel::core {

void AsyncMutex::State::release(const std::shared_ptr<State>& state) {
  if (state->queue.empty()) {
    state->locked = false;
    return;
  }
  // The lock passes straight to the next waiter; it stays taken in between.
  auto next = std::move(state->queue.front());
  state->queue.pop_front();
  next->granted = true;
  core::mainExecutor()->post([next] {
    if (next->cancelled) return;
    next->resumed = true;
    core::detail::resumeNow(next->handle);
  });
}

bool AsyncMutex::Awaiter::await_ready() noexcept {
  if (state_->locked) return false;
  state_->locked = true;
  return true;
}

void AsyncMutex::Awaiter::await_suspend(std::coroutine_handle<> awaiting) {
  waiter_ = std::make_shared<Waiter>();
  waiter_->handle = awaiting;
  state_->queue.push_back(waiter_);
}

AsyncMutex::Awaiter::~Awaiter() {
  if (!waiter_ || waiter_->resumed) return;
  // The awaiting coroutine is being destroyed while it waits.
  waiter_->cancelled = true;
  if (waiter_->granted) {
    State::release(state_);
  } else {
    auto& queue = state_->queue;
    queue.erase(std::remove(queue.begin(), queue.end(), waiter_), queue.end());
  }
}

}  // namespace quorvel::core
