#pragma once

// The native screens' models await store calls and show what failed instead of raising it: the
// call's value or the failure it raised, and the text that failure shows.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/task.h"

namespace quorvel::app {

// The failure's own message, or a general text when it has none.
std::string describeFailure(std::exception_ptr error);

template <typename T>
struct Attempt {
  std::optional<T> value;
  std::exception_ptr failure;  // set when there is no value
};

// Awaits `task`; raises nothing.
template <typename T>
core::Task<Attempt<T>> attempt(core::Task<T> task) {
  Attempt<T> outcome;
  try {
    outcome.value = co_await std::move(task);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

// Awaits `task` and says whether it completed; raises nothing.
inline core::Task<bool> completed(core::Task<void> task) {
  bool done = false;
  try {
    co_await std::move(task);
    done = true;
  } catch (...) {
  }
  co_return done;
}

}  // namespace quorvel::app
