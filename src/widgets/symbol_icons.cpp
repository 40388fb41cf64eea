/*
 * Maps the symbol names the views use to freedesktop icon theme names through one fixed table,
 * searched linearly.
 */
#include "widgets/symbol_icons.h"

#include <array>
#include <utility>

namespace quorvel::widgets {
namespace {

// Keys must match the symbol strings the views pass exactly; any name missing here draws the
// generic missing-image icon.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> icons = {{
    {"calendar", "x-office-calendar-symbolic"},
    {"calendar.badge.clock", "alarm-symbolic"},
    {"checklist", "checkbox-checked-symbolic"},
    {"bubble.left.and.bubble.right", "mail-unread-symbolic"},
    {"folder", "folder-symbolic"},
    {"doc.badge.clock", "document-open-recent-symbolic"},
    {"newspaper", "x-office-document-symbolic"},
    {"lock.shield", "security-high-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.up.right", "go-next-symbolic"},
    {"doc.viewfinder", "scanner-symbolic"},
    {"person.text.rectangle", "user-info-symbolic"},
    {"bubble.left.and.text.bubble.right", "chat-message-new-symbolic"},
    {"iphone.and.arrow.forward", "computer-symbolic"},
    {"square.grid.2x2", "view-grid-symbolic"},
    {"plus", "list-add-symbolic"},
}};

}  // namespace

// The first match wins; unknown or empty names return "image-missing-symbolic".
std::string_view freedesktopIconName(std::string_view symbolName) {
  for (const auto& [symbol, icon] : icons) {
    if (symbol == symbolName) return icon;
  }
  return "image-missing-symbolic";
}

}  // namespace quorvel::widgets
