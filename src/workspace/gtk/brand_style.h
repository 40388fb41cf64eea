#pragma once

// The brand's colours and fonts as GTK draws them.

#include <string>

#include "core/brand.h"

namespace quorvel::workspace {

// "rgba(r,g,b,a)" for CSS.
std::string cssColor(const core::BrandColor& color);
// CSS declarations of a brand font: the desktop's family at the text style's size, its weight.
std::string cssFont(const core::BrandFont& font);
// The text style's size relative to the desktop's body text.
double textStyleScale(core::TextStyle style);

}  // namespace quorvel::workspace
