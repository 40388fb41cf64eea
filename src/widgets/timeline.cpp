/*
 * Implements the widget timeline providers and the rules SummaryEntry uses for counts and links.
 * WorkspaceProvider gives a single entry that never reloads. SummaryProvider runs summaryTimeline
 * as a coroutine that loads the connection and fetches on a worker, falling back to an empty entry
 * and a retry reload on any failure. SummaryEntry::count is where expiry and preview take effect
 * for every view.
 */
#include "widgets/timeline.h"

#include <exception>

#include "core/worker.h"

namespace quorvel::widgets {
namespace {

// Preview figures indexed by SummaryKind ordinal: deadlines, at index 1, shows 2.
constexpr std::array<std::int64_t, 7> samples = {3, 2, 7, 4, 12, 3, 8};

core::Task<Timeline> oneEntry(WidgetEntry entry, ReloadPolicy policy) {
  Timeline timeline;
  timeline.entries.push_back(std::move(entry));
  timeline.policy = policy;
  co_return timeline;
}

// One empty entry with a reload at now plus failureRetry.
Timeline failed(SummaryEntry empty, const core::Clock& clock) {
  Timeline timeline;
  timeline.entries.push_back(std::move(empty));
  timeline.policy = ReloadPolicy::atDate(currentTime(clock) + failureRetry);
  return timeline;
}

// Two connections count as the same when both token and firm id match.
bool sameConnection(const store::WidgetConnection& a, const store::WidgetConnection& b) {
  return a.token == b.token && a.firmId == b.firmId;
}

core::Task<Timeline> summaryTimeline(std::shared_ptr<const SummaryProvider::Sources> sources,
                                     const core::Clock* clock) {
  // Taken before any waiting, so the counts entry is dated at the start of the load.
  const auto empty = SummaryEntry::empty(currentTime(*clock));
  auto load = [sources] { return sources->loadConnection(); };
  std::optional<store::WidgetConnection> first;
  try {
    first = co_await core::onWorker(load);
  } catch (const std::exception&) {
    first.reset();
  }
  // No connection, or loading threw: empty entry and retry.
  if (!first) co_return failed(empty, *clock);

  std::optional<Timeline> result;
  try {
    auto fetch = [sources, connection = *first] { return sources->fetchSummary(connection); };
    auto summary = co_await core::onWorker(std::move(fetch));
    // An unparseable expiry leaves result empty, which ends in the failure timeline.
    auto expiry = parseSummaryDate(summary.expiresAt);
    if (expiry) {
      auto reread = [sources] { return sources->loadConnection(); };
      auto second = co_await core::onWorker(std::move(reread));
      // Counts fetched for a connection revoked, replaced or moved to another firm meanwhile are
      // never shown.
      if (second && sameConnection(*first, *second)) {
        Timeline timeline;
        // Two entries: the counts now, then at expiry an entry with no counts and an expiry in the
        // distant past. Every counter therefore locks when the data expires, and the provider
        // reloads at that same moment.
        timeline.entries.push_back(SummaryEntry{.date = empty.date,
                                                .counts = std::move(summary.counts),
                                                .expiry = *expiry,
                                                .firmId = first->firmId,
                                                .preview = false});
        timeline.entries.push_back(SummaryEntry{.date = *expiry,
                                                .counts = {},
                                                .expiry = distantPast,
                                                .firmId = first->firmId,
                                                .preview = false});
        timeline.policy = ReloadPolicy::atDate(*expiry);
        result = std::move(timeline);
      }
    }
  } catch (const std::exception&) {
    result.reset();
  }
  // A failed fetch, a bad expiry or a changed connection all end here.
  if (!result) co_return failed(empty, *clock);
  co_return std::move(*result);
}

}  // namespace

Timestamp currentTime(const core::Clock& clock) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now());
}

SummaryEntry SummaryEntry::empty(Timestamp now) {
  return {
      .date = now, .counts = {}, .expiry = distantPast, .firmId = std::nullopt, .preview = false};
}

// A preview returns samples regardless of expiry. Otherwise expiry must be strictly after now, and
// the first item whose kind equals the raw value and whose count is non-negative wins. A negative
// count is skipped, so a later duplicate can still be used.
std::optional<std::int64_t> SummaryEntry::count(SummaryKind kind, Timestamp now) const {
  if (preview) return previewSample(kind);
  if (!(expiry > now)) return std::nullopt;
  for (const auto& item : counts) {
    if (item.kind == rawValue(kind) && item.count >= 0) return item.count;
  }
  return std::nullopt;
}

std::string SummaryEntry::link(SummaryKind kind) const {
  if (!firmId) return "quorvel://open/" + std::string(linkName(kind));
  return "quorvel://widget/" + firmId->lower() + "/" + std::string(linkName(kind));
}

std::int64_t previewSample(SummaryKind kind) {
  return samples[static_cast<std::size_t>(kind)];
}

Timestamp entryDate(const WidgetEntry& entry) {
  // Every alternative of the entry variant has a date member.
  return std::visit([](const auto& e) { return e.date; }, entry);
}

WidgetEntry WorkspaceProvider::placeholder() const {
  return WorkspaceEntry{currentTime(clock_)};
}

// The snapshot is the same as the placeholder; the context is ignored.
WidgetEntry WorkspaceProvider::snapshot(const TimelineContext&) const {
  return WorkspaceEntry{currentTime(clock_)};
}

core::Task<Timeline> WorkspaceProvider::timeline(TimelineContext) const {
  return oneEntry(WorkspaceEntry{currentTime(clock_)}, ReloadPolicy::never());
}

WidgetEntry SummaryProvider::placeholder() const {
  return SummaryEntry::empty(currentTime(clock_));
}

// A gallery preview gets an empty entry flagged as preview, so count() returns the sample figures.
WidgetEntry SummaryProvider::snapshot(const TimelineContext& context) const {
  auto entry = SummaryEntry::empty(currentTime(clock_));
  entry.preview = context.isPreview;
  return entry;
}

core::Task<Timeline> SummaryProvider::timeline(TimelineContext) const {
  return summaryTimeline(sources_, &clock_);
}

}  // namespace quorvel::widgets
