#include "core/task.h"

#include <deque>
#include <mutex>

namespace quorvel::core {

namespace {

std::mutex handlerMutex;
UnhandledErrorHandler& handlerSlot() {
  static UnhandledErrorHandler handler;
  return handler;
}

// The transfers waiting for the coroutine that runs now to suspend. Normally at most one; more
// only when a coroutine body resumes another coroutine directly, which then waits its turn.
struct TransferLoop {
  std::deque<std::coroutine_handle<>> pending;
};
thread_local TransferLoop* innermostLoop = nullptr;

}  // namespace

UnhandledErrorHandler setUnhandledErrorHandler(UnhandledErrorHandler handler) {
  std::lock_guard lock(handlerMutex);
  return std::exchange(handlerSlot(), std::move(handler));
}

void reportUnhandledError(std::exception_ptr error) noexcept {
  UnhandledErrorHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = handlerSlot();
  }
  if (!handler) return;
  try {
    handler(error);
  } catch (...) {
    // A failing handler must not take the failure path it reports on down with it.
  }
}

namespace detail {

void resumeNow(std::coroutine_handle<> coroutine) {
  TransferLoop loop;
  struct Restore {
    TransferLoop* outer;
    ~Restore() { innermostLoop = outer; }
  } restore{std::exchange(innermostLoop, &loop)};
  coroutine.resume();
  while (!loop.pending.empty()) {
    auto next = loop.pending.front();
    loop.pending.pop_front();
    next.resume();
  }
}

void continueWith(std::coroutine_handle<> next) {
  if (innermostLoop) {
    innermostLoop->pending.push_back(next);
  } else {
    // Resumed by code that did not go through resumeNow: start a loop here.
    resumeNow(next);
  }
}

}  // namespace detail

}  // namespace quorvel::core
