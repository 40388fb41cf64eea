#pragma once

// The window's symbols by their names, and the desktop's symbolic icon drawn for each.

#include <string_view>

namespace quorvel::workspace {

struct ShellSymbol {
  std::string_view name;
  std::string_view icon;
};

inline constexpr ShellSymbol shellSymbols[] = {
    {"chevron.backward", "go-previous-symbolic"},
    {"chevron.forward", "go-next-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"ellipsis.circle", "view-more-symbolic"},
    {"doc.viewfinder", "scanner-symbolic"},
    {"person.text.rectangle", "contact-new-symbolic"},
    {"printer", "printer-symbolic"},
    {"paintpalette", "applications-graphics-symbolic"},
    {"arrow.down.circle", "software-update-available-symbolic"},
    {"bell", "preferences-system-notifications-symbolic"},
    {"square.grid.2x2", "view-grid-symbolic"},
    {"square.grid.2x2.slash", "window-close-symbolic"},
    {"lock", "system-lock-screen-symbolic"},
    {"person.crop.circle.badge.minus", "avatar-default-symbolic"},
    {"rectangle.3.group", "view-app-grid-symbolic"},
    {"rectangle.portrait.and.arrow.right", "system-log-out-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"power", "application-exit-symbolic"},
};

// The icon for `symbol`; "image-missing-symbolic" for a name not in the table.
constexpr std::string_view iconForSymbol(std::string_view symbol) {
  for (const auto& entry : shellSymbols) {
    if (entry.name == symbol) return entry.icon;
  }
  return "image-missing-symbolic";
}

}  // namespace quorvel::workspace
