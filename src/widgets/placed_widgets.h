#pragma once

// The widgets the user placed on the desktop, remembered across restarts in a small JSON file of
// the host's own (the application keeps its defaults elsewhere: one writer per file).

#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/user_defaults.h"
#include "widgets/widget_family.h"

namespace quorvel::widgets {

struct PlacedWidget {
  std::string kind;  // a bundle widget's kind string
  WidgetFamily family = WidgetFamily::systemSmall;
  friend bool operator==(const PlacedWidget&, const PlacedWidget&) = default;
};

class PlacedWidgetsStore {
 public:
  // $XDG_CONFIG_HOME/quorvel/widgets.json (~/.config when unset or not absolute).
  static std::filesystem::path defaultPath();

  explicit PlacedWidgetsStore(std::filesystem::path file, const core::Clock& clock);

  // In the order placed; entries of unknown widgets or sizes are skipped.
  std::vector<PlacedWidget> load() const;
  // False when the file could not be written (the list is kept for this run).
  bool save(const std::vector<PlacedWidget>& widgets);

 private:
  core::FileUserDefaults file_;
};

}  // namespace quorvel::widgets
