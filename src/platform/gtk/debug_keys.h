#pragma once

// GTK's inspector shows and changes every property of every widget of a window: whatever the
// window hides (a page behind the lock, a list behind the shield) it can bring back. GTK opens it
// on Ctrl+Shift+I and Ctrl+Shift+D whenever the desktop's GSettings key
// org.gtk.gtk4.Settings.Debug enable-inspector-keybinding is true, which Debian ships as its
// default.

namespace quorvel::platform {

// Makes both keys do nothing in every window of this process, GTK's own dialogs included,
// whatever the desktop's setting says. Call once at start, before the first window; it holds
// for the rest of the process. A developer still opens the inspector by starting the program
// with GTK_DEBUG=interactive.
void closeInspectorKeys();

}  // namespace quorvel::platform
