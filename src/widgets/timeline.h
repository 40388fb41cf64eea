#pragma once

// Timeline entries and the two providers: what a widget shows over time and when it asks again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/date_time.h"
#include "core/task.h"
#include "core/uuid.h"
#include "store/widget_connection.h"
#include "widgets/device_widget_service.h"
#include "widgets/summary_kind.h"
#include "widgets/widget_family.h"

namespace quorvel::widgets {

using core::Timestamp;

// 1970-01-01 00:00:00 UTC: an expiry that has always passed.
inline constexpr Timestamp distantPast{};

Timestamp currentTime(const core::Clock& clock);

struct WorkspaceEntry {
  Timestamp date{};
  friend bool operator==(const WorkspaceEntry&, const WorkspaceEntry&) = default;
};

struct SummaryEntry {
  Timestamp date{};
  std::vector<DeviceWidgetSummary::Count> counts;  // as received, in server order
  Timestamp expiry = distantPast;                  // counts show only while this is ahead
  std::optional<core::Uuid> firmId;                // of the connection used, if any
  bool preview = false;                            // sample data for the gallery

  // The entry without data.
  static SummaryEntry empty(Timestamp now);

  // Preview: the kind's sample. Otherwise none once `expiry` is not after `now`, else the first
  // count of the kind (raw value compared exactly) that is not negative.
  std::optional<std::int64_t> count(SummaryKind kind, Timestamp now) const;
  // "quorvel://open/<link name>" without a firm, "quorvel://widget/<firm, lower case>/<link
  // name>" with one.
  std::string link(SummaryKind kind) const;

  friend bool operator==(const SummaryEntry&, const SummaryEntry&) = default;
};

// The gallery's sample counts.
std::int64_t previewSample(SummaryKind kind);

using WidgetEntry = std::variant<WorkspaceEntry, SummaryEntry>;
Timestamp entryDate(const WidgetEntry& entry);

// When to ask for the next timeline: never, or once a date has passed.
struct ReloadPolicy {
  std::optional<Timestamp> after;  // none: never

  static ReloadPolicy never() { return {}; }
  static ReloadPolicy atDate(Timestamp date) { return {date}; }
  friend bool operator==(const ReloadPolicy&, const ReloadPolicy&) = default;
};

struct Timeline {
  std::vector<WidgetEntry> entries;  // in date order
  ReloadPolicy policy;
};

struct TimelineContext {
  WidgetFamily family = WidgetFamily::systemSmall;
  bool isPreview = false;  // the gallery
};

// Retry delay after a failure or without a connection.
inline constexpr std::chrono::seconds failureRetry{900};

class TimelineProvider {
 public:
  virtual ~TimelineProvider() = default;
  virtual WidgetEntry placeholder() const = 0;
  virtual WidgetEntry snapshot(const TimelineContext& context) const = 0;
  // Runs on the main executor; blocking work goes to workers. Never throws.
  virtual core::Task<Timeline> timeline(TimelineContext context) const = 0;
};

// The quick actions: one entry now, never reloaded by itself.
class WorkspaceProvider final : public TimelineProvider {
 public:
  explicit WorkspaceProvider(const core::Clock& clock) : clock_(clock) {}
  WidgetEntry placeholder() const override;
  WidgetEntry snapshot(const TimelineContext& context) const override;
  core::Task<Timeline> timeline(TimelineContext context) const override;

 private:
  const core::Clock& clock_;
};

// The overview and the counters: the stored connection, the service's counts until the
// server's expiry, and the entry without data (retry after 900 s) on every failure.
class SummaryProvider final : public TimelineProvider {
 public:
  struct Sources {
    // Both block and run on worker threads.
    std::function<std::optional<store::WidgetConnection>()> loadConnection;
    std::function<DeviceWidgetSummary(const store::WidgetConnection&)> fetchSummary;
  };

  // `clock` must outlive the provider and every timeline it starts.
  SummaryProvider(std::shared_ptr<const Sources> sources, const core::Clock& clock)
      : sources_(std::move(sources)), clock_(clock) {}

  WidgetEntry placeholder() const override;
  // No keyring read, no request: the entry without data, with the gallery's samples in preview.
  WidgetEntry snapshot(const TimelineContext& context) const override;
  core::Task<Timeline> timeline(TimelineContext context) const override;

 private:
  std::shared_ptr<const Sources> sources_;
  const core::Clock& clock_;
};

}  // namespace quorvel::widgets
