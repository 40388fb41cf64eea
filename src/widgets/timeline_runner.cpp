/*
 * Drives one widget over time from a State that the runner owns and its tasks reach only through
 * weak pointers. request bumps a generation number and starts fetchTimeline. The answer reaches
 * apply only if that generation still matches. evaluate then picks the entry to show, calls show,
 * and arms one timer for the next entry date or reload date, whichever comes first. All of it runs
 * on the main executor, so the fields need no locking.
 */
#include "widgets/timeline_runner.h"

#include <algorithm>
#include <utility>

#include "core/executor.h"
#include "core/task.h"

namespace quorvel::widgets {

struct TimelineRunner::State : std::enable_shared_from_this<State> {
  std::shared_ptr<const TimelineProvider> provider;
  TimelineContext context;
  const core::Clock* clock = nullptr;
  Show show;

  // Incremented by each request; an answer tagged with an older value is dropped.
  std::uint64_t generation = 0;
  bool loading = false;
  std::vector<WidgetEntry> entries;
  ReloadPolicy policy = ReloadPolicy::never();
  // Index last passed to display; apply resets it so a new timeline's entry is shown even at the
  // same index.
  std::optional<std::size_t> shownIndex;
  WidgetEntry current;
  core::ScheduledWork timer;

  void request();
  void apply(Timeline timeline);
  void evaluate();
  void display(const WidgetEntry& entry) {
    current = entry;
    if (show) show(current);
  }
};

namespace {

core::Task<void> fetchTimeline(std::weak_ptr<TimelineRunner::State> weak, std::uint64_t generation);

}  // namespace

void TimelineRunner::State::request() {
  timer.cancel();
  ++generation;
  loading = true;
  core::detach(fetchTimeline(weak_from_this(), generation));
}

void TimelineRunner::State::apply(Timeline timeline) {
  loading = false;
  entries = std::move(timeline.entries);
  policy = timeline.policy;
  shownIndex.reset();
  evaluate();
}

void TimelineRunner::State::evaluate() {
  timer.cancel();
  // While a timeline is on its way, the old entry stays shown and no timer is armed; apply calls
  // back here once it lands.
  if (loading) return;
  const auto now = currentTime(*clock);
  // The latest entry whose date has come; the first one while none has.
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entryDate(entries[i]) <= now) index = i;
  }
  // Example: with entries at 10:00, 10:15 and 10:30 and now 10:20, index is 1; at 09:50 none has
  // come, so entry 0 is shown early.
  if (!index && !entries.empty()) index = 0;
  if (index && index != shownIndex) {
    shownIndex = index;
    display(entries[*index]);
  }
  if (policy.after && *policy.after <= now) {
    request();
    return;
  }
  // The timer fires at the earliest of the reload date and the future entry dates: with 10:30 left
  // and a reload at 10:45, it waits for 10:30.
  std::optional<Timestamp> next = policy.after;
  for (const auto& entry : entries) {
    const auto date = entryDate(entry);
    if (date > now && (!next || date < *next)) next = date;
  }
  if (!next) return;
  std::weak_ptr<State> weak = weak_from_this();
  timer = core::mainExecutor()->postAfter(*next - now, [weak] {
    if (auto state = weak.lock()) state->evaluate();
  });
}

namespace {

core::Task<void> fetchTimeline(std::weak_ptr<TimelineRunner::State> weak,
                               std::uint64_t generation) {
  std::shared_ptr<const TimelineProvider> provider;
  TimelineContext context;
  // Only copies are taken, so nothing keeps the state alive across the await and the runner may be
  // destroyed meanwhile.
  if (auto state = weak.lock()) {
    provider = state->provider;
    context = state->context;
  } else {
    co_return;
  }
  auto timeline = co_await provider->timeline(context);
  auto state = weak.lock();
  // Dropped when the runner is gone or a later request has superseded this one.
  if (!state || state->generation != generation) co_return;
  state->apply(std::move(timeline));
}

}  // namespace

TimelineRunner::TimelineRunner(std::shared_ptr<const TimelineProvider> provider,
                               TimelineContext context, const core::Clock& clock, Show show)
    : state_(std::make_shared<State>()) {
  state_->provider = std::move(provider);
  state_->context = context;
  state_->clock = &clock;
  state_->show = std::move(show);
  state_->current = state_->provider->placeholder();
}

TimelineRunner::~TimelineRunner() {
  state_->timer.cancel();
  // Clearing show stops display from calling out while a task still holds the state.
  state_->show = nullptr;
}

void TimelineRunner::start() {
  state_->display(state_->provider->placeholder());
  state_->request();
}

void TimelineRunner::reload() {
  state_->request();
}

void TimelineRunner::refresh() {
  state_->evaluate();
}

const WidgetEntry& TimelineRunner::current() const {
  return state_->current;
}

std::optional<Timestamp> TimelineRunner::nextReload() const {
  if (state_->loading) return std::nullopt;
  return state_->policy.after;
}

bool TimelineRunner::loading() const {
  return state_->loading;
}

}  // namespace quorvel::widgets
