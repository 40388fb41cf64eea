#pragma once

// Runs a task of the application's own to its end from a test, turning the main loop meanwhile.

#include <gtest/gtest.h>

#include <utility>

#include "core/task.h"
#include "gui/gui_support.h"

namespace quorvel::testing {

// Waits until `task` has ended, also by an exception (the test checks what it left behind).
inline void runTask(core::Task<void> task) {
  bool done = false;
  core::detach([](core::Task<void> inner, bool* finished) -> core::Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
    }
    *finished = true;
  }(std::move(task), &done));
  ASSERT_TRUE(iterateUntil([&] { return done; }));
}

}  // namespace quorvel::testing
