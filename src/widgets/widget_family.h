#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvel::widgets {

// The three desktop sizes every widget offers.
enum class WidgetFamily { systemSmall, systemMedium, systemLarge };

inline constexpr std::array<WidgetFamily, 3> allWidgetFamilies = {
    WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge};

// "small", "medium", "large": how the host remembers a widget's size.
std::string_view familyName(WidgetFamily family);
std::optional<WidgetFamily> familyFromName(std::string_view name);

// The size a widget of the family is drawn at, in points (pixels at scale 1).
struct WidgetSize {
  int width = 0;
  int height = 0;
};
WidgetSize familySize(WidgetFamily family);

}  // namespace quorvel::widgets
