/*
 * Turns brand colours and fonts into CSS text. Colour channels in 0..1 become 0..255 integers with
 * the opacity appended, and a text style becomes an em size relative to the 13 pt body plus a
 * numeric weight.
 */
#include "workspace/gtk/brand_style.h"

#include <cmath>
#include <cstdio>

#include "core/css_number.h"

namespace quorvel::workspace {

std::string cssColor(const core::BrandColor& color) {
  char text[64];
  // Each channel is rounded, for example red 0.5 gives lround(127.5) = 128.
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,", static_cast<int>(std::lround(color.red * 255)),
                static_cast<int>(std::lround(color.green * 255)),
                static_cast<int>(std::lround(color.blue * 255)));
  return text + core::cssNumber(color.opacity) + ")";
}

double textStyleScale(core::TextStyle style) {
  // The desktop type scale against a 13 pt body: large title 26, title 2 17, caption 10.
  switch (style) {
    case core::TextStyle::largeTitle:
      return 2.0;
    case core::TextStyle::title2:
      return 17.0 / 13.0;
    case core::TextStyle::body:
      return 1.0;
    case core::TextStyle::caption:
      return 10.0 / 13.0;
  }
  // Reached only for a value outside the listed enumerators, which then gets body size.
  return 1.0;
}

std::string cssFont(const core::BrandFont& font) {
  return "font-size: " + core::cssNumber(textStyleScale(font.style)) +
         "em; font-weight: " + std::to_string(font.weight) + ";";
}

}  // namespace quorvel::workspace
