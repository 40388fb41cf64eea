/*
 * Builds the "Mi jornada" overview widget from a summary entry. workspaceOverviewView collects the
 * kinds whose count is present, trims them to the family's limit through visibleKinds, and lays
 * each one out with overviewTile inside a grid. When no kind is present it shows emptyState
 * instead. The heading is left out for the medium family, and the brand and footer appear only
 * when the environment shows a background. The widget's own tap link is the first available kind's
 * link, or the workspace link when there is none.
 */
#include "widgets/widget_kit.h"
#include "widgets/widget_views.h"

namespace quorvel::widgets {
namespace {

// Small tiles stack the figure over the caption and have no symbol. Medium tiles put symbol,
// figure, spacer and caption in one row. Large tiles put the symbol beside a figure-over-caption
// stack and have a 34-point minimum height.
ViewNode overviewTile(const SummaryEntry& entry, SummaryKind kind, WidgetFamily family,
                      Timestamp now) {
  const bool small = family == WidgetFamily::systemSmall;
  const bool medium = family == WidgetFamily::systemMedium;
  const bool large = family == WidgetFamily::systemLarge;
  // An empty count would show as 0, though workspaceOverviewView only passes kinds whose count is
  // present.
  const auto count = entry.count(kind, now).value_or(0);

  auto figure = text(figureText(count))
                    .withFont(small ? 36 : 23, FontWeight::medium, FontDesign::rounded)
                    .monospacedDigits()
                    .lines(1)
                    .scale(0.7)
                    .redacted(entry.preview ? Redaction::never : Redaction::privacySensitive)
                    .accessible({.label = std::to_string(count)});
  auto caption = text(shortTitle(kind))
                     .withFont(10, FontWeight::medium)
                     .colored(ColorRole::muted)
                     .lines(1)
                     .scale(0.8)
                     .redacted(Redaction::never);

  std::vector<ViewNode> row;
  if (!small) {
    row.push_back(symbol(symbolName(kind))
                      .withFont(17, FontWeight::medium)
                      .colored(ColorRole::accent)
                      .framed({.width = 24.0})
                      .accentable()
                      .redacted(Redaction::never));
  }
  if (medium) {
    row.push_back(std::move(figure));
    row.push_back(spacer(0));
    row.push_back(std::move(caption));
  } else {
    row.push_back(vstack(HAlign::leading, 2, {std::move(figure), std::move(caption)}));
  }
  // The trailing zero-length spacer pushes the row's content toward the leading edge.
  row.push_back(spacer(0));

  auto tile =
      hstack(VAlign::center, 8, std::move(row))
          .padded(small ? 0 : (medium ? 4 : 6))
          .framed({.minHeight = large ? 34.0 : 0.0, .maxWidth = true, .hAlign = HAlign::leading})
          .behind({.cornerRadius = 12, .fill = Paint{small ? ColorRole::clear : ColorRole::raised}})
          .accessible({.hint = "Abrir " + std::string(shortTitle(kind)), .combineChildren = true})
          .identified(std::string(rawValue(kind)));
  // Small tiles are returned without a link, so tapping them falls through to the widget's own
  // URL.
  if (small) return tile;
  auto linked = link(entry.link(kind), std::move(tile));
  // The kind identifier is set on the link wrapper too, so the outer node carries the same id as
  // the tile inside it.
  linked.id = std::string(rawValue(kind));
  return linked;
}

// The background flag chooses between setup wording that points to the app's options and a neutral
// protected message.
ViewNode emptyState(bool showsBackground) {
  return vstack(HAlign::leading, 8,
                {symbol("lock.shield").withFont(28, FontWeight::light).colored(ColorRole::accent),
                 text(showsBackground ? "Conecta tu despacho" : "Acceso protegido")
                     .withTextStyle(TextStyle::headline, FontWeight::semibold),
                 text(showsBackground
                          ? "Abre Quorvel y conecta los widgets desde las opciones de la app."
                          : "Sin datos disponibles")
                     .withTextStyle(TextStyle::caption, FontWeight::regular)
                     .colored(ColorRole::muted)
                     .lines(3)})
      .framed({.maxWidth = true, .maxHeight = true, .hAlign = HAlign::leading});
}

}  // namespace

// Keeps the order of allSummaryKinds and drops every kind whose count is empty at `now`.
std::vector<SummaryKind> availableKinds(const SummaryEntry& entry, Timestamp now) {
  std::vector<SummaryKind> kinds;
  for (auto kind : allSummaryKinds) {
    if (entry.count(kind, now)) kinds.push_back(kind);
  }
  return kinds;
}

std::vector<SummaryKind> visibleKinds(const SummaryEntry& entry, WidgetFamily family,
                                      Timestamp now) {
  auto kinds = availableKinds(entry, now);
  // Large families show up to 7 kinds, medium up to 4, and any other family 2. For example, 5
  // available kinds on a medium widget become the first 4.
  const std::size_t limit = family == WidgetFamily::systemLarge    ? 7
                            : family == WidgetFamily::systemMedium ? 4
                                                                   : 2;
  if (kinds.size() > limit) kinds.resize(limit);
  return kinds;
}

WidgetView workspaceOverviewView(const SummaryEntry& entry, const ViewEnvironment& env) {
  const bool large = env.family == WidgetFamily::systemLarge;
  const auto available = availableKinds(entry, env.now);
  std::vector<ViewNode> children;
  if (env.showsBackground) children.push_back(widgetBrand());
  if (env.family != WidgetFamily::systemMedium) {
    std::vector<ViewNode> heading;
    heading.push_back(
        text("Mi jornada").withFont(large ? 27 : 21, FontWeight::medium).lines(1).scale(0.8));
    heading.push_back(spacer(0));
    if (large) {
      heading.push_back(text(dayAndMonthText(entry.date))
                            .withTextStyle(TextStyle::caption, FontWeight::medium)
                            .colored(ColorRole::muted));
    }
    children.push_back(
        hstack(VAlign::firstTextBaseline, 8, std::move(heading)).redacted(Redaction::never));
  }
  if (!available.empty()) {
    std::vector<ViewNode> tiles;
    for (auto kind : visibleKinds(entry, env.family, env.now)) {
      tiles.push_back(overviewTile(entry, kind, env.family, env.now));
    }
    children.push_back(grid(2, 8, large ? 10 : 7, std::move(tiles)).framed({.maxHeight = true}));
  } else {
    children.push_back(emptyState(env.showsBackground));
  }
  if (env.showsBackground) {
    std::string footer;
    // Preview data takes precedence over the update time. An empty entry shown with a background
    // reads "Acceso protegido", and the second argument flags that empty case.
    if (entry.preview) {
      footer = "Datos de ejemplo";
    } else if (!available.empty()) {
      footer = "Actualizado " + timeOfDayText(entry.date);
    } else {
      footer = "Acceso protegido";
    }
    children.push_back(widgetFooter(footer, available.empty()));
  }
  // The first available kind decides the tap target, so it matches the first tile drawn.
  auto url =
      available.empty() ? std::string("quorvel://open/workspace") : entry.link(available.front());
  return {vstack(HAlign::leading, 10, std::move(children))
              .colored(ColorRole::ink)
              .framed({.maxWidth = true,
                       .maxHeight = true,
                       .hAlign = HAlign::leading,
                       .vAlign = VAlign::top}),
          widgetCanvas(), std::move(url)};
}

}  // namespace quorvel::widgets
