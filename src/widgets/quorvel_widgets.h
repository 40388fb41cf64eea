#pragma once

// The widget bundle: the nine widgets the gallery offers, each with its kind string, gallery
// texts, families and provider, and the view it draws for an entry.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/summary_kind.h"
#include "widgets/timeline.h"
#include "widgets/view_tree.h"
#include "widgets/widget_family.h"
#include "widgets/widget_views.h"

namespace quorvel::widgets {

enum class WidgetRole { overview, quickActions, summary };

struct WidgetConfiguration {
  WidgetRole role = WidgetRole::overview;
  std::string kind;  // "QuorvelOverview", "QuorvelQuickActions", "QuorvelSummary.TASKS"
  std::string displayName;
  std::string description;
  std::vector<WidgetFamily> families;
  std::optional<SummaryKind> summaryKind;  // counters only

  friend bool operator==(const WidgetConfiguration&, const WidgetConfiguration&) = default;
};

// Where the summary providers read the connection and fetch the counters.
struct WidgetBundleSources {
  std::shared_ptr<const SummaryProvider::Sources> summary;
  const core::Clock* clock = nullptr;
};

class QuorvelWidgets {
 public:
  // Overview, quick actions, then one counter per kind in case order.
  static const std::vector<WidgetConfiguration>& configurations();
  // The configuration of a kind string, or null.
  static const WidgetConfiguration* configuration(std::string_view kind);

  // A fresh provider for the widget.
  static std::unique_ptr<TimelineProvider> provider(const WidgetConfiguration& widget,
                                                    const WidgetBundleSources& sources);
  // The widget's view of `entry` (an entry of another provider draws as that provider's
  // placeholder would).
  static WidgetView view(const WidgetConfiguration& widget, const WidgetEntry& entry,
                         const ViewEnvironment& environment);
};

}  // namespace quorvel::widgets
