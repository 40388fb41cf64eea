#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "core/task.h"

namespace quorvel::core {

// A completion that runs at most once. Copies share it: the first call wins and later calls do
// nothing. When the last copy goes away without a call it runs with the fallback value, so that
// a page waiting for an answer, or a task waiting for the engine, is never left hanging.
// For use on the main thread.
template <typename T>
class OnceCallback {
 public:
  OnceCallback() = default;
  OnceCallback(std::function<void(T)> function, T fallback)
      : state_(std::make_shared<State>(std::move(function), std::move(fallback))) {}

  void operator()(T value) const {
    if (state_) state_->run(std::move(value));
  }

  // Whether it has run (a default-constructed callback never runs).
  bool done() const { return !state_ || state_->done; }

 private:
  struct State {
    State(std::function<void(T)> function, T fallback)
        : function(std::move(function)), fallback(std::move(fallback)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (done) return;
      try {
        run(std::move(fallback));
      } catch (...) {
        core::reportUnhandledError(std::current_exception());
      }
    }

    void run(T value) {
      if (done) return;
      done = true;
      // Released before the call returns: the function may hold what owns this callback.
      auto call = std::move(function);
      function = nullptr;
      if (call) call(std::move(value));
    }

    std::function<void(T)> function;
    T fallback;
    bool done = false;
  };

  std::shared_ptr<State> state_;
};

}  // namespace quorvel::core
