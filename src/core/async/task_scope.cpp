#include "core/async/task_scope.h"

#include <exception>
#include <utility>

#include "core/executor.h"

namespace quorvel::core {

namespace {

core::Task<void> reportingErrors(core::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    core::reportUnhandledError(std::current_exception());
  }
}

}  // namespace

TaskScope::~TaskScope() {
  // Moved out first: a frame's destructors may reach back into its owner.
  auto tasks = std::move(tasks_);
  tasks_.clear();
  tasks.clear();
}

void TaskScope::spawn(core::Task<void> task) {
  tasks_.push_back(reportingErrors(std::move(task)));
  auto it = std::prev(tasks_.end());
  std::weak_ptr<int> alive = alive_;
  core::mainExecutor()->post([this, alive, it] {
    if (alive.expired()) return;
    core::detail::TaskAccess::start(*it);
    prune();
  });
}

std::size_t TaskScope::size() {
  prune();
  return tasks_.size();
}

void TaskScope::prune() {
  // A task not yet started is not done: its start job still holds its position.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->valid() && core::detail::TaskAccess::done(*it)) {
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quorvel::core
