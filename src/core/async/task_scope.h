#pragma once

#include <list>
#include <memory>

#include "core/task.h"

namespace quorvel::core {

// Owns the tasks an object starts, so that they end with it: destroying the scope destroys
// every task frame still waiting (their awaiters then drop the pending resumption). A task
// therefore may use its owner freely, since it never outlives it. Main thread only.
class TaskScope {
 public:
  TaskScope() = default;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope();

  // Starts `task` on the main executor's next turn (the caller goes on first). An exception
  // escaping it goes to the unhandled-error handler.
  void spawn(core::Task<void> task);

  // Tasks started and not yet ended, plus those waiting to start.
  std::size_t size();

 private:
  void prune();

  std::list<core::Task<void>> tasks_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel::core
