#pragma once

// A task started at once whose result is awaited later, so that several can be in flight
// together:
//
//   core::StartedTask<int> a(fetchA());
//   core::StartedTask<int> b(fetchB());
//   int first = co_await a;   // then b
//
// The task runs detached up to its first wait when the StartedTask is made. The awaiting
// coroutine resumes on the main executor's next turn after the task ends. A task nobody awaits
// runs to its end all the same and its result is dropped; destroying the suspended awaiting
// coroutine drops the resumption. Main thread only.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/executor.h"
#include "core/task.h"

namespace quorvel::core {

template <typename T>
class StartedTask {
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiting;
  };

 public:
  explicit StartedTask(Task<T> task) : state_(std::make_shared<State>()) {
    detach(run(std::move(task), state_));
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      if (state_ && state_->waiting == mine_) state_->waiting = {};
    }
    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept {
      mine_ = awaiting;
      state_->waiting = awaiting;
    }
    T await_resume() {
      mine_ = {};
      if (state_->error) std::rethrow_exception(state_->error);
      return std::move(*state_->value);
    }

   private:
    std::shared_ptr<State> state_;
    std::coroutine_handle<> mine_;
  };

  Awaiter operator co_await() { return Awaiter{state_}; }

 private:
  static Task<void> run(Task<T> task, std::shared_ptr<State> state) {
    try {
      state->value.emplace(co_await std::move(task));
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done = true;
    mainExecutor()->post([state] {
      if (auto waiting = std::exchange(state->waiting, {})) detail::resumeNow(waiting);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace quorvel::core
