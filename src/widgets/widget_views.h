#pragma once

// The three widget views: quick actions, one counter, and the day overview. Each is a pure
// function of its entry, family and environment, and gives the widget as a view tree.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "widgets/summary_kind.h"
#include "widgets/timeline.h"
#include "widgets/view_tree.h"
#include "widgets/widget_family.h"

namespace quorvel::widgets {

// What the widget system tells a view besides its entry.
struct ViewEnvironment {
  WidgetFamily family = WidgetFamily::systemSmall;
  bool showsBackground = true;  // the container background is drawn
  Timestamp now{};              // for the entry's expiry
};

// Quick actions ("Tu despacho"): shortcuts into the application, no data.
WidgetView workspaceWidgetView(const WorkspaceEntry& entry, WidgetFamily family);

// One counter.
WidgetView summaryWidgetView(const SummaryEntry& entry, SummaryKind kind,
                             const ViewEnvironment& environment);
// Related kinds shown beside the counter: all four in a preview, else those with a count.
std::vector<SummaryKind> relatedKinds(const SummaryEntry& entry, SummaryKind kind, Timestamp now);
std::string subtitleText(const SummaryEntry& entry, SummaryKind kind, Timestamp now);
std::string footerText(const SummaryEntry& entry, SummaryKind kind, WidgetFamily family,
                       Timestamp now);
// The figure (or the lock when there is no count) at `size` points.
ViewNode counterView(std::optional<std::int64_t> count, double size, bool preview);
// "999" up to 999, "999+" from 1000 on.
std::string figureText(std::int64_t count);

// The day overview ("Mi jornada").
WidgetView workspaceOverviewView(const SummaryEntry& entry, const ViewEnvironment& environment);
std::vector<SummaryKind> availableKinds(const SummaryEntry& entry, Timestamp now);
std::vector<SummaryKind> visibleKinds(const SummaryEntry& entry, WidgetFamily family,
                                      Timestamp now);

// Local time of day "10:05" and day with abbreviated Spanish month "6 ene".
std::string timeOfDayText(Timestamp time);
std::string dayAndMonthText(Timestamp time);

}  // namespace quorvel::widgets
