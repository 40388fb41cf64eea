/*
 * A modal alert window tied to a parent window: a title, an optional body, an optional text field
 * and a row of equal-width choice buttons. Every way of answering (a button click, Escape, press,
 * or closing the window) ends in answer. answer reports the chosen button's index, or −1 for a
 * close, hides the window, and ignores every later call. The window never closes on its own, so
 * its lifetime stays with whoever owns the ShellAlert.
 */
#include "workspace/gtk/shell_alert_window.h"

#include <gio/gio.h>
#include <giomm/application.h>
#include <giomm/themedicon.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>
#include <gtkmm/settings.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "store/widget_connection.h"
#include "workspace/gtk/brand_style.h"
#include "workspace/gtk/workspace_shell_view_parts.h"
#include "workspace/shell/shell_symbols.h"

namespace quorvel::workspace {

using namespace shell_view;

ShellAlert::ShellAlert(Gtk::Window& parent, const std::string& title, const std::string& body,
                       std::vector<Choice> choices, std::optional<std::string> placeholder,
                       std::function<void(int)> answered)
    : Glib::ObjectBase("QuorvelShellAlert"),
      box_(Gtk::Orientation::VERTICAL, 12),
      buttons_(Gtk::Orientation::HORIZONTAL, 8),
      answered_(std::move(answered)) {
  set_transient_for(parent);
  set_modal(true);
  set_destroy_with_parent(true);
  set_resizable(false);
  set_title(title);
  set_default_size(380, -1);
  add_css_class("quorvel-alert");
  gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title.c_str(), -1);
  // Read with the title when the alert opens, whichever answer has the focus.
  platform::setAccessibleDescription(*this, body);
  // A title bar with the close button only: the title is in the content.
  auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
  // An empty box replaces the title, so the header bar shows only the close button and the title
  // is not shown twice.
  bar->set_title_widget(*Gtk::make_managed<Gtk::Box>());
  bar->add_css_class("flat");
  set_titlebar(*bar);

  box_.set_margin_start(24);
  box_.set_margin_end(24);
  box_.set_margin_bottom(20);
  title_.set_text(title);
  title_.add_css_class("title-3");
  title_.set_wrap(true);
  title_.set_max_width_chars(40);
  title_.set_justify(Gtk::Justification::CENTER);
  box_.append(title_);
  body_.set_text(body);
  body_.set_wrap(true);
  body_.set_max_width_chars(48);
  body_.set_selectable(true);
  body_.set_justify(Gtk::Justification::CENTER);
  // Hidden when empty, so a body-less alert keeps no blank gap in the box's 12 px spacing.
  body_.set_visible(!body.empty());
  box_.append(body_);
  if (placeholder) {
    entry_ = std::make_unique<Gtk::Entry>();
    entry_->set_placeholder_text(*placeholder);
    // GTK does not read the placeholder as the field's name.
    setAccessibleLabel(*entry_, *placeholder);
    // Enter in the field activates the window's default widget, which is the suggested button when
    // there is one.
    entry_->set_activates_default(true);
    box_.append(*entry_);
  }
  buttons_.set_homogeneous(true);
  buttons_.set_margin_top(8);
  int index = 0;
  for (auto& choice : choices) {
    auto button = std::make_unique<Gtk::Button>(choice.label);
    button->set_hexpand(true);
    if (choice.destructive) button->add_css_class("destructive-action");
    if (choice.suggested) button->add_css_class("suggested-action");
    // The index is captured by value and matches the button's position in choices, which is the
    // number the answered callback receives.
    button->signal_clicked().connect([this, index] { answer(index); });
    buttons_.append(*button);
    // With several suggested choices, the last one becomes the default widget.
    if (choice.suggested) set_default_widget(*button);
    choices_.push_back(std::move(button));
    ++index;
  }
  box_.append(buttons_);
  set_child(box_);
  // Escape answers as the cancel choice does; an alert with one button, as that button.
  int escapeIndex = choices.size() == 1 ? 0 : -1;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].cancel) escapeIndex = static_cast<int>(i);
  }
  if (escapeIndex >= 0) {
    auto escape = Gtk::ShortcutController::create();
    escape->add_shortcut(Gtk::Shortcut::create(
        Gtk::KeyvalTrigger::create(GDK_KEY_Escape, Gdk::ModifierType(0)),
        Gtk::CallbackAction::create([this, escapeIndex](Gtk::Widget&, const Glib::VariantBase&) {
          // Emits "clicked" rather than calling answer directly, so Escape goes through the same
          // handler a mouse click does.
          g_signal_emit_by_name(choices_[static_cast<std::size_t>(escapeIndex)]->gobj(), "clicked");
          return true;
        })));
    add_controller(escape);
  }
  // The focus starts on the answer, not on the selectable text (which it would select whole).
  if (entry_) {
    set_focus(*entry_);
  } else if (auto* suggested = get_default_widget()) {
    set_focus(*suggested);
  } else if (!choices_.empty()) {
    set_focus(*choices_.front());
  }
  // Connected before the default handler and returning true, so the window is never closed or
  // destroyed by the close button; answer reports −1 and only hides it.
  signal_close_request().connect(
      [this] {
        answer(-1);
        return true;
      },
      false);
}

ShellAlert::~ShellAlert() {
  // Marks the alert answered, so signals raised while its widgets are torn down report nothing to
  // the callback.
  done_ = true;
}

void ShellAlert::setBody(const std::string& body) {
  body_.set_text(body);
  platform::setAccessibleDescription(*this, body);
  body_.set_visible(!body.empty());
}

// Exact match on the button's label; the first match wins, and the result is null when no button
// has that label.
Gtk::Button* ShellAlert::button(std::string_view label) {
  for (auto& button : choices_) {
    if (button->get_label() == Glib::ustring(str(label))) return button.get();
  }
  return nullptr;
}

bool ShellAlert::press(std::string_view label) {
  auto* target = button(label);
  // Refuses an insensitive button, just as a user could not click it. The return value says
  // whether a click was emitted.
  if (!target || !target->get_sensitive()) return false;
  g_signal_emit_by_name(target->gobj(), "clicked");
  return true;
}

void ShellAlert::answer(int index) {
  // The flag makes answering one-shot: a close after a click, or a second click, reaches the
  // callback at most once.
  if (done_) return;
  done_ = true;
  set_visible(false);
  if (answered_) answered_(index);
}

}  // namespace quorvel::workspace
