#pragma once

// Blocking work off the main thread:
//
//   auto transfer = [request] { return send(request); };
//   auto body = co_await onWorker(std::move(transfer));
//
// `fn` runs on a small pool of worker threads; the awaiting coroutine then resumes on the main
// executor (the one installed when it suspended) with fn's result, or with fn's exception
// rethrown. Give `fn` copies of what it needs: it must not touch main-thread state. If the
// awaiting coroutine is destroyed meanwhile, fn still runs to its end and its result is dropped.
//
// Build the callable in a statement of its own, as above. g++ 12 destroys twice the members of
// an aggregate or lambda temporary created inside a co_await expression (here: the captures),
// which is a double free as soon as a capture owns memory. The same holds for any awaited call:
// `co_await send(Request{...})` with a braced aggregate argument has the same fault.
// Likewise, a coroutine with a `co_await` inside a `switch` condition is never resumed by g++ 12:
// await into a variable first, then switch on it.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/executor.h"
#include "core/task.h"

namespace quorvel::core {

namespace detail {

// Queues `job` for the worker pool. The pool grows to a few threads while all are busy and
// stops (finishing running jobs, dropping queued ones) when the process exits.
void submitToWorkers(std::function<void()> job);

template <typename R>
struct WorkerState {
  std::optional<R> value;
  std::exception_ptr error;
  std::coroutine_handle<> awaiting;
  bool abandoned = false;  // read and written on the main thread only
};

template <>
struct WorkerState<void> {
  std::exception_ptr error;
  std::coroutine_handle<> awaiting;
  bool abandoned = false;
};

}  // namespace detail

template <typename F>
class [[nodiscard]] WorkerAwaiter {
 public:
  using Result = std::remove_cvref_t<std::invoke_result_t<F&>>;

  explicit WorkerAwaiter(F fn) : fn_(std::move(fn)) {}
  WorkerAwaiter(const WorkerAwaiter&) = delete;
  WorkerAwaiter& operator=(const WorkerAwaiter&) = delete;
  ~WorkerAwaiter() {
    if (state_) state_->abandoned = true;
  }

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> awaiting) {
    state_ = std::make_shared<detail::WorkerState<Result>>();
    state_->awaiting = awaiting;
    // std::function needs a copyable target; fn may be move-only.
    auto fn = std::make_shared<F>(std::move(fn_));
    // Nothing here is touched after the job is queued: it may finish and resume us at once.
    detail::submitToWorkers([state = state_, executor = mainExecutor(), fn = std::move(fn)] {
      try {
        if constexpr (std::is_void_v<Result>) {
          (*fn)();
        } else {
          state->value.emplace((*fn)());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      executor->post([state] {
        if (!state->abandoned) detail::resumeNow(state->awaiting);
      });
    });
  }

  Result await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<Result>) return std::move(*state_->value);
  }

 private:
  F fn_;
  std::shared_ptr<detail::WorkerState<Result>> state_;
};

template <typename F>
WorkerAwaiter<std::decay_t<F>> onWorker(F fn) {
  return WorkerAwaiter<std::decay_t<F>>(std::move(fn));
}

}  // namespace quorvel::core
