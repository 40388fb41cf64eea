#pragma once

// The seven counters the workspace host reports for a device, and what every widget says and
// draws for each of them.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvel::widgets {

enum class SummaryKind { agenda, deadlines, tasks, messages, recent, documents, news };

// Every kind, in declaration order (the order of every list the widgets show).
inline constexpr std::array<SummaryKind, 7> allSummaryKinds = {
    SummaryKind::agenda, SummaryKind::deadlines, SummaryKind::tasks, SummaryKind::messages,
    SummaryKind::recent, SummaryKind::documents, SummaryKind::news,
};

// The upper-case word the server sends in a count's "kind" ("DEADLINES").
std::string_view rawValue(SummaryKind kind);
// The kind whose raw value is exactly `raw` (letter case included, no trimming), or none.
std::optional<SummaryKind> summaryKindFromRawValue(std::string_view raw);

// The last segment of the links a widget opens ("deadlines").
std::string_view linkName(SummaryKind kind);
// The long Spanish title ("Próximos plazos"): the counter widget's name in the gallery.
std::string_view title(SummaryKind kind);
// The short title of tiles and headers ("Plazos").
std::string_view shortTitle(SummaryKind kind);
// The symbol the views draw for the kind ("calendar.badge.clock").
std::string_view symbolName(SummaryKind kind);
// The four other kinds a counter widget offers beside its own, in their fixed order.
const std::array<SummaryKind, 4>& relatedKindsTable(SummaryKind kind);

}  // namespace quorvel::widgets

// Kinds hash as their raw values do.
template <>
struct std::hash<quorvel::widgets::SummaryKind> {
  std::size_t operator()(quorvel::widgets::SummaryKind kind) const noexcept {
    return std::hash<std::string_view>{}(quorvel::widgets::rawValue(kind));
  }
};
