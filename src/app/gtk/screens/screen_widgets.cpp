/*
 * Holds helpers shared by the native screens: a width-capped centring column, a redraw coalesced
 * on idle, accessible names for widgets and drop-downs, and wrapping labels. ColumnBox::centred
 * wraps the column in a holder whose custom GTK layout reads the cap stored in the holder's
 * GObject data. That layout measures the column's height at the clamped width and allocates it in
 * the middle. readDropDown replaces a drop-down's list factory. Through one shared OptionRows
 * record it keeps the inner button's name and hint, and each option row's check mark, in step with
 * the selection.
 */
#include "app/gtk/screens/screen_widgets.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/listitem.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringobject.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "app/gtk/symbol_icons.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

namespace {

// Splits on any whitespace, so "a  b" adds a and b, and an empty string adds nothing.
void addClasses(Gtk::Widget& widget, std::string_view classes) {
  std::istringstream words{std::string(classes)};
  std::string word;
  while (words >> word) widget.add_css_class(word);
}

}  // namespace

namespace {

// Key under which centred stores the column's maximum width on the holder's GObject, because the C
// layout callbacks receive only the widget.
constexpr const char* kMaxWidthKey = "quorvel-max-width";

// A widget without the key reads as 0.
int maxWidthOf(GtkWidget* widget) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kMaxWidthKey));
}

// The holder is as wide as its column wants up to the maximum, and centres it.
void measureHolder(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum,
                   int* natural, int* minimumBaseline, int* naturalBaseline) {
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
  // With no child, or a hidden one, the holder asks for nothing at all.
  GtkWidget* child = gtk_widget_get_first_child(widget);
  if (!child || !gtk_widget_should_layout(child)) return;
  const int maxWidth = maxWidthOf(widget);
  // Horizontally the minimum is the column's own, and the natural width is the cap unless the
  // minimum is larger. A column needing 320 under a 500 cap reports 320 minimum and 500 natural.
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    gtk_widget_measure(child, orientation, forSize, minimum, natural, nullptr, nullptr);
    *natural = std::max(*minimum, maxWidth);
    return;
  }
  // For height, the column is measured at the width it will actually get. That is the offered
  // width clamped to the cap but never below the column's minimum, or the cap when no width is
  // offered (-1). With cap 500 and minimum 320, an offer of 800 measures at 500 and an offer of
  // 200 measures at 320.
  int childMinimum = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &childMinimum, nullptr, nullptr,
                     nullptr);
  const int width = forSize < 0 ? maxWidth : std::max(childMinimum, std::min(forSize, maxWidth));
  gtk_widget_measure(child, orientation, width, minimum, natural, nullptr, nullptr);
}

// Gives the column the same clamped width and the full height, with equal space on both sides.
// With width 800 and cap 500 the column starts at x = 150; when the column's minimum exceeds the
// width, the offset clamps to 0 instead of going negative.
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

// Height-for-width, so GTK asks measureHolder for the height at a known width, which is the path
// that clamps.
GtkSizeRequestMode heightForWidth(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

}  // namespace

ColumnBox::ColumnBox(int maxWidth, int spacing)
    : Gtk::Box(Gtk::Orientation::VERTICAL, spacing), maxWidth_(maxWidth) {}

// The holder is built on the first call and the same one is returned afterwards, so the column is
// appended to a holder only once. The holder is managed, and its parent owns it once it is
// appended.
Gtk::Widget& ColumnBox::centred() {
  if (!holder_) {
    holder_ = Gtk::make_managed<Gtk::Box>();
    g_object_set_data(G_OBJECT(holder_->gobj()), kMaxWidthKey, GINT_TO_POINTER(maxWidth_));
    // The custom layout manager replaces the box's own layout, so the holder places only its first
    // child, through the callbacks above.
    gtk_widget_set_layout_manager(
        GTK_WIDGET(holder_->gobj()),
        gtk_custom_layout_new(heightForWidth, measureHolder, allocateHolder));
    holder_->append(*this);
  }
  return *holder_;
}

// A connected idle source means a redraw is already queued, and later requests join it. The
// callback returns false, so the source runs once and the connection ends, letting the next
// schedule queue again.
void IdleRefresh::schedule() {
  if (pending_.connected()) return;
  pending_ = Glib::signal_idle().connect([this] {
    refresh_();
    return false;
  });
}

void setAccessibleLabel(Gtk::Widget& widget, std::string_view label) {
  const std::string text(label);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.c_str(), -1);
}

void markHeading(Gtk::Widget& widget) {
  // The property list ends with -1, as gtk_accessible_update_property requires.
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LEVEL, 2,
                                 -1);
}

