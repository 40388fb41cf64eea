#include "workspace/panels/opening_panel.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quorvel::workspace {

OpeningPalette openingPaletteFor(bool dark) {
  const auto palette = PanelPalette::forAppearance(dark);
  if (dark) {
    return {panelBackdrop(true), palette.card, {0.26, 0.31, 0.39},
            palette.accent,      palette.text, palette.secondaryText};
  }
  return {panelBackdrop(false), palette.card, {0.85, 0.89, 0.93},
          palette.accent,       palette.text, palette.secondaryText};
}

double shownFraction(double progress) {
  if (!std::isfinite(progress)) return 0;
  return std::clamp(progress, 0.0, 1.0);
}

std::string percentText(double fraction) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createPercentInstance(icu::Locale::getDefault(), status));
  const long whole = std::lround(fraction * 100);
  if (U_FAILURE(status) || !format) return std::to_string(whole) + "%";
  format->setMaximumFractionDigits(0);
  icu::UnicodeString text;
  format->format(static_cast<double>(whole) / 100, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quorvel::workspace
