#pragma once

// A walk over one window as a screen reader meets it on the AT-SPI bus: the faults `busFaults`
// finds, and besides them a control read twice over (its hint or its name repeating its name)
// and a cell the keyboard or a selection reaches that is read by a toolkit type.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "gui/atspi_bus.h"

namespace quorvel::testing {

// Whether an alert inside the window is taken as a fault (a status line of the alert role is how
// a window announces its text; only a window of that role has to be a dialog).
enum class MessageLines { faults, allowed };

inline const std::regex& toolkitTypeName() {
  static const std::regex typeName("(Gtk|Gdk|Adw|WebKit|gtkmm__)[A-Za-z_]*");
  return typeName;
}

// Every element of `window` read by a toolkit type's name, interactive or not (GTK's own scroll
// bars are such; a window without them should have none).
inline std::vector<std::string> readByType(const BusNode& window) {
  std::vector<std::string> found;
  for (const auto* node : findAll(window, [](const BusNode& node) {
         return node.has("visible") && std::regex_match(node.name, toolkitTypeName());
       })) {
    found.push_back(describe(*node));
  }
  return found;
}

inline ::testing::AssertionResult readsEveryControl(const BusNode& window,
                                                    MessageLines lines = MessageLines::faults) {
  auto faults = busFaults(window);
  if (lines == MessageLines::allowed) {
    std::erase_if(faults, [](const std::string& fault) {
      return fault.find(" > alert \u00ab") != std::string::npos &&
             fault.ends_with("an alert that is not a dialog");
    });
  }
  static const std::regex doubled(R"((.+) \1)");
  for (const auto* node :
       findAll(window, [](const BusNode& node) { return node.has("visible"); })) {
    if (interactiveRole(node->role) && !node->name.empty() &&
        (node->description == node->name || std::regex_match(node->name, doubled))) {
      faults.push_back(describe(*node) + ": read twice over");
    }
    if ((node->has("focusable") || node->has("selectable")) &&
        std::regex_match(node->name, toolkitTypeName())) {
      faults.push_back(describe(*node) + ": read by its type");
    }
  }
  if (faults.empty()) return ::testing::AssertionSuccess();
  std::string text;
  for (const auto& fault : faults) text += "\n  " + fault;
  return ::testing::AssertionFailure() << text << "\n" << dump(window);
}

}  // namespace quorvel::testing
