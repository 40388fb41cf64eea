#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quorvel::platform {

// Keeps what is typed into `field` (a GtkPasswordEntry) off the accessibility bus, where GTK 4.8
// offers a password field's real text and sends each typed character with its text-changed
// event. The field's buffer then hands out only bullets, as the field draws them, and keeps
// the characters in memory of its own, wiped as it changes and when it goes; an insertion
// reaches the field's listeners as bullets. While the user shows the text with the field's
// reveal icon, it is drawn and read as typed.
void keepTypedSecretOffTheBus(GtkWidget* field);

// What was typed into `field` (prepared by keepTypedSecretOffTheBus).
std::string typedSecret(GtkWidget* field);

}  // namespace quorvel::platform
