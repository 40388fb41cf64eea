/*
 * Types keys on the X server through XTest from an Xlib connection of its own, separate from
 * GDK's. typeKeys first turns the whole string into chords of keycodes, so an unknown name fails
 * before any key is sent. It then gives the window X input focus when its surface is an X11 one,
 * and sends each chord: presses in order, releases in reverse. After every XSync, settle runs
 * GLib's default main context long enough for GDK to read the events back before the next chord
 * goes out.
 */
#include "gui/keyboard_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// From gdk/x11/gdkx.h, whose X11 headers stay out of GTK's here.
extern "C" {
GType gdk_x11_surface_get_type(void);
unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);
}

namespace quorvel::testing {

namespace {

// Closes the XTest connection on every return of typeKeys, the early false ones included.
struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// The lowercase aliases map to the left-hand modifiers; any other name ("Tab", "F10", "w") goes to
// XStringToKeysym, which gives NoSymbol for an unknown name.
KeySym keySymOf(const std::string& name) {
  if (name == "shift") return XK_Shift_L;
  if (name == "ctrl") return XK_Control_L;
  if (name == "alt") return XK_Alt_L;
  return XStringToKeysym(name.c_str());
}

void settle() {
  // The events travel through the X server and come back on GDK's connection.
  bool expired = false;
  g_timeout_add(
      150,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!expired) g_main_context_iteration(nullptr, TRUE);
  // After the 150 ms wait, handles whatever is already pending without blocking, then returns.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

bool typeKeys(GtkWidget* window, std::string_view keys) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor)) return false;

  std::vector<std::vector<KeyCode>> chords;
  std::istringstream words{std::string(keys)};
  for (std::string chord; words >> chord;) {
    std::vector<KeyCode> codes;
    std::size_t start = 0;
    // "<=" also parses the segment after the last "+"; a trailing or doubled "+" gives an empty
    // name, so NoSymbol and a false return.
    while (start <= chord.size()) {
      auto end = chord.find('+', start);
      if (end == std::string::npos) end = chord.size();
      const KeySym sym = keySymOf(chord.substr(start, end - start));
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display.get(), sym);
      if (code == 0) return false;
      codes.push_back(code);
      start = end + 1;
    }
    chords.push_back(std::move(codes));
  }

  if (window) {
    auto* surface = gtk_native_get_surface(gtk_widget_get_native(window));
    if (surface && G_TYPE_CHECK_INSTANCE_TYPE(surface, gdk_x11_surface_get_type())) {
      // When the surface is not an X11 one, nothing is focused and the keys go wherever the X
      // focus already is.
      XSetInputFocus(display.get(), gdk_x11_surface_get_xid(surface), RevertToParent, CurrentTime);
      XSync(display.get(), False);
      settle();
    }
  }
  for (const auto& chord : chords) {
    for (auto code : chord) XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    // Released in reverse, so "shift+F10" lets go of F10 before Shift, as a hand does.
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) {
      XTestFakeKeyEvent(display.get(), *it, False, CurrentTime);
    }
    XSync(display.get(), False);
    settle();
  }
  return true;
}

}  // namespace quorvel::testing
