/*
 * Builds the gallery's widget configurations once and maps each one to its provider and view by
 * role. configurations() owns the static list and configuration() looks a kind up in it.
 * provider() and view() dispatch on the role, and the overview and the counter widgets share
 * SummaryProvider and its entries.
 */
#include "widgets/quorvel_widgets.h"

namespace quorvel::widgets {
namespace {

std::vector<WidgetConfiguration> buildConfigurations() {
  // Every widget offers every family.
  const std::vector<WidgetFamily> families(allWidgetFamilies.begin(), allWidgetFamilies.end());
  std::vector<WidgetConfiguration> widgets;
  widgets.push_back({WidgetRole::overview, "QuorvelOverview", "Mi jornada",
                     "Agenda, plazos, tareas y mensajes juntos. Un resumen privado del despacho "
                     "en tu ordenador.",
                     families, std::nullopt});
  widgets.push_back({WidgetRole::quickActions, "QuorvelQuickActions", "Tu despacho",
                     "Abre el despacho, escanea documentos y accede a tus plazos y asistente.",
                     families, std::nullopt});
  // One counter per summary kind, in allSummaryKinds order. The kind string appends the raw value,
  // e.g. "QuorvelSummary.DEADLINES".
  for (auto kind : allSummaryKinds) {
    widgets.push_back(
        {WidgetRole::summary, "QuorvelSummary." + std::string(rawValue(kind)),
         std::string(title(kind)),
         "Consulta tus contadores en el escritorio y la pantalla de bloqueo. Conecta desde "
         "Quorvel.",
         families, kind});
  }
  return widgets;
}

}  // namespace

const std::vector<WidgetConfiguration>& QuorvelWidgets::configurations() {
  // Built on the first call, and static initialization runs only once even with concurrent
  // callers, so returned references and pointers stay valid for the program's life.
  static const std::vector<WidgetConfiguration> widgets = buildConfigurations();
  return widgets;
}

// Linear exact match on the kind string; an unknown kind gives null.
const WidgetConfiguration* QuorvelWidgets::configuration(std::string_view kind) {
  for (const auto& widget : configurations()) {
    if (widget.kind == kind) return &widget;
  }
  return nullptr;
}

std::unique_ptr<TimelineProvider> QuorvelWidgets::provider(const WidgetConfiguration& widget,
                                                           const WidgetBundleSources& sources) {
  // sources.clock is dereferenced, so it must be set. The overview and the counter widgets both
  // get a SummaryProvider.
  if (widget.role == WidgetRole::quickActions) {
    return std::make_unique<WorkspaceProvider>(*sources.clock);
  }
  return std::make_unique<SummaryProvider>(sources.summary, *sources.clock);
}

WidgetView QuorvelWidgets::view(const WidgetConfiguration& widget, const WidgetEntry& entry,
                                const ViewEnvironment& environment) {
  if (widget.role == WidgetRole::quickActions) {
    const auto* workspace = std::get_if<WorkspaceEntry>(&entry);
    // An entry from another provider is replaced by a WorkspaceEntry with the same date.
    return workspaceWidgetView(workspace ? *workspace : WorkspaceEntry{entryDate(entry)},
                               environment.family);
  }
  const auto* summary = std::get_if<SummaryEntry>(&entry);
  // A non-summary entry becomes the empty entry, which draws locked counters.
  const auto shown = summary ? *summary : SummaryEntry::empty(entryDate(entry));
  if (widget.role == WidgetRole::overview) return workspaceOverviewView(shown, environment);
  // Summary widgets always carry a kind; agenda is only the fallback.
  return summaryWidgetView(shown, widget.summaryKind.value_or(SummaryKind::agenda), environment);
}

}  // namespace quorvel::widgets
