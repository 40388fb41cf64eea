#pragma once

// What every widget view is built from: the palette and the container background, brand row,
// footer row and symbol tile.

#include <string>
#include <string_view>

#include "widgets/view_tree.h"
#include "widgets/widget_family.h"

namespace quorvel::widgets {

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The seven named colours of the widgets' assets ("WidgetAccent", "WidgetInk", ...).
struct WidgetPalette {
  Rgba accent, ink, muted, surface, raised, subtle, line;

  // Reads the seven assets.
  WidgetPalette();
  Rgba color(ColorRole role) const;
};

// The asset colour of that name, or none.
std::optional<Rgba> assetColor(std::string_view name);
// The asset name behind a role ("WidgetAccent"); empty for `clear`.
std::string_view assetName(ColorRole role);

// The container background: surface, a diagonal wash of raised (0.7) into surface, and a glow of
// accent (0.1) centred on the top edge 30 points in from the trailing edge.
ViewNode widgetCanvas();
// The brand mark and "QUORVEL", never redacted, read as "Quorvel".
ViewNode widgetBrand();
// Lock or refresh symbol, the text, and the trailing arrow; never redacted.
ViewNode widgetFooter(std::string_view footerText, bool locked);
// A symbol on a rounded tile of `size` points; never redacted, hidden from accessibility.
ViewNode widgetIcon(std::string_view name, double size);

}  // namespace quorvel::widgets
