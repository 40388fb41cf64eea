#include "platform/gtk/accessible.h"

#include <gtk/gtk.h>
#include <gtkmm/root.h>

#include <string>

namespace quorvel::platform {

namespace {

void alertDialogRole(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
}

void dialogRole(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_DIALOG);
}

void alertRole(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_ALERT);
}

}  // namespace

void setAccessibleLabel(Gtk::Widget& widget, std::string_view label) {
  const std::string text(label);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.c_str(), -1);
}

void setAccessibleDescription(Gtk::Widget& widget, std::string_view description) {
  const std::string text(description);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 text.c_str(), -1);
}

void setLabelledBy(Gtk::Widget& widget, Gtk::Widget& label) {
  gtk_accessible_update_relation(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 label.gobj(), nullptr, -1);
}

namespace {

void collectTexts(GtkWidget* widget, std::string& into) {
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_LABEL(widget)) {
    const std::string text = gtk_label_get_text(GTK_LABEL(widget));
    if (text.empty()) return;
    if (!into.empty()) into += ' ';
    into += text;
    return;
  }
  for (auto* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    collectTexts(child, into);
  }
}

}  // namespace

void readByItsText(Gtk::Widget& widget) {
  std::string text;
  collectTexts(widget.gobj(), text);
  setAccessibleLabel(widget, text);
}

void hideFromAccessibility(Gtk::Widget& widget, bool hidden) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN,
                              hidden ? TRUE : FALSE, -1);
}

Gtk::Image* decorativeImage(const char* iconName) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName);
  hideFromAccessibility(*image);
  return image;
}

AlertDialogWindow::AlertDialogWindow()
    : Glib::ObjectBase("QuorvelAlertDialogWindow"), Glib::ExtraClassInit(alertDialogRole) {}

DialogWindow::DialogWindow()
    : Glib::ObjectBase("QuorvelDialogWindow"), Glib::ExtraClassInit(dialogRole) {}

void groupRoleClassInit(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_GROUP);
}

void readShownPageOnly(Gtk::Stack& stack) {
  const auto follow = [&stack] {
    auto* shown = stack.get_visible_child();
    for (auto* page = stack.get_first_child(); page; page = page->get_next_sibling()) {
      hideFromAccessibility(*page, page != shown);
    }
  };
  stack.property_visible_child().signal_changed().connect(follow);
  follow();
}

void readShownPagesOnly(Gtk::Widget& widget) {
  if (auto* stack = dynamic_cast<Gtk::Stack*>(&widget)) readShownPageOnly(*stack);
  for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    readShownPagesOnly(*child);
  }
}

AlertBox::AlertBox(Gtk::Orientation orientation, int spacing)
    : Glib::ObjectBase("QuorvelAlertBox"),
      Glib::ExtraClassInit(alertRole),
      Gtk::Box(orientation, spacing) {}

namespace {

// A screen reader reads an alert when it shows: a new text while shown shows it anew.
void showAlert(Gtk::Widget& alert, bool changed, bool shown) {
  if (!shown) {
    alert.set_visible(false);
    return;
  }
  if (changed && alert.get_visible()) alert.set_visible(false);
  alert.set_visible(true);
}

}  // namespace

void AlertBox::say(Gtk::Label& line, const Glib::ustring& text) {
  const bool changed = line.get_text() != text;
  line.set_text(text);
  setAccessibleLabel(*this, text.raw());
  showAlert(*this, changed, !text.empty());
}

AlertLabel::AlertLabel() : Glib::ObjectBase("QuorvelAlertLabel"), Glib::ExtraClassInit(alertRole) {}

void AlertLabel::say(const Glib::ustring& text) {
  const bool changed = get_text() != text;
  set_text(text);
  showAlert(*this, changed, !text.empty());
}

namespace {

// The window's focus read through GTK: the window may still name a widget already gone, and
// wrapping that one again is refused.
GtkWidget* focusOf(Gtk::Widget& widget) {
  auto* root = gtk_widget_get_root(widget.gobj());
  return root ? gtk_root_get_focus(root) : nullptr;
}

bool within(GtkWidget* focus, Gtk::Widget& widget) {
  return focus && (focus == widget.gobj() || gtk_widget_is_ancestor(focus, widget.gobj()));
}

}  // namespace

bool holdsFocus(Gtk::Widget& widget) {
  return within(focusOf(widget), widget);
}

void FocusKeeper::setSensitive(Gtk::Widget& widget, bool sensitive) {
  if (!sensitive) {
    if (widget.get_sensitive() && holdsFocus(widget)) {
      left_ = focusOf(widget);
      if (fallback_) fallback_->grab_focus();
    }
    widget.set_sensitive(false);
    return;
  }
  widget.set_sensitive(true);
  if (within(left_, widget)) {
    const bool waiting = fallback_ ? holdsFocus(*fallback_) : widget.get_root() && !focusOf(widget);
    if (waiting) gtk_widget_grab_focus(left_);
    left_ = nullptr;
  }
}

}  // namespace quorvel::platform
