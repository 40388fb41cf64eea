/*
 * Builds the quick-actions widget's view tree from a fixed table of six app links.
 * workspaceWidgetView picks the layout by family: small shows only a tagline and footer, large
 * shows all six shortcuts with their details in a two-column grid, and any other family shows one
 * row of the shortcuts from index 2 onward. shortcutLink wraps a card from quickActionLabel in a
 * link to the shortcut's address, and the card's shape follows the same family value.
 */
#include <array>
#include <optional>
#include <string_view>

#include "widgets/widget_kit.h"
#include "widgets/widget_views.h"

namespace quorvel::widgets {
namespace {

// One tappable shortcut: the link it opens, the symbol name drawn, its title, and a detail line
// that only the large family shows.
struct Shortcut {
  std::string_view link;
  std::string_view symbol;
  std::string_view title;
  std::string_view detail;
};

// Order matters: the large grid fills two cells per row in this order, and the row of the other
// families starts at index 2, so reordering changes which four shortcuts that row shows.
constexpr std::array<Shortcut, 6> shortcuts = {{
    {"quorvel://open/agenda", "calendar", "Agenda", "Citas y reuniones"},
    {"quorvel://open/tasks", "checklist", "Mis tareas", "Trabajo pendiente"},
    {"quorvel://open/scan", "doc.viewfinder", "Escanear", "Capturar documento"},
    {"quorvel://open/identity", "person.text.rectangle", "DNI / NIE", "Leer identificación"},
    {"quorvel://open/deadlines", "calendar.badge.clock", "Plazos", "Ver vencimientos"},
    {"quorvel://open/ai", "bubble.left.and.text.bubble.right", "Asistente", "Consultar una duda"},
}};

// Large draws the symbol in a fixed 23-point column beside the title and optional detail, with a
// trailing spacer pushing them left; the other families stack the symbol above the title at full
// width. Both draw a rounded card with a thin outline over it.
ViewNode quickActionLabel(const Shortcut& s, std::optional<std::string_view> detail,
                          WidgetFamily family) {
  const ShapeStyle card{.cornerRadius = 13, .fill = Paint{ColorRole::raised}};
  const ShapeStyle edge{.cornerRadius = 13, .stroke = Paint{ColorRole::line}, .lineWidth = 0.6};
  if (family == WidgetFamily::systemLarge) {
    std::vector<ViewNode> words;
    words.push_back(text(s.title).withFont(11, FontWeight::semibold).lines(1).scale(0.8));
    if (detail) {
      words.push_back(text(*detail).withFont(9).colored(ColorRole::muted).lines(2).scale(0.8));
    }
    return hstack(VAlign::center, 9,
                  {symbol(s.symbol)
                       .withFont(19, FontWeight::medium)
                       .colored(ColorRole::accent)
                       .framed({.width = 23.0}),
                   vstack(HAlign::leading, 4, std::move(words)), spacer(0)})
        .framed({.minHeight = 40.0})
        .padded(9)
        .behind(card)
        .over(edge);
  }
  return vstack(HAlign::center, 7,
                {symbol(s.symbol).withFont(20, FontWeight::medium).colored(ColorRole::accent),
                 text(s.title).withFont(10, FontWeight::semibold).lines(1).scale(0.8)})
      .framed({.minHeight = 60.0, .maxWidth = true})
      .padded(5)
      .behind(card)
      .over(edge);
}

ViewNode shortcutLink(const Shortcut& s, WidgetFamily family) {
  std::optional<std::string_view> detail;
  // Only the large family gets the detail text; the others pass none.
  if (family == WidgetFamily::systemLarge) detail = s.detail;
  return link(std::string(s.link), quickActionLabel(s, detail, family))
      .accessible({.label = std::string(s.title), .hint = "Abre Quorvel"});
}

}  // namespace

// The entry is unused: the tree depends only on the family, so any WorkspaceEntry date gives the
// same view.
WidgetView workspaceWidgetView(const WorkspaceEntry&, WidgetFamily family) {
  std::vector<ViewNode> content;
  content.push_back(widgetBrand());
  if (family == WidgetFamily::systemSmall) {
    content.push_back(spacer(0));
    content.push_back(text("Tu despacho,\na un toque.")
                          .withFont(21, FontWeight::semibold)
                          .lines(2)
                          .scale(0.8)
                          .fixedVertically());
    content.push_back(spacer(0));
    content.push_back(widgetFooter("Abrir mi espacio", true));
  } else if (family == WidgetFamily::systemLarge) {
    content.push_back(
        vstack(HAlign::leading, 5,
               {text("Todo empieza aquí.").withFont(25, FontWeight::semibold).lines(1).scale(0.8),
                text("Elige qué necesitas hacer.").withFont(12).colored(ColorRole::muted)})
            .padded(5));
    std::vector<ViewNode> cells;
    for (const auto& s : shortcuts) cells.push_back(shortcutLink(s, family));
    content.push_back(grid(2, 8, 8, std::move(cells)).framed({.maxHeight = true}));
    content.push_back(widgetFooter("Tu espacio, protegido", true));
  } else {
    std::vector<ViewNode> row;
    // Skips agenda and tasks, leaving four cells: scan, identity, deadlines and assistant.
    for (std::size_t i = 2; i < shortcuts.size(); ++i) {
      row.push_back(shortcutLink(shortcuts[i], family));
    }
    content.push_back(hstack(VAlign::center, 7, std::move(row)).framed({.maxHeight = true}));
    content.push_back(widgetFooter("Accesos directos a tu espacio", true));
  }
  // Nothing here shows counts, so the whole tree is never redacted. A tap outside any shortcut
  // opens the workspace link passed last.
  return {vstack(HAlign::leading, 10, std::move(content))
              .redacted(Redaction::never)
              .colored(ColorRole::ink)
              .framed({.maxWidth = true,
                       .maxHeight = true,
                       .hAlign = HAlign::leading,
                       .vAlign = VAlign::top}),
          widgetCanvas(), "quorvel://open/workspace"};
}

}  // namespace quorvel::widgets
