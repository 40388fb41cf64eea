#pragma once

// "Actualizaciones de Quorvel": the updates sheet. It explains the policy, lets the user ask
// for a check and shows the driver's status line; "Listo" (also the Return key, except on
// "Buscar actualizaciones", which it presses) closes it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <string_view>
#include <vector>

#include "core/observable.h"
#include "platform/gtk/accessible.h"
#include "services/updates/desktop_updates.h"

namespace quorvel::services {

namespace update_settings_text {
inline constexpr std::string_view title = "Actualizaciones de Quorvel";
inline constexpr std::string_view policy =
    "Solo te avisaremos cuando haya una nueva versión. El instalador debe estar firmado y se "
    "verificará antes de aplicarlo.";
inline constexpr std::string_view check = "Buscar actualizaciones";
inline constexpr std::string_view checking = "Comprobando…";
inline constexpr std::string_view done = "Listo";
}  // namespace update_settings_text

class DesktopUpdateSettings final : public Gtk::Box {
 public:
  DesktopUpdateSettings(DesktopUpdates& updates, std::function<void()> dismiss);

 private:
  void redraw();

  DesktopUpdates& updates_;
  std::function<void()> dismiss_;
  Gtk::Box titleRow_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Image icon_;
  Gtk::Label title_, policy_;
  platform::AlertLabel status_;
  Gtk::Button check_;
  Gtk::Box actions_{Gtk::Orientation::HORIZONTAL};
  Gtk::Button done_;
  platform::FocusKeeper focus_{done_};
  std::vector<core::Subscription> subscriptions_;
};

}  // namespace quorvel::services
