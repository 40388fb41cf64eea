#pragma once

// One widget on the desktop over time: asks its provider for a timeline, shows each entry when
// its date comes, and asks again when the reload policy says so or when told to reload.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "widgets/timeline.h"

namespace quorvel::widgets {

class TimelineRunner {
 public:
  using Show = std::function<void(const WidgetEntry&)>;

  // Everything runs on the main executor. `clock` must outlive the runner; `show` is called with
  // every entry that becomes current, never after the runner is gone.
  TimelineRunner(std::shared_ptr<const TimelineProvider> provider, TimelineContext context,
                 const core::Clock& clock, Show show);
  ~TimelineRunner();
  TimelineRunner(const TimelineRunner&) = delete;
  TimelineRunner& operator=(const TimelineRunner&) = delete;

  // Shows the placeholder and asks for the first timeline.
  void start();
  // Asks for a new timeline now; an answer still on its way for an earlier request is dropped.
  void reload();
  // Checks the entries and the policy against the wall clock again (timers follow monotonic
  // time, which stops while the machine sleeps).
  void refresh();

  const WidgetEntry& current() const;
  // When the next timeline will be asked for; none for "never" or while one is on its way.
  std::optional<Timestamp> nextReload() const;
  bool loading() const;

  struct State;  // shared with the runner's own tasks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::widgets
