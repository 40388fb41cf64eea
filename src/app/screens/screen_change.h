#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "core/observable.h"

namespace quorvel::app {

// One notification for a whole view model: its view redraws from the model's state whenever
// anything in it changed.
class ScreenChange {
 public:
  core::Subscription subscribe(std::function<void()> observer) {
    return revision_.subscribe(
        [observer = std::move(observer)](const std::uint64_t&) { observer(); });
  }
  void announce() { revision_ = revision_.get() + 1; }

 private:
  core::Published<std::uint64_t> revision_{0};
};

}  // namespace quorvel::app
