/*
 * Persists which widgets are placed on the desktop as "kind:family" strings under one key in a
 * JSON settings file. load splits each entry at its last colon and keeps it only when the kind has
 * a configuration and the family name parses. save writes the list back in the given order and
 * returns the file's success flag.
 */
#include "widgets/placed_widgets.h"

#include <cstdlib>

#include "widgets/quorvel_widgets.h"

namespace quorvel::widgets {
namespace {

constexpr std::string_view placedKey = "Quorvel.desktopWidgets";

}  // namespace

std::filesystem::path PlacedWidgetsStore::defaultPath() {
  std::filesystem::path base;
  // XDG_CONFIG_HOME is used only when it is absolute; otherwise HOME/.config is used. If neither
  // is set, the result is the relative path quorvel/widgets.json.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  }
  return base / "quorvel" / "widgets.json";
}

PlacedWidgetsStore::PlacedWidgetsStore(std::filesystem::path file, const core::Clock& clock)
    : file_(std::move(file), clock) {}

std::vector<PlacedWidget> PlacedWidgetsStore::load() const {
  std::vector<PlacedWidget> widgets;
  for (const auto& text : file_.stringList(placedKey).value_or(std::vector<std::string>{})) {
    // Splitting at the last colon lets a kind contain colons; "a:b:x" gives kind "a:b" and family
    // name "x".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) continue;
    auto kind = text.substr(0, colon);
    const auto family = familyFromName(text.substr(colon + 1));
    // Entries that fail these checks are dropped silently, so a later save of the loaded list
    // removes them from the file.
    if (QuorvelWidgets::configuration(kind) && family) widgets.push_back({kind, *family});
  }
  return widgets;
}

bool PlacedWidgetsStore::save(const std::vector<PlacedWidget>& widgets) {
  std::vector<std::string> list;
  for (const auto& widget : widgets) {
    list.push_back(widget.kind + ":" + std::string(familyName(widget.family)));
  }
  return file_.setStringList(placedKey, list);
}

}  // namespace quorvel::widgets
