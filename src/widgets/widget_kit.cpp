/*
 * Resolves colour roles to asset names and asset names to colours from a fixed table, fills the
 * palette from that table, and builds the shared pieces of widget views from view_tree factories
 * and modifiers. A role goes from role to asset name to table entry, and the clear role ends up
 * transparent at each step.
 */
#include "widgets/widget_kit.h"

#include <array>
#include <utility>

namespace quorvel::widgets {
namespace {

// Channel values from 0 to 255 are scaled into 0 to 1, fully opaque; 255 gives 1.0.
constexpr Rgba rgb(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0, 1.0};
}

struct Asset {
  std::string_view name;
  Rgba color;
};

// The widgets' asset catalogue: brand gold on warm paper, brand ink for text.
constexpr std::array<Asset, 8> assets = {{
    {"WidgetAccent", rgb(0xA8, 0x7A, 0x2C)},
    {"WidgetInk", rgb(0x0B, 0x14, 0x26)},
    {"WidgetMuted", rgb(0x5A, 0x63, 0x74)},
    {"WidgetSurface", rgb(0xF7, 0xF3, 0xEA)},
    {"WidgetRaised", rgb(0xFF, 0xFF, 0xFF)},
    {"WidgetSubtle", rgb(0xF3, 0xE9, 0xD4)},
    {"WidgetLine", rgb(0xDE, 0xD6, 0xC6)},
    {"", Rgba{0, 0, 0, 0}},
}};

// For clear the name is empty, assetColor finds nothing, and the fallback is transparent black.
Rgba asset(ColorRole role) {
  return assetColor(assetName(role)).value_or(Rgba{0, 0, 0, 0});
}

}  // namespace

std::optional<Rgba> assetColor(std::string_view name) {
  for (const auto& a : assets) {
    // An empty name matches nothing, including the table's empty-named last entry.
    if (!name.empty() && a.name == name) return a.color;
  }
  return std::nullopt;
}

std::string_view assetName(ColorRole role) {
  switch (role) {
    case ColorRole::accent:
      return "WidgetAccent";
    case ColorRole::ink:
      return "WidgetInk";
    case ColorRole::muted:
      return "WidgetMuted";
    case ColorRole::surface:
      return "WidgetSurface";
    case ColorRole::raised:
      return "WidgetRaised";
    case ColorRole::subtle:
      return "WidgetSubtle";
    case ColorRole::line:
      return "WidgetLine";
    case ColorRole::clear:
      return "";
  }
  return "";
}

WidgetPalette::WidgetPalette()
    : accent(asset(ColorRole::accent)),
      ink(asset(ColorRole::ink)),
      muted(asset(ColorRole::muted)),
      surface(asset(ColorRole::surface)),
      raised(asset(ColorRole::raised)),
      subtle(asset(ColorRole::subtle)),
      line(asset(ColorRole::line)) {}

// Reads the fields filled at construction, so the table is searched once per palette, not once per
// call.
Rgba WidgetPalette::color(ColorRole role) const {
  switch (role) {
    case ColorRole::accent:
      return accent;
    case ColorRole::ink:
      return ink;
    case ColorRole::muted:
      return muted;
    case ColorRole::surface:
      return surface;
    case ColorRole::raised:
      return raised;
    case ColorRole::subtle:
      return subtle;
    case ColorRole::line:
      return line;
    case ColorRole::clear:
      return Rgba{0, 0, 0, 0};
  }
  return Rgba{0, 0, 0, 0};
}

// Returns the bare canvas node: no children, taking all the width and height it is offered.
ViewNode widgetCanvas() {
  return canvas();
}

ViewNode widgetBrand() {
  auto mark = image("WidgetBrandMark")
                  .colored(ColorRole::accent)
                  .framed({.width = 16.0, .height = 21.0})
                  .accessible({.hidden = true});
  // No modifier sets templateImage, so it is set on the finished node before the node moves into
  // the row.
  mark.templateImage = true;
  // never on the row overrides any privacy-sensitive ancestor in isRedactedInPrivacy, and
  // combineChildren with the label makes the row one accessible element.
  return hstack(VAlign::center, 6,
                {std::move(mark),
                 text("QUORVEL")
                     .withFont(9, FontWeight::heavy)
                     .tracked(1.1)
                     .lines(1)
                     .scale(0.8)
                     .colored(ColorRole::ink),
                 spacer(0)})
      .redacted(Redaction::never)
      .accessible({.label = "Quorvel", .combineChildren = true});
}

ViewNode widgetFooter(std::string_view footerText, bool locked) {
  // locked picks the lock symbol, otherwise the refresh arrow; the flexible spacer pushes the
  // accent arrow to the far edge.
  return hstack(VAlign::center, 5,
                {symbol(locked ? "lock.shield" : "arrow.clockwise")
                     .withFont(8, FontWeight::semibold)
                     .colored(ColorRole::muted),
                 text(footerText)
                     .withFont(9, FontWeight::medium)
                     .lines(1)
                     .scale(0.8)
                     .colored(ColorRole::muted),
                 spacer(0),
                 symbol("arrow.up.right")
                     .withFont(10, FontWeight::semibold)
                     .colored(ColorRole::accent)})
      .redacted(Redaction::never);
}

ViewNode widgetIcon(std::string_view name, double size) {
  // Corner radius and symbol size scale with size: at 40 points the radius is 12 and the symbol
  // 18. The stroke is accent at 12% opacity.
  const ShapeStyle tile{.cornerRadius = size * 0.3, .fill = Paint{ColorRole::subtle}};
  const ShapeStyle edge{
      .cornerRadius = size * 0.3, .stroke = Paint{ColorRole::accent, 0.12}, .lineWidth = 0.6};
  return symbol(name)
      .withFont(size * 0.45, FontWeight::medium)
      .colored(ColorRole::accent)
      .framed({.width = size, .height = size})
      .behind(tile)
      .over(edge)
      .redacted(Redaction::never)
      .accessible({.hidden = true});
}

}  // namespace quorvel::widgets
