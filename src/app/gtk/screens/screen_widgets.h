#pragma once

#include <gtkmm/box.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>

#include <functional>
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

// Runs a view's redraw once on the main loop's next idle turn, however often it is asked for
// before then: a redraw may replace the very widget whose signal asked for it.
class IdleRefresh {
 public:
  explicit IdleRefresh(std::function<void()> refresh) : refresh_(std::move(refresh)) {}
  IdleRefresh(const IdleRefresh&) = delete;
  IdleRefresh& operator=(const IdleRefresh&) = delete;
  ~IdleRefresh() { pending_.disconnect(); }
  void schedule();

 private:
  std::function<void()> refresh_;
  sigc::connection pending_;
};

// The name assistive technology reads for `widget`.
void setAccessibleLabel(Gtk::Widget& widget, std::string_view label);
// Marks a label as a heading for assistive technology.
void markHeading(Gtk::Widget& widget);

// A drop-down of strings read by `title`: GTK reads the button inside it, which takes the
// keyboard, and the options of its list by their types. The button is named by `title` with the
// chosen option as its hint, and each option by its text.
void readDropDown(Gtk::DropDown& dropDown, std::string_view title);

// A wrapping label aligned to the leading edge, with the given style classes (space-separated).
Gtk::Label* makeText(std::string_view text, std::string_view classes = "");
// A symbol and a text side by side, as one label for assistive technology.
Gtk::Box* makeSymbolLabel(std::string_view text, std::string_view symbol,
                          std::string_view classes = "");

}  // namespace quorvel::app
