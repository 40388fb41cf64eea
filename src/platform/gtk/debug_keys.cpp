#include "platform/gtk/debug_keys.h"

#include <gtk/gtk.h>

namespace quorvel::platform {

namespace {

// Answers the key as not handled: it goes on as any other key would, and nothing opens.
gboolean ignoreDebugging(GtkWindow*, gboolean, gpointer) {
  return FALSE;
}

}  // namespace

void closeInspectorKeys() {
  static bool closed = false;
  if (closed) return;
  closed = true;
  // Both keys are bindings of GtkWindow's class that emit its "enable-debugging" signal; GTK
  // reads the desktop's setting only inside the signal's own handler. Replacing that handler for
  // GtkWindow replaces it for every kind of window, those GTK makes for itself as well. The
  // class stays referenced for the process's lifetime: the replacement lives in it.
  g_type_class_ref(GTK_TYPE_WINDOW);
  g_signal_override_class_handler("enable-debugging", GTK_TYPE_WINDOW, G_CALLBACK(ignoreDebugging));
}

}  // namespace quorvel::platform
