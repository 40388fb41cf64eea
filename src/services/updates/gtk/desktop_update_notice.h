#pragma once

// The update banner laid over the workspace while an update is available: "Actualizar ahora"
// runs the install action it was given, "Más tarde" hides the announced version. It takes no
// space while there is nothing to announce. The window decides whether it may show at all
// (its visibility): never over the lock or the shield; an update found meanwhile waits.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>

#include <functional>
#include <string_view>
#include <vector>

#include "core/observable.h"
#include "platform/gtk/accessible.h"
#include "services/updates/desktop_updates.h"

namespace quorvel::services {

namespace update_notice_text {
inline constexpr std::string_view title = "Una nueva versión de Quorvel";
inline constexpr std::string_view versionPrefix = "Versión ";
inline constexpr std::string_view install = "Actualizar ahora";
inline constexpr std::string_view later = "Más tarde";
}  // namespace update_notice_text

class DesktopUpdateNotice final : public Gtk::Revealer {
 public:
  DesktopUpdateNotice(DesktopUpdates& updates, std::function<void()> install);

  // What the version line reads ("Versión 2.4.1"); empty while hidden.
  Glib::ustring versionText() const { return version_.get_text(); }
  // Whether the banner is on screen.
  bool shown() const;

 private:
  void follow(const std::optional<std::string>& available);
  // Reads the news out (the banner is on screen).
  void announce();

  DesktopUpdates& updates_;
  std::function<void()> install_;
  Gtk::Box& card_;  // read as an alert; owned by the revealer
  Gtk::Image icon_;
  Gtk::Box texts_{Gtk::Orientation::VERTICAL, 8};
  Gtk::Label title_, version_;
  Gtk::Box actions_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Button installButton_, laterButton_;
  // The news is not about the control that has the keyboard: it keeps it until the keyboard moves.
  platform::MessageCarrier carrier_{platform::MessageCarrier::Hold::untilFocusMoves};
  std::vector<core::Subscription> subscriptions_;
};

}  // namespace quorvel::services
