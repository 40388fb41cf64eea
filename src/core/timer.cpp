#include "core/timer.h"

#include <stdexcept>
#include <utility>

namespace quorvel::core {

struct RepeatingTimer::State {
  std::shared_ptr<Executor> executor;
  std::chrono::nanoseconds interval;
  std::function<void()> tick;
  ScheduledWork next;
  bool cancelled = false;
};

RepeatingTimer::RepeatingTimer(std::chrono::nanoseconds interval, std::function<void()> tick,
                               std::shared_ptr<Executor> executor) {
  if (interval <= std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("a repeating timer needs a positive interval");
  }
  state_ = std::make_shared<State>(State{std::move(executor), interval, std::move(tick), {}});
  arm(state_);
}

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void RepeatingTimer::arm(const std::shared_ptr<State>& state) {
  // The queued job holds the state weakly: a destroyed timer leaves nothing to call.
  std::weak_ptr<State> weak = state;
  state->next = state->executor->postAfter(state->interval, [weak] {
    auto state = weak.lock();
    if (!state || state->cancelled) return;
    arm(state);
    state->tick();  // `state` keeps tick alive even if the timer is destroyed inside it
  });
}

void RepeatingTimer::cancel() noexcept {
  if (!state_) return;
  state_->cancelled = true;
  state_->next.cancel();
  state_.reset();
}

bool RepeatingTimer::active() const noexcept {
  return state_ && !state_->cancelled;
}

}  // namespace quorvel::core
