#include "workspace/gtk/brand_style.h"

#include <cmath>
#include <cstdio>

namespace quorvel::workspace {

std::string cssColor(const core::BrandColor& color) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)",
                static_cast<int>(std::lround(color.red * 255)),
                static_cast<int>(std::lround(color.green * 255)),
                static_cast<int>(std::lround(color.blue * 255)), color.opacity);
  return text;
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
  return 1.0;
}

std::string cssFont(const core::BrandFont& font) {
  char text[80];
  std::snprintf(text, sizeof text, "font-size: %.3fem; font-weight: %d;",
                textStyleScale(font.style), font.weight);
  return text;
}

}  // namespace quorvel::workspace
