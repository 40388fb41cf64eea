#pragma once

// Keys typed on the X server's keyboard (XTest), as a user types them: GTK receives them as real
// device events, so its own key handling (focus, shortcuts, controllers) runs as it does for the
// user.

#include <gtk/gtk.h>

#include <string_view>

namespace quorvel::testing {

// Gives `window` the X input focus, as a window manager does for the active window, and types
// `keys`: key names joined by "+" are one chord ("shift+F10", "ctrl+w"), chords separated by
// spaces are typed in turn ("Tab Tab Return"). Runs the main loop until GTK has handled them.
// Returns false when a key name is unknown or the display has no XTest.
bool typeKeys(GtkWidget* window, std::string_view keys);

}  // namespace quorvel::testing
