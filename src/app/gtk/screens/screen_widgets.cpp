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

namespace {

constexpr const char* kMaxWidthKey = "quorvel-max-width";

int maxWidthOf(GtkWidget* widget) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kMaxWidthKey));
}

// The holder is as wide as its column wants up to the maximum, and centres it.
void measureHolder(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum,
                   int* natural, int* minimumBaseline, int* naturalBaseline) {
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
  GtkWidget* child = gtk_widget_get_first_child(widget);
  if (!child || !gtk_widget_should_layout(child)) return;
  const int maxWidth = maxWidthOf(widget);
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    gtk_widget_measure(child, orientation, forSize, minimum, natural, nullptr, nullptr);
    *natural = std::max(*minimum, maxWidth);
    return;
  }
  int childMinimum = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &childMinimum, nullptr, nullptr,
                     nullptr);
  const int width = forSize < 0 ? maxWidth : std::max(childMinimum, std::min(forSize, maxWidth));
  gtk_widget_measure(child, orientation, width, minimum, natural, nullptr, nullptr);
}

void allocateHolder(GtkWidget* widget, int width, int height, int) {
  GtkWidget* child = gtk_widget_get_first_child(widget);
  if (!child || !gtk_widget_should_layout(child)) return;
  int childMinimum = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &childMinimum, nullptr, nullptr,
                     nullptr);
  const int childWidth = std::max(childMinimum, std::min(width, maxWidthOf(widget)));
  GtkAllocation allocation{std::max(0, (width - childWidth) / 2), 0, childWidth, height};
  gtk_widget_size_allocate(child, &allocation, -1);
}

GtkSizeRequestMode heightForWidth(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

}  // namespace

ColumnBox::ColumnBox(int maxWidth, int spacing)
    : Gtk::Box(Gtk::Orientation::VERTICAL, spacing), maxWidth_(maxWidth) {}

Gtk::Widget& ColumnBox::centred() {
  if (!holder_) {
    holder_ = Gtk::make_managed<Gtk::Box>();
    g_object_set_data(G_OBJECT(holder_->gobj()), kMaxWidthKey, GINT_TO_POINTER(maxWidth_));
    gtk_widget_set_layout_manager(
        GTK_WIDGET(holder_->gobj()),
        gtk_custom_layout_new(heightForWidth, measureHolder, allocateHolder));
    holder_->append(*this);
  }
  return *holder_;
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
  // Wide enough by nature that a line breaks only where the width runs out.
  label->set_max_width_chars(120);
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
