#pragma once

// The brand's colours and fonts, shared by the window's shell and panels, the native screens and
// the device services. Constant-initialised: the same value from the first read on, from any
// thread.

namespace quorvel::core {

// sRGB components from 0 to 1.
struct BrandColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;

  constexpr BrandColor withOpacity(double value) const { return {red, green, blue, value}; }
  friend constexpr bool operator==(const BrandColor&, const BrandColor&) = default;
};

inline constexpr BrandColor brandNavy{0.025, 0.15, 0.25};
inline constexpr BrandColor brandGold{0.72, 0.53, 0.19};
inline constexpr BrandColor brandInk{0.043, 0.078, 0.149};
inline constexpr BrandColor brandSand{0.88, 0.76, 0.52};

// The desktop's text styles; their sizes are the toolkit's (see the GTK brand style).
enum class TextStyle { largeTitle, title2, body, caption };

// A font of the desktop's own family at a text style, default design.
struct BrandFont {
  TextStyle style = TextStyle::body;
  // CSS weight: 600 is semibold.
  int weight = 400;

  friend constexpr bool operator==(const BrandFont&, const BrandFont&) = default;
};

inline constexpr int semibold = 600;
inline constexpr BrandFont brandLargeTitle{TextStyle::largeTitle, semibold};
inline constexpr BrandFont brandTitle{TextStyle::title2, semibold};
inline constexpr BrandFont brandCaption{TextStyle::caption, semibold};

}  // namespace quorvel::core
