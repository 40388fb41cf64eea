#pragma once

#include <string>

namespace quorvel::app {

// The colours of the native screens that depend on the colour scheme, as sRGB pairs.
struct ScreenPalette {
  std::string pageBackground;
  std::string surface;
  std::string border;
  std::string headingText;
  std::string mutedText;
  std::string tileSymbol;

  static ScreenPalette forScheme(bool dark);
};

// Whether the desktop asks for the dark colour scheme.
bool prefersDarkScheme();

// Installs the native screens' style sheet on the default display once, and swaps it whenever
// the desktop's colour scheme changes.
void installScreenStyle();

}  // namespace quorvel::app
