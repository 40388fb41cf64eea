#include "platform/gtk/question_window.h"

#include <gtk/gtk.h>

#include <utility>

namespace quorvel::platform {

namespace {

Gtk::Window* activeApplicationWindow() {
  GApplication* application = g_application_get_default();
  if (!application || !GTK_IS_APPLICATION(application)) return nullptr;
  GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(application));
  return window ? Glib::wrap(window, false) : nullptr;
}

}  // namespace

Gtk::Window* questionParent(const std::function<Gtk::Window*()>& parent) {
  Gtk::Window* window = parent ? parent() : nullptr;
  return window ? window : activeApplicationWindow();
}

void setUpQuestionWindow(Gtk::Window& window, const char* name, Gtk::Window* parent,
                         std::function<void()> closed) {
  window.set_name(name);
  window.set_title("Quorvel");
  window.set_modal(true);
  window.set_resizable(false);
  window.set_default_size(360, -1);
  if (parent) window.set_transient_for(*parent);
  window.signal_close_request().connect(
      [closed = std::move(closed)] {
        closed();
        return true;
      },
      false);
}

void wrapQuestionText(Gtk::Label& label) {
  label.set_wrap(true);
  label.set_max_width_chars(40);
}

void setUpAnswers(Gtk::Box& row, Gtk::Button& other, Gtk::Button& suggested) {
  suggested.add_css_class("suggested-action");
  row.set_halign(Gtk::Align::END);
  row.append(other);
  row.append(suggested);
}

}  // namespace quorvel::platform
