#pragma once

// Awaiting an engine call that completes through a callback:
//
//   auto listing = completionOf<std::optional<std::vector<WebCookie>>>(
//       std::nullopt, [store](auto done) { store->allCookies(std::move(done)); });
//   auto cookies = co_await listing;
//
// The awaiting coroutine resumes on the main executor with the callback's value, or with the
// fallback when the engine drops the callback without calling it. Destroying the suspended
// coroutine drops the resumption. Build the awaiter in a statement of its own (see worker.h on
// g++ 12 and temporaries inside co_await).

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/once_callback.h"
#include "core/executor.h"
#include "core/task.h"

namespace quorvel::core {

namespace detail {

template <typename T>
struct CallbackState {
  std::optional<T> value;
  std::coroutine_handle<> awaiting;
  bool abandoned = false;
};

}  // namespace detail

template <typename T, typename Start>
class [[nodiscard]] CallbackAwaiter {
 public:
  CallbackAwaiter(T fallback, Start start)
      : fallback_(std::move(fallback)), start_(std::move(start)) {}
  CallbackAwaiter(const CallbackAwaiter&) = delete;
  CallbackAwaiter& operator=(const CallbackAwaiter&) = delete;
  CallbackAwaiter(CallbackAwaiter&&) = default;
  ~CallbackAwaiter() {
    if (state_) state_->abandoned = true;
  }

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> awaiting) {
    auto state = std::make_shared<detail::CallbackState<T>>();
    state->awaiting = awaiting;
    state_ = state;
    auto executor = core::mainExecutor();
    OnceCallback<T> done(
        [state, executor](T value) {
          state->value.emplace(std::move(value));
          executor->post([state] {
            if (!state->abandoned) core::detail::resumeNow(state->awaiting);
          });
        },
        std::move(fallback_));
    try {
      start_(std::move(done));
    } catch (...) {
      // The coroutine resumes with the exception now; a late completion must not resume it.
      state->abandoned = true;
      throw;
    }
  }

  T await_resume() { return std::move(*state_->value); }

 private:
  T fallback_;
  Start start_;
  std::shared_ptr<detail::CallbackState<T>> state_;
};

template <typename T, typename Start>
CallbackAwaiter<T, Start> completionOf(T fallback, Start start) {
  return CallbackAwaiter<T, Start>(std::move(fallback), std::move(start));
}

}  // namespace quorvel::core
