#include "core/async/serial_lane.h"

#include "core/executor.h"
#include "core/task.h"

namespace quorvel::core {

void SerialLane::pass() {
  while (!waiters_.empty()) {
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next->abandoned) continue;
    // The lane stays busy: it now belongs to `next`, which resumes on the next turn.
    std::weak_ptr<int> alive = alive_;
    core::mainExecutor()->post([this, alive, next] {
      if (alive.expired()) return;
      if (next->abandoned) {
        pass();
      } else {
        core::detail::resumeNow(next->awaiting);
      }
    });
    return;
  }
  busy_ = false;
}

}  // namespace quorvel::core
