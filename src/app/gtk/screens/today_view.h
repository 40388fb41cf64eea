#pragma once

#include <gtkmm/widget.h>

#include <memory>

#include "app/gtk/screens/screen_environment.h"
#include "app/gtk/screens/section_screens.h"

namespace quorvel::app {

// The today section's screen ("today-view").
std::unique_ptr<Gtk::Widget> makeTodayView(const SectionContext& context,
                                           const ScreenEnvironment& environment);

}  // namespace quorvel::app
