#pragma once

// What a screen reader meets in a surface, read from GTK's own accessible objects in this
// process: the elements of the accessible tree with their roles and names, and the faults a
// screen-reader user runs into. The names follow GTK 4.8's rule for the AT-SPI name: the
// accessible label, else the labels of the labelled-by relation, else the widget's type name.
// Readable only with GTK_A11Y=test (GTK keeps the attributes in memory then).

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace quorvel::testing {

struct AccessibleElement {
  GtkWidget* widget = nullptr;
  GtkAccessibleRole role = GTK_ACCESSIBLE_ROLE_NONE;
  std::string name;          // as read out; the type name when nothing names it
  bool interactive = false;  // a control, or an element that takes the keyboard focus
  bool drawn = false;        // mapped: on screen, not a closed revealer or a hidden page
};

// Whether GTK keeps the accessible attributes readable (GTK_A11Y=test).
bool accessibleTreeReadable();

// The elements of the tree under `root` in order: what is not visible or is hidden from
// accessibility is left out with everything inside it, as GTK leaves it out of the tree.
std::vector<AccessibleElement> accessibleTree(GtkWidget* root);

// The name a screen reader reads for `widget`.
std::string accessibleName(GtkWidget* widget);
// Its description (a hint read after the name), or empty.
std::string accessibleDescription(GtkWidget* widget);
// Whether it and everything inside it are left out of the tree (hidden from accessibility).
bool hiddenFromAccessibility(GtkWidget* widget);
std::string roleName(GtkAccessibleRole role);

// One line per fault under `root`: an interactive element without a Spanish name (none, its
// widget type's, or an identifier), an image or another element of ours read by its type name,
// an interactive element in the tree that is not drawn. Empty when a screen-reader user meets
// none. GTK's own inner parts (a scrolled window's bars) are left to GTK.
std::vector<std::string> accessibilityFaults(GtkWidget* root);

// The faults as one text for a failure message.
std::string describe(const std::vector<std::string>& faults);

}  // namespace quorvel::testing
