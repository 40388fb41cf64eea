/*
 * Builds the updates sheet as a vertical box: a title row, the policy text, the check button, the
 * status label and a row ending in "Listo". The check button asks the driver for a manual check.
 * The sheet redraws whenever the driver's checking or status values change, so the button label
 * and status line follow the updater's callbacks. On each map it makes "Listo" the window default
 * and calls configure. dismiss is supplied by the caller and may be empty.
 */
#include "services/updates/gtk/desktop_update_settings.h"

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

#include "platform/gtk/accessible.h"

namespace quorvel::services {

DesktopUpdateSettings::DesktopUpdateSettings(DesktopUpdates& updates, std::function<void()> dismiss)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 18), updates_(updates), dismiss_(std::move(dismiss)) {
  set_name("update-settings");
  set_margin(28);
  // Subtracting both margins gives 424 pixels of content, so the sheet is 480 pixels wide in
  // total.
  set_size_request(480 - 2 * 28, -1);
  set_hexpand(false);

  icon_.set_from_icon_name("software-update-available-symbolic");
  icon_.set_pixel_size(24);
  platform::hideFromAccessibility(icon_);
  title_.set_text(Glib::ustring(update_settings_text::title.data()));
  title_.add_css_class("title-2");
  title_.set_xalign(0);
  titleRow_.append(icon_);
  titleRow_.append(title_);
  append(titleRow_);

  policy_.set_text(Glib::ustring(update_settings_text::policy.data()));
  policy_.set_wrap(true);
  policy_.set_xalign(0);
  policy_.set_max_width_chars(46);
  policy_.add_css_class("dim-label");
  append(policy_);

  check_.set_halign(Gtk::Align::START);
  check_.set_name("update-settings-check");
  // Manual, so every outcome reaches the status line.
  check_.signal_clicked().connect([this] { updates_.check(true); });
  append(check_);

  status_.set_wrap(true);
  status_.set_xalign(0);
  status_.set_max_width_chars(46);
  status_.set_name("update-settings-status");
  append(status_);

  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  actions_.append(*spacer);
  done_.set_label(Glib::ustring(update_settings_text::done.data()));
  done_.add_css_class("suggested-action");
  done_.set_name("update-settings-done");
  // Lets "Listo" take activation when it is the window's default widget.
  done_.set_receives_default(true);
  done_.signal_clicked().connect([this] {
    if (dismiss_) dismiss_();
  });
  actions_.append(done_);
  append(actions_);

  // Return closes the sheet, unless the focus is on "Buscar actualizaciones": that button
  // takes it as a press, as any button does.
  auto keys = Gtk::EventControllerKey::create();
  // Capture runs before the focused child sees the key; returning false hands Return on to the
  // check button.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter) return false;
        if (platform::holdsFocus(check_)) return false;
        if (dismiss_) dismiss_();
        // Consuming the key stops any other focused widget from also acting on it.
        return true;
      },
      false);
  add_controller(keys);

  // Each time the sheet is shown.
  signal_map().connect([this] {
    // Before the sheet sits in a window, get_root yields no Gtk::Window and the cast gives null.
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->set_default_widget(done_);
    updates_.configure();
  });

  // The new value is ignored: redraw reads both current values itself.
  const auto changed = [this](const auto&) { redraw(); };
  subscriptions_.push_back(updates_.checking.subscribe(changed));
  subscriptions_.push_back(updates_.status.subscribe(changed));
  // Draws once now, so the sheet matches the driver before any change arrives.
  redraw();
}

void DesktopUpdateSettings::redraw() {
  const bool checking = updates_.checking.get();
  check_.set_label(Glib::ustring(
      (checking ? update_settings_text::checking : update_settings_text::check).data()));
  // Checking from the keyboard leaves the focus on the button while it waits.
  focus_.setWaiting(check_, checking);
  // Read out as it changes: the answer to the check the user asked for.
  const std::string& status = updates_.status.get();
  status_.say(status);
  // Keeps the status in the label property as well, for reading after the announcement; the -1
  // ends GTK's property list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(status_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 status.c_str(), -1);
}

}  // namespace quorvel::services
