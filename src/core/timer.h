#pragma once

// Waiting on the main executor: `co_await sleepFor(d)` and a repeating timer. Under a
// `ManualExecutor` both follow the fake clock.

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

#include "core/executor.h"
#include "core/task.h"

namespace quorvel::core {

// Resumes the awaiting coroutine on the main executor once `delay` has passed; `sleepFor(0)`
// lets the work already queued run first. Destroying the suspended coroutine cancels the wait.
class [[nodiscard]] SleepAwaiter {
 public:
  explicit SleepAwaiter(std::chrono::nanoseconds delay) : delay_(delay) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  ~SleepAwaiter() { work_.cancel(); }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    work_ = mainExecutor()->postAfter(delay_, [awaiting] { detail::resumeNow(awaiting); });
  }
  void await_resume() const noexcept {}

 private:
  std::chrono::nanoseconds delay_;
  ScheduledWork work_;
};

inline SleepAwaiter sleepFor(std::chrono::nanoseconds delay) {
  return SleepAwaiter{delay};
}

// Calls `tick` every `interval` on an executor (the main executor by default), the first time
// one interval after construction, until cancelled or destroyed. Each interval counts from the
// previous tick. The object may be cancelled or destroyed from inside `tick`.
class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  // Throws std::invalid_argument when `interval` is not positive.
  RepeatingTimer(std::chrono::nanoseconds interval, std::function<void()> tick,
                 std::shared_ptr<Executor> executor = mainExecutor());
  RepeatingTimer(RepeatingTimer&& other) noexcept = default;
  RepeatingTimer& operator=(RepeatingTimer&& other) noexcept;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer() { cancel(); }

  void cancel() noexcept;
  bool active() const noexcept;

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::core
