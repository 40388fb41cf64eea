#pragma once

// What the opening panel shows while the workspace opens: the brand, the heading and the
// loading progress with its percentage, in the palette of the page's theme.

#include <string>
#include <string_view>

#include "workspace/panels/panel_palette.h"

namespace quorvel::workspace {

namespace opening_panel_text {
inline constexpr std::string_view brandWord = "QUORVEL";
inline constexpr std::string_view heading = "Tu despacho.\nTodo en su lugar.";
inline constexpr std::string_view subtitle = "Abriendo tu espacio de trabajo…";
inline constexpr std::string_view progressLabel = "Carga del despacho";
inline constexpr std::string_view preparing = "Preparando tu sesión";
}  // namespace opening_panel_text

inline constexpr std::string_view openingPanelIdentifier = "workspace-opening";

// Sizes in points (GTK's logical pixels).
namespace opening_panel_metrics {
inline constexpr double outerInset = 24;
inline constexpr double cardInset = 28;
inline constexpr double cardMaxWidth = 420;
inline constexpr double cardSpacing = 30;
inline constexpr double cardCornerRadius = 22;
inline constexpr double brandSpacing = 12;
inline constexpr double brandMarkSize = 52;
inline constexpr double brandTracking = 2.4;
inline constexpr double headingSpacing = 14;
inline constexpr double headingTracking = -0.8;
inline constexpr double progressSpacing = 12;
inline constexpr double entranceOffset = 6;
inline constexpr double entranceSeconds = 0.25;
}  // namespace opening_panel_metrics

struct OpeningPalette {
  PanelColor backdrop;
  PanelColor card;
  PanelColor cardBorder;
  PanelColor accent;
  PanelColor text;
  PanelColor secondaryText;

  friend constexpr bool operator==(const OpeningPalette&, const OpeningPalette&) = default;
};

OpeningPalette openingPaletteFor(bool dark);

// The progress the bar and the percentage show: 0 for a value that is not finite, then kept
// within 0 and 1.
double shownFraction(double progress);

// `fraction` as a whole percentage in the user's locale ("45 %" in Spanish, "45%" in English).
std::string percentText(double fraction);

}  // namespace quorvel::workspace
