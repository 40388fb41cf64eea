#include "app/gtk/screens/screen_widgets.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <sstream>

#include "app/gtk/symbol_icons.h"

namespace quorvel::app {

namespace {

void addClasses(Gtk::Widget& widget, std::string_view classes) {
  std::istringstream words{std::string(classes)};
  std::string word;
  while (words >> word) widget.add_css_class(word);
}

}  // namespace

ColumnBox::ColumnBox(int maxWidth, int spacing)
    : Gtk::Box(Gtk::Orientation::VERTICAL, spacing), maxWidth_(maxWidth) {
  set_halign(Gtk::Align::CENTER);
}

void ColumnBox::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                              int& minimumBaseline, int& naturalBaseline) const {
  Gtk::Box::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
  if (orientation == Gtk::Orientation::HORIZONTAL) natural = std::max(minimum, maxWidth_);
}

void setAccessibleLabel(Gtk::Widget& widget, std::string_view label) {
  const std::string text(label);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.c_str(), -1);
}

void markHeading(Gtk::Widget& widget) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LEVEL, 2,
                                 -1);
}

Gtk::Label* makeText(std::string_view text, std::string_view classes) {
  auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
  label->set_wrap(true);
  label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  label->set_xalign(0);
  label->set_halign(Gtk::Align::START);
  addClasses(*label, classes);
  return label;
}

Gtk::Box* makeSymbolLabel(std::string_view text, std::string_view symbol,
                          std::string_view classes) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  box->append(*makeSymbolImage(symbol));
  auto* label = makeText(text);
  label->set_hexpand(true);
  box->append(*label);
  addClasses(*box, classes);
  return box;
}

}  // namespace quorvel::app
