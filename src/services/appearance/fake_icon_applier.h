#pragma once

// A scripted icon service for tests: records each application, can fail, and can hold an
// application until the test lets it end.

#include <coroutine>
#include <vector>

#include "core/executor.h"
#include "services/appearance/workspace_icon_preset.h"

namespace quorvel::services {

class FakeIconApplier final : public WorkspaceIconApplying {
 public:
  std::vector<WorkspaceIconPreset> applied;  // every application asked for, failed ones too
  bool fail = false;
  bool hold = false;

  core::Task<void> apply(WorkspaceIconPreset preset) override {
    applied.push_back(preset);
    if (hold) co_await Held{this};
    if (fail) throw IconError(IconError::Kind::assetMissing);
  }

  bool holding() const { return static_cast<bool>(waiting_); }
  // Lets the held application end (on the main executor's next turn).
  void release() {
    hold = false;
    if (auto waiting = std::exchange(waiting_, {})) {
      core::mainExecutor()->post([waiting] { core::detail::resumeNow(waiting); });
    }
  }

 private:
  struct Held {
    FakeIconApplier* owner;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { owner->waiting_ = handle; }
    void await_resume() const noexcept {}
  };
  std::coroutine_handle<> waiting_;
};

}  // namespace quorvel::services
