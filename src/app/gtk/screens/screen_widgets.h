#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>
#include <string_view>

namespace quorvel::app {

// A vertical box at most `maxWidth` wide, centred in the width its holder is given.
class ColumnBox : public Gtk::Box {
 public:
  ColumnBox(int maxWidth, int spacing);
  // What to put in the parent in place of the column itself.
  Gtk::Widget& centred();

 private:
  int maxWidth_;
  Gtk::Box* holder_ = nullptr;
};

// The name assistive technology reads for `widget`.
void setAccessibleLabel(Gtk::Widget& widget, std::string_view label);
// Marks a label as a heading for assistive technology.
void markHeading(Gtk::Widget& widget);

// A wrapping label aligned to the leading edge, with the given style classes (space-separated).
Gtk::Label* makeText(std::string_view text, std::string_view classes = "");
// A symbol and a text side by side, as one label for assistive technology.
Gtk::Box* makeSymbolLabel(std::string_view text, std::string_view symbol,
                          std::string_view classes = "");

}  // namespace quorvel::app
