#pragma once

// Starting coroutines from a test so that several can be in flight at once.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/task.h"

namespace quorvel::store::testing {

template <typename T>
struct Running {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <>
struct Running<void> {
  std::exception_ptr error;
  bool done = false;
};

template <typename T>
core::Task<void> captureInto(core::Task<T> task, std::shared_ptr<Running<T>> running) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      running->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    running->error = std::current_exception();
  }
  running->done = true;
}

// Runs `task` now up to its first wait; the result lands in the returned record.
template <typename T>
std::shared_ptr<Running<T>> start(core::Task<T> task) {
  auto running = std::make_shared<Running<T>>();
  core::detach(captureInto(std::move(task), running));
  return running;
}

}  // namespace quorvel::store::testing
