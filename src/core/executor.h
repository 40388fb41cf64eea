#pragma once

// Where main-thread work runs. Production installs a `GLibMainExecutor` (the GLib main context is
// the main thread); tests install a `ManualExecutor` so that they decide when queued work runs
// and when time passes, and can script interleavings step by step.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/clock.h"
#include "core/task.h"

typedef struct _GMainContext GMainContext;

namespace quorvel::core {

// Handle on work queued with `Executor::postAfter`. Copies share the work. Dropping the handle
// leaves the work queued; `cancel` removes it if it has not started (call it on the thread the
// work runs on, or accept that it may already be running).
class ScheduledWork {
 public:
  class Control {
   public:
    virtual ~Control() = default;
    virtual void cancel() noexcept = 0;
  };

  ScheduledWork() = default;
  explicit ScheduledWork(std::shared_ptr<Control> control) : control_(std::move(control)) {}

  void cancel() noexcept {
    if (control_) control_->cancel();
  }

 private:
  std::shared_ptr<Control> control_;
};

class Executor {
 public:
  using Job = std::function<void()>;

  virtual ~Executor() = default;
  // Queues `job` behind the work already queued; never runs it before returning. Thread-safe.
  virtual void post(Job job) = 0;
  // Runs `job` once `delay` has passed on the executor's monotonic time. Thread-safe.
  virtual ScheduledWork postAfter(std::chrono::nanoseconds delay, Job job) = 0;
};

// The executor of the main thread: what `setMainExecutor` installed, otherwise a
// `GLibMainExecutor` on the default main context.
std::shared_ptr<Executor> mainExecutor();
// Installs `executor` (null restores the default) and returns the one it replaces.
std::shared_ptr<Executor> setMainExecutor(std::shared_ptr<Executor> executor);

// Installs an executor as the main executor for a scope.
class ScopedMainExecutor {
 public:
  explicit ScopedMainExecutor(std::shared_ptr<Executor> executor)
      : previous_(setMainExecutor(std::move(executor))) {}
  ~ScopedMainExecutor() { setMainExecutor(std::move(previous_)); }
  ScopedMainExecutor(const ScopedMainExecutor&) = delete;
  ScopedMainExecutor& operator=(const ScopedMainExecutor&) = delete;

 private:
  std::shared_ptr<Executor> previous_;
};

// Starts `task` on the main executor's next turn (the caller goes on first). Like `detach`, nobody
// awaits it and an escaping exception goes to the unhandled-error handler.
inline void spawn(Task<void> task) {
  auto owned = std::make_shared<Task<void>>(std::move(task));
  mainExecutor()->post([owned] { detach(std::move(*owned)); });
}

// Runs work as sources on a GLib main context, at default priority, in the order posted. Timed
// work uses GLib's monotonic time with millisecond resolution. Exceptions escaping a job go to
// the unhandled-error handler rather than through GLib.
class GLibMainExecutor final : public Executor {
 public:
  // `context` is referenced; null means the default main context.
  explicit GLibMainExecutor(GMainContext* context = nullptr);

  void post(Job job) override;
  ScheduledWork postAfter(std::chrono::nanoseconds delay, Job job) override;

 private:
  struct ContextUnref {
    void operator()(GMainContext* context) const;
  };
  std::unique_ptr<GMainContext, ContextUnref> context_;
};

// Runs nothing on its own: work runs when the test calls `runUntilIdle`, `advance` or `runUntil`,
// on the test's thread. Timed work follows the fake clock's away time. Jobs run in the order
// posted; timed jobs in the order of their times (then of posting), each after the work that
// was queued before it became due. An exception from a job propagates to the caller.
class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>());
  ~ManualExecutor() override;
  ManualExecutor(const ManualExecutor&) = delete;
  ManualExecutor& operator=(const ManualExecutor&) = delete;

  void post(Job job) override;
  ScheduledWork postAfter(std::chrono::nanoseconds delay, Job job) override;

  const std::shared_ptr<FakeClock>& clock() const { return clock_; }

  // Runs queued work, the work it queues, and timed work that is due on the fake clock, until
  // there is none. Returns how many jobs ran.
  std::size_t runUntilIdle();
  // Moves the fake clock forward by `by`, stopping at each timed job's time on the way to run it
  // and everything it queues.
  void advance(std::chrono::nanoseconds by);
  // Runs work until `done` holds, waiting for work that other threads (workers) post. Waits at
  // most `limit` of real time in total so that a broken test fails instead of hanging (the
  // default leaves room for a sanitizer build on a busy machine); returns whether `done` held.
  // Does not move the fake clock.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds{60});
  // Starts `task` and runs work until it ends (see `runUntil`); returns its result or rethrows
  // its exception. Install this executor as the main executor first. When the task does not end
  // within `limit` it is destroyed and std::runtime_error is thrown.
  template <typename T>
  T runTask(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds{60});

  // Jobs waiting, queued or timed.
  std::size_t pendingCount() const;
  // Jobs queued to run now, not counting timed ones.
  std::size_t readyCount() const;

 private:
  struct Queues;
  class TimedControl;
  std::optional<Job> takeRunnable();

  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<Queues> queues_;
};

namespace detail {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Outcome<void> {
  std::exception_ptr error;
  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

template <typename T>
Task<void> captureOutcome(Task<T> task, Outcome<T>* outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
}

}  // namespace detail

template <typename T>
T ManualExecutor::runTask(Task<T> task, std::chrono::milliseconds limit) {
  detail::Outcome<T> outcome;
  Task<void> driver = detail::captureOutcome(std::move(task), &outcome);
  detail::TaskAccess::start(driver);
  if (!runUntil([&driver] { return detail::TaskAccess::done(driver); }, limit)) {
    throw std::runtime_error("the task did not finish");
  }
  return outcome.take();
}

}  // namespace quorvel::core
