#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/build_settings.h"
#include "core/observable.h"
#include "core/task.h"

namespace quorvel::app {

// What a screen model shares with its view: one revision that moves whenever anything the view
// draws has changed (the model's own state or a store field it follows), and an alive token
// that the tasks it starts check before touching it again. Main thread only.
class ScreenModel {
 public:
  ScreenModel() = default;
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;
  virtual ~ScreenModel();

  core::Published<std::uint64_t> revision{0};

 protected:
  void changed() { revision = revision.get() + 1; }
  // Redraws whenever `field` notifies.
  template <typename Field>
  void follow(Field& field) {
    subscriptions_.push_back(field.subscribe([this](const auto&) { changed(); }));
  }
  // Starts a button's store call on the main executor's next turn. The call runs to its end even
  // when the screen goes away meanwhile; `after` runs then only while this model still lives.
  void startButtonTask(core::Task<void> call, std::function<void()> after = {});

  std::vector<core::Subscription> subscriptions_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The addresses the native screens open in the browser, from the build.
struct SiteLinks {
  std::string workspaceOrigin;  // "https://host[:port]"
  std::string makerSite;        // "https://host"
  std::string contactEmail;

  static SiteLinks fromBuildSettings(const core::BuildSettings& settings);

  std::string workspaceLogin() const { return workspaceOrigin + "/login"; }
  std::string workspaceRoot() const { return workspaceOrigin + "/"; }
  std::string help() const { return makerSite + "/ayuda"; }
  std::string privacy() const { return makerSite + "/legal/privacidad"; }
};

}  // namespace quorvel::app
