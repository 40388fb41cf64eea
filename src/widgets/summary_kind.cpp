/*
 * Maps each summary kind to its fixed strings, symbol and related kinds through one table indexed
 * by the enum's ordinal. Every accessor reads that table, and summaryKindFromRawValue does the
 * reverse lookup by linear search.
 */
#include "widgets/summary_kind.h"

namespace quorvel::widgets {
namespace {

struct KindFacts {
  std::string_view raw;
  std::string_view link;
  std::string_view title;
  std::string_view shortTitle;
  std::string_view symbol;
  std::array<SummaryKind, 4> related;
};

using K = SummaryKind;

// Rows must stay in SummaryKind declaration order because of() indexes by the enum value, so
// facts[1] is deadlines. Each related list holds four kinds other than the row's own.
constexpr std::array<KindFacts, 7> facts = {{
    {"AGENDA",
     "agenda",
     "Agenda",
     "Agenda",
     "calendar",
     {K::deadlines, K::tasks, K::messages, K::documents}},
    {"DEADLINES",
     "deadlines",
     "Próximos plazos",
     "Plazos",
     "calendar.badge.clock",
     {K::agenda, K::tasks, K::documents, K::messages}},
    {"TASKS",
     "tasks",
     "Mis tareas",
     "Mis tareas",
     "checklist",
     {K::deadlines, K::messages, K::agenda, K::documents}},
    {"MESSAGES",
     "messages",
     "Mensajes pendientes",
     "Mensajes",
     "bubble.left.and.bubble.right",
     {K::tasks, K::documents, K::agenda, K::deadlines}},
    {"RECENT",
     "recent",
     "Expedientes recientes",
     "Expedientes",
     "folder",
     {K::agenda, K::tasks, K::deadlines, K::documents}},
    {"DOCUMENTS",
     "documents",
     "Documentación pendiente",
     "Documentos",
     "doc.badge.clock",
     {K::tasks, K::messages, K::deadlines, K::recent}},
    {"NEWS",
     "news",
     "Actualidad jurídica",
     "Actualidad",
     "newspaper",
     {K::agenda, K::deadlines, K::tasks, K::messages}},
}};

// Casts the enum to its ordinal: tasks gives 2, which is the "TASKS" row.
const KindFacts& of(SummaryKind kind) {
  return facts[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view rawValue(SummaryKind kind) {
  return of(kind).raw;
}

// Exact, case-sensitive comparison: "DEADLINES" gives deadlines, while "deadlines" gives none.
std::optional<SummaryKind> summaryKindFromRawValue(std::string_view raw) {
  for (auto kind : allSummaryKinds) {
    if (of(kind).raw == raw) return kind;
  }
  return std::nullopt;
}

std::string_view linkName(SummaryKind kind) {
  return of(kind).link;
}
std::string_view title(SummaryKind kind) {
  return of(kind).title;
}
std::string_view shortTitle(SummaryKind kind) {
  return of(kind).shortTitle;
}
std::string_view symbolName(SummaryKind kind) {
  return of(kind).symbol;
}
const std::array<SummaryKind, 4>& relatedKindsTable(SummaryKind kind) {
  return of(kind).related;
}

}  // namespace quorvel::widgets
