/*
 * Maps each widget family to the name stored for it and to its fixed drawing size in points.
 */
#include "widgets/widget_family.h"

namespace quorvel::widgets {

std::string_view familyName(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::systemSmall:
      return "small";
    case WidgetFamily::systemMedium:
      return "medium";
    case WidgetFamily::systemLarge:
      return "large";
  }
  // Reached only for a value outside the enum, which falls back to small.
  return "small";
}

std::optional<WidgetFamily> familyFromName(std::string_view name) {
  // The inverse of familyName by search; an unknown name such as "tiny" gives none.
  for (auto family : allWidgetFamilies) {
    if (familyName(family) == name) return family;
  }
  return std::nullopt;
}

WidgetSize familySize(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::systemSmall:
      return {170, 170};
    case WidgetFamily::systemMedium:
      return {364, 170};
    case WidgetFamily::systemLarge:
      return {364, 382};
  }
  return {170, 170};
}

}  // namespace quorvel::widgets
