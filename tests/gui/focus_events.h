#pragma once

// The keyboard's moves as a screen reader hears them: the focus events of this process on the
// AT-SPI bus, read once everything the window had to do has been done and heard.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/atspi_bus.h"
#include "gui/gui_support.h"

namespace quorvel::testing {

inline bool gainsFocus(const BusEvent& event) {
  return event.type == "object:state-changed:focused" && event.detail1 == 1;
}

// The focus events received since the bus's last forgetEvents(), once `window` has drawn two
// frames and run the work waiting after them (GTK moves a lost focus after a frame), and the bus
// has delivered everything sent until then: a change of the window's title, sent last, has come.
inline std::vector<BusEvent> focusEventsSoFar(AtspiBus& bus, GtkWindow* window) {
  int frames = 0;
  const guint tick = gtk_widget_add_tick_callback(
      GTK_WIDGET(window),
      [](GtkWidget*, GdkFrameClock*, gpointer counted) -> gboolean {
        ++*static_cast<int*>(counted);
        return G_SOURCE_CONTINUE;
      },
      &frames, nullptr);
  EXPECT_TRUE(iterateUntil([&] { return frames >= 2; }, std::chrono::seconds(20)))
      << "the window drew no frame";
  gtk_widget_remove_tick_callback(GTK_WIDGET(window), tick);
  drainMainLoop();
  const char* shown = gtk_window_get_title(window);
  const std::string title = shown ? shown : "";
  const std::string marker = title + " \u00b7";
  gtk_window_set_title(window, marker.c_str());
  EXPECT_TRUE(bus.waitForEvent([&](const BusEvent& e) {
    return e.type.rfind("object:property-change:accessible-name", 0) == 0 && e.data == marker;
  })) << "the bus did not deliver the window's new title";
  gtk_window_set_title(window, title.c_str());
  std::vector<BusEvent> focus;
  for (const auto& event : bus.history()) {
    if (gainsFocus(event)) focus.push_back(event);
  }
  return focus;
}

// Whether every focus event comes from a named node inside a window (one with a parent).
inline ::testing::AssertionResult everyFocusNamedAndPlaced(const std::vector<BusEvent>& focus) {
  for (const auto& event : focus) {
    if (event.name.empty() || event.parentRole.empty()) {
      return ::testing::AssertionFailure() << "the keyboard went to " << describe(event)
                                           << " on its way:" << describeEvents(focus);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quorvel::testing
