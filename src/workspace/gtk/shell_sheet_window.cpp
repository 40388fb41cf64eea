#include "workspace/gtk/shell_sheet_window.h"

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

ShellSheet::ShellSheet(Gtk::Window& parent, const std::string& title, Gtk::Widget& content,
                       std::function<void()> closed, int minWidth, int minHeight,
                       std::function<void()> escape)
    : Glib::ObjectBase("QuorvelShellSheet"),
      content_(content),
      closed_(std::move(closed)),
      escape_(std::move(escape)) {
  set_transient_for(parent);
  set_modal(true);
  set_destroy_with_parent(true);
  set_title(title);
  set_size_request(minWidth, minHeight);
  add_css_class("quorvel-sheet");
  heading_.set_text(title);
  heading_.add_css_class("title");
  header_.set_title_widget(heading_);
  header_.set_show_title_buttons(static_cast<bool>(closed_));
  set_titlebar(header_);
  set_child(content_);
  signal_close_request().connect(
      [this] {
        if (closed_) closed_();
        return true;
      },
      false);
  // Escape is the desktop's cancel key: it closes the sheet, or cancels what it shows. It comes
  // after the content, which may use it first (a search field, a page of its own).
  if (escape_ || closed_) {
    auto escape = Gtk::ShortcutController::create();
    escape->add_shortcut(Gtk::Shortcut::create(
        Gtk::KeyvalTrigger::create(GDK_KEY_Escape, Gdk::ModifierType(0)),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
          if (escape_) {
            escape_();
          } else if (closed_) {
            closed_();
          }
          return true;
        })));
    add_controller(escape);
  }
}

ShellSheet::~ShellSheet() {
  // The content may belong to someone else (the popup's web view). A sheet still open when the
  // window closed went with it already.
  if (gobj()) unset_child();
}

Gtk::Button& ShellSheet::addButton(const std::string& label, std::function<void()> pressed) {
  auto button = std::make_unique<Gtk::Button>(label);
  button->signal_clicked().connect(std::move(pressed));
  header_.pack_end(*button);
  buttons_.push_back(std::move(button));
  return *buttons_.back();
}

Gtk::Button* ShellSheet::button(std::string_view label) {
  for (auto& button : buttons_) {
    if (button->get_label() == Glib::ustring(str(label))) return button.get();
  }
  return nullptr;
}

void ShellSheet::setHeading(const std::string& title) {
  set_title(title);
  heading_.set_text(title);
}

}  // namespace quorvel::workspace
