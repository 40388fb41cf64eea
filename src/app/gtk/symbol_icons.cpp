#include "app/gtk/symbol_icons.h"

#include <gtk/gtk.h>

#include <array>
#include <utility>

namespace quorvel::app {

namespace {

// One entry a symbol; the icons are in the freedesktop naming scheme and in Adwaita.
constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kSymbolIcons = {{
    {"square.grid.2x2", "view-grid-symbolic"},
    {"folder", "folder-symbolic"},
    {"person.2", "system-users-symbolic"},
    {"person.crop.rectangle.stack", "x-office-address-book-symbolic"},
    {"checklist", "view-list-bullet-symbolic"},
    {"clock.badge.exclamationmark", "alarm-symbolic"},
    {"calendar", "x-office-calendar-symbolic"},
    {"doc.text", "text-x-generic-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"building.columns", "accessories-dictionary-symbolic"},
    {"bell", "preferences-system-notifications-symbolic"},
    {"sparkles", "starred-symbolic"},
    {"person.crop.circle", "avatar-default-symbolic"},
    {"building.2", "go-home-symbolic"},
    {"lock.fill", "changes-prevent-symbolic"},
    {"lock.shield", "security-high-symbolic"},
    {"key.fill", "dialog-password-symbolic"},
    {"exclamationmark.circle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"circle.fill", "media-record-symbolic"},
    {"arrow.up.right", "go-next-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"plus", "list-add-symbolic"},
    {"magnifyingglass", "system-search-symbolic"},
    {"checkmark.circle", "emblem-ok-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"circle", "radio-symbolic"},
    {"square.and.arrow.up", "document-send-symbolic"},
    {"square.and.arrow.down", "document-save-symbolic"},
    {"doc", "x-office-document-symbolic"},
    {"doc.badge.plus", "document-open-symbolic"},
    {"paperplane", "mail-send-symbolic"},
    {"paperplane.fill", "mail-send-symbolic"},
    {"envelope", "mail-unread-symbolic"},
    {"phone", "call-start-symbolic"},
    {"mappin.and.ellipse", "mark-location-symbolic"},
    {"link", "emblem-symbolic-link-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"info.circle", "help-about-symbolic"},
    {"questionmark.circle", "help-browser-symbolic"},
}};

}  // namespace

std::string symbolIconName(std::string_view symbol) {
  for (const auto& [name, icon] : kSymbolIcons) {
    if (name == symbol) return std::string(icon);
  }
  return "image-missing-symbolic";
}

Gtk::Image* makeSymbolImage(std::string_view symbol, int pixelSize) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(symbolIconName(symbol));
  image->set_pixel_size(pixelSize);
  gtk_accessible_update_state(GTK_ACCESSIBLE(image->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  return image;
}

}  // namespace quorvel::app