namespace {

// Items that are not Gtk::StringObject read as empty text.
std::string optionText(const Glib::RefPtr<Glib::ObjectBase>& item) {
  auto string = std::dynamic_pointer_cast<Gtk::StringObject>(item);
  return string ? std::string(string->get_string()) : std::string();
}

// Clears focusability on every descendant, recursively, but leaves `widget` itself focusable.
void unfocusInside(GtkWidget* widget) {
  for (auto* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    gtk_widget_set_focusable(child, FALSE);
    unfocusInside(child);
  }
}

// The button GTK puts inside a drop-down: named, with the chosen option as its hint; what it
// shows inside is no stop of its own.
void readChoice(Gtk::DropDown& dropDown, const std::string& title) {
  // Relies on GTK keeping the drop-down's toggle button as its first child; any other first child
  // leaves the drop-down unnamed here.
  auto* button = dropDown.get_first_child();
  if (!button || !GTK_IS_TOGGLE_BUTTON(button->gobj())) return;
  setAccessibleLabel(*button, title);
  std::string chosen;
  // The position is checked against the item count because an empty model or no selection gives a
  // position past the end, and the hint then stays empty.
  if (auto model = dropDown.get_model(); model && dropDown.get_selected() < model->get_n_items())
    chosen = optionText(model->get_object(dropDown.get_selected()));
  platform::setAccessibleDescription(*button, chosen);
  unfocusInside(button->gobj());
}

// The options' rows: GTK's own look (the text, a check mark on the chosen one), each row named by
// its text. The row widget is GTK's, the parent of what the factory makes.
struct OptionRows {
  Gtk::DropDown* dropDown;
  // List items that are currently bound, each with its check image. Rows enter on bind and leave
  // on unbind, so a recycled row is never marked through a stale entry.
  std::vector<std::pair<Glib::RefPtr<Gtk::ListItem>, Gtk::Image*>> bound;

  // Opacity rather than visibility keeps the check's space in every row, so rows with and without
  // the mark line up.
  void mark() {
    for (auto& [item, check] : bound)
      check->set_opacity(item->get_position() == dropDown->get_selected() ? 1 : 0);
  }
};

}  // namespace

void readDropDown(Gtk::DropDown& dropDown, std::string_view title) {
  const std::string name(title);
  setAccessibleLabel(dropDown, name);
  // Shared by the factory's callbacks and the selection handler, and lives as long as any of them.
  auto rows = std::make_shared<OptionRows>(OptionRows{&dropDown, {}});
  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    auto* text = Gtk::make_managed<Gtk::Label>();
    text->set_xalign(0);
    text->set_hexpand(true);
    box->append(*text);
    box->append(*platform::decorativeImage("object-select-symbolic"));
    item->set_child(*box);
  });
  // Fills a recycled row: its text, the accessible name on GTK's row widget (the box's parent) and
  // the registration of its check. Then it marks all rows against the current selection.
  factory->signal_bind().connect([rows](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* box = item->get_child();
    if (!box) return;
    const auto text = optionText(item->get_item());
    if (auto* label = dynamic_cast<Gtk::Label*>(box->get_first_child())) label->set_text(text);
    if (auto* row = box->get_parent()) setAccessibleLabel(*row, text);
    if (auto* check = dynamic_cast<Gtk::Image*>(box->get_last_child()))
      rows->bound.emplace_back(item, check);
    rows->mark();
  });
  factory->signal_unbind().connect([rows](const Glib::RefPtr<Gtk::ListItem>& item) {
    std::erase_if(rows->bound, [&](const auto& entry) { return entry.first == item; });
  });
  dropDown.set_list_factory(factory);
  // Each selection change updates the button's hint and moves the check mark.
  dropDown.property_selected().signal_changed().connect([&dropDown, name, rows] {
    readChoice(dropDown, name);
    rows->mark();
  });
  // Adding or removing options can change what the selected position points at, so the hint is
  // read again. Only the model set at this moment is watched.
  if (auto model = dropDown.get_model()) {
    model->signal_items_changed().connect(
        [&dropDown, name](guint, guint, guint) { readChoice(dropDown, name); });
  }
  // Names the button for the selection as it stands now, before any change arrives.
  readChoice(dropDown, name);
  // The pop-over's list of options is read by the picker's title.
  std::function<void(Gtk::Widget&)> nameList = [&](Gtk::Widget& widget) {
    // Walks the drop-down's descendants depth-first and names each list view it meets by the
    // picker's title, without descending into it. nameList is a std::function so that the lambda
    // can call itself.
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
      if (GTK_IS_LIST_VIEW(child->gobj())) {
        setAccessibleLabel(*child, name);
        return;
      }
      nameList(*child);
    }
  };
  nameList(dropDown);
}

Gtk::Label* makeText(std::string_view text, std::string_view classes) {
  auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
  label->set_wrap(true);
  // Breaks lines between words, and inside a word only when that word alone does not fit.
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
  // The image comes first and the label takes the spare width. The classes go on the box rather
  // than on the label.
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  box->append(*makeSymbolImage(symbol));
  auto* label = makeText(text);
  label->set_hexpand(true);
  box->append(*label);
  addClasses(*box, classes);
  return box;
}

}  // namespace quorvel::app
