#pragma once

#include <coroutine>
#include <deque>
#include <memory>

namespace quorvel::core {

// Mutual exclusion between coroutines on the main thread, first come first served:
//
//   auto guard = co_await mutex.lock();
//
// A waiter resumes on the main executor. A waiting coroutine that is destroyed leaves the
// queue, and one destroyed after the lock was handed to it passes the lock on. Main thread only.
class AsyncMutex {
  struct Waiter {
    std::coroutine_handle<> handle;
    bool granted = false;
    bool resumed = false;
    bool cancelled = false;
  };
  struct State {
    bool locked = false;
    std::deque<std::shared_ptr<Waiter>> queue;
    static void release(const std::shared_ptr<State>& state);
  };

 public:
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() {
      if (auto state = std::move(state_)) State::release(state);
    }

   private:
    std::shared_ptr<State> state_;
  };

  class [[nodiscard]] Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter();

    bool await_ready() noexcept;
    void await_suspend(std::coroutine_handle<> awaiting);
    Guard await_resume() { return Guard(state_); }

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Waiter> waiter_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Awaiter lock() { return Awaiter(state_); }
  bool locked() const { return state_->locked; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::core
