#pragma once

// Lazily started coroutine tasks.
//
// A `Task<T>` does nothing until it is awaited (or handed to `detach` / `spawn`). Awaiting
// transfers control into the task and, when it ends, back to the awaiter (symmetric transfer).
// The transfers run from a loop on the current thread rather than as nested resume() calls:
// g++ turns a returned coroutine handle into a real tail call only when optimising without
// sanitizers, and a loop awaiting many tasks that finish at once would otherwise grow the stack
// without bound. The result (or the exception) is moved out to the awaiter; a task can be
// awaited once. Destroying a task destroys its frame and every frame it is awaiting, wherever
// they are suspended: the awaitables in this library cancel their pending resumption then.
//
// Coroutine parameters are taken by value: a reference parameter would dangle as soon as the
// caller's full expression ends, which for a lazy task is before it runs.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quorvel::core {

template <typename T = void>
class Task;

// Receives exceptions that escape a detached task or a job run by an executor, so that they are
// never lost silently and never unwind through GLib. The default handler drops them (the
// program writes no log). Returns the previous handler; an empty handler restores the default.
using UnhandledErrorHandler = std::function<void(std::exception_ptr)>;
UnhandledErrorHandler setUnhandledErrorHandler(UnhandledErrorHandler handler);
void reportUnhandledError(std::exception_ptr error) noexcept;

namespace detail {

// Resumes `coroutine` now, on this thread, and runs every transfer it leads to before returning.
// Anything that resumes a suspended coroutine from plain code (executor jobs, `detach`) uses this.
void resumeNow(std::coroutine_handle<> coroutine);

// Called while a coroutine suspends: `next` runs as soon as the suspending coroutine has left
// the stack (from the loop of the innermost `resumeNow` on this thread, or a new one).
void continueWith(std::coroutine_handle<> next);

class PromiseBase {
 public:
  std::suspend_always initial_suspend() const noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> done) const noexcept {
      if (auto next = done.promise().continuation_) continueWith(next);
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() const noexcept { return {}; }

  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  void setContinuation(std::coroutine_handle<> awaiting) noexcept { continuation_ = awaiting; }

 protected:
  void rethrowIfFailed() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::coroutine_handle<> continuation_;
  std::exception_ptr error_;
};

template <typename T>
class TaskPromise final : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  void return_value(T value) { value_.emplace(std::move(value)); }
  T takeResult() {
    rethrowIfFailed();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskPromise<void> final : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void takeResult() const { rethrowIfFailed(); }
};

struct TaskAccess;

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  // False for a default-constructed or moved-from task.
  bool valid() const noexcept { return static_cast<bool>(handle_); }

  class Awaiter {
   public:
    explicit Awaiter(Handle handle) noexcept : handle_(handle) {}
    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    void await_suspend(std::coroutine_handle<> awaiting) const noexcept {
      handle_.promise().setContinuation(awaiting);
      continueWith(handle_);
    }
    T await_resume() const {
      if (!handle_) throw std::logic_error("awaited an empty task");
      return handle_.promise().takeResult();
    }

   private:
    Handle handle_;
  };

  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }
  Awaiter operator co_await() & noexcept { return Awaiter{handle_}; }

 private:
  friend class detail::TaskPromise<T>;
  friend struct detail::TaskAccess;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  void reset() noexcept {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  Handle handle_;
};

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>{Task<T>::Handle::from_promise(*this)};
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>{Task<void>::Handle::from_promise(*this)};
}

// Owns a detached task; frees itself (and so the task) when the task ends.
struct DetachedRun {
  struct promise_type {
    DetachedRun get_return_object() noexcept {
      return DetachedRun{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { reportUnhandledError(std::current_exception()); }
  };
  std::coroutine_handle<promise_type> handle;
};

inline DetachedRun runDetached(Task<void> task) {
  co_await std::move(task);
}

// Lets library code start a task that someone else keeps owning. A started task stays
// suspended at its end until its owner destroys it.
struct TaskAccess {
  template <typename T>
  static void start(Task<T>& task) {
    if (task.handle_ && !task.handle_.done()) resumeNow(task.handle_);
  }
  template <typename T>
  static bool done(const Task<T>& task) {
    return !task.handle_ || task.handle_.done();
  }
};

}  // namespace detail

// Starts `task` now, on the calling thread: it runs until its first suspension before `detach`
// returns. Nobody awaits the result; an exception that escapes goes to the unhandled-error
// handler. The frames are freed when the task ends.
inline void detach(Task<void> task) {
  detail::resumeNow(detail::runDetached(std::move(task)).handle);
}

}  // namespace quorvel::core
