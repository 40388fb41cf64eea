#pragma once

// The colours the window's panels draw with: the brand's own and the panel palette, whose
// column follows the page's theme (not the desktop's).

#include "core/brand.h"

namespace quorvel::workspace {

// sRGB components from 0 to 1.
using PanelColor = core::BrandColor;

using core::brandGold;
using core::brandNavy;
using core::brandSand;
inline constexpr PanelColor white{1, 1, 1};
inline constexpr PanelColor black{0, 0, 0};

struct PanelPalette {
  PanelColor accent;
  PanelColor text;
  PanelColor secondaryText;
  PanelColor card;

  static constexpr PanelPalette forAppearance(bool dark) {
    if (dark) return {brandSand, {0.95, 0.96, 0.98}, {0.73, 0.78, 0.85}, {0.12, 0.15, 0.20}};
    return {{0.12, 0.29, 0.43}, {0.09, 0.18, 0.28}, {0.32, 0.40, 0.49}, white};
  }
  friend constexpr bool operator==(const PanelPalette&, const PanelPalette&) = default;
};

// Laid under the window's panels so that nothing of the workspace shows through.
constexpr PanelColor panelBackdrop(bool dark) {
  return dark ? PanelColor{0.08, 0.10, 0.14} : PanelColor{0.96, 0.97, 0.99};
}

}  // namespace quorvel::workspace
