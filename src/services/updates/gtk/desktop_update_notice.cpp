#include "services/updates/gtk/desktop_update_notice.h"

#include <gdkmm/display.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <cmath>
#include <string>

#include "core/brand.h"
#include "core/css_number.h"
#include "platform/gtk/accessible.h"
#include "platform/gtk/display_style.h"

namespace quorvel::services {

namespace {

std::string brandGoldCss(double opacity) {
  const auto part = [](double v) { return std::to_string(static_cast<int>(std::lround(v * 255))); };
  const auto& gold = core::brandGold;
  return "rgba(" + part(gold.red) + "," + part(gold.green) + "," + part(gold.blue) + "," +
         core::cssNumber(opacity) + ")";
}

void installCss() {
  platform::installStyleOnce("desktop-update-notice", []() -> std::string {
    return ".quorvel-update-notice { background-color: alpha(@theme_bg_color, 0.92);"
           " border: 1px solid " +
           brandGoldCss(0.45) +
           "; border-radius: 18px; padding: 20px;"
           " box-shadow: 0 8px 20px rgba(0,0,0,0.14); margin: 20px; }\n"
           ".quorvel-update-notice .qu-icon { color: " +
           brandGoldCss(1) + "; }\n";
  });
}

// A box read as an alert. The role is the instance's own, given as it is made: GTK 4.8 can put
// a role given to a derived class on the bus as a filler.
Gtk::Box* makeAlertBox() {
  auto* box =
      GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                              12, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  return Gtk::manage(Glib::wrap(GTK_BOX(box)));
}

}  // namespace

DesktopUpdateNotice::DesktopUpdateNotice(DesktopUpdates& updates, std::function<void()> install)
    : updates_(updates), install_(std::move(install)), card_(*makeAlertBox()) {
  installCss();
  set_name("update-notice");
  set_transition_type(Gtk::RevealerTransitionType::SLIDE_UP);
  set_halign(Gtk::Align::START);
  set_valign(Gtk::Align::END);

  card_.set_name("update-notice-card");
  card_.add_css_class("quorvel-update-notice");
  card_.set_size_request(380, -1);
  platform::setAccessibleLabel(card_, update_notice_text::title);
  icon_.set_pixel_size(22);
  icon_.add_css_class("qu-icon");
  icon_.set_valign(Gtk::Align::START);
  platform::hideFromAccessibility(icon_);
  card_.append(icon_);

  title_.set_text(Glib::ustring(update_notice_text::title.data()));
  title_.add_css_class("heading");
  title_.set_xalign(0);
  version_.add_css_class("caption");
  version_.add_css_class("dim-label");
  version_.set_xalign(0);
  version_.set_name("update-notice-version");
  installButton_.set_label(Glib::ustring(update_notice_text::install.data()));
  installButton_.add_css_class("suggested-action");
  installButton_.set_name("update-notice-install");
  installButton_.signal_clicked().connect([this] {
    if (install_) install_();
  });
  laterButton_.set_label(Glib::ustring(update_notice_text::later.data()));
  laterButton_.add_css_class("flat");
  laterButton_.set_name("update-notice-later");
  laterButton_.signal_clicked().connect([this] { updates_.dismissUpdate(); });
  actions_.append(installButton_);
  actions_.append(laterButton_);
  texts_.append(title_);
  texts_.append(version_);
  texts_.append(actions_);
  texts_.set_hexpand(true);
  card_.append(texts_);
  set_child(card_);

  // Whether the banner may show at all is the window's to say (set_visible): it shows nothing
  // over the lock or the shield. What it announces is its own: the card, which takes no space
  // and stays out of the accessible tree while there is nothing to announce (GTK keeps a closed
  // revealer's content there).
  card_.set_visible(false);
  platform::hideFromAccessibility(card_);
  // The card is in the tree exactly while it is on screen: each time it is mapped (revealed, or
  // shown again by the window after the lock) and never while the window hides it.
  // A screen reader has not read the card before it maps, so GTK reports nothing as it appears:
  // its news is carried by the control with the keyboard while it shows.
  card_.signal_map().connect([this] {
    platform::hideFromAccessibility(card_, false);
    announce();
  });
  card_.signal_unmap().connect([this] {
    platform::hideFromAccessibility(card_);
    carrier_.carry(card_, {});
  });
  property_child_revealed().signal_changed().connect([this] {
    if (!get_child_revealed() && !get_reveal_child()) card_.set_visible(false);
  });
  subscriptions_.push_back(
      updates_.available.subscribe([this](const auto& available) { follow(available); }));
  follow(updates_.available.get());
}

bool DesktopUpdateNotice::shown() const {
  return card_.get_mapped();
}

void DesktopUpdateNotice::follow(const std::optional<std::string>& available) {
  if (available) {
    const bool wasShown = card_.get_mapped();
    // Set only once the notice shows: at this size the theme has the icon as SVG alone, and
    // looking it up would load the SVG renderer into every idle window.
    icon_.set_from_icon_name("software-update-available-symbolic");
    const std::string version = std::string(update_notice_text::versionPrefix) + *available;
    version_.set_text(version);
    platform::setAccessibleDescription(card_, version);
    card_.set_visible(true);
    // GTK counts a widget it shows as in the tree: it enters only as it is mapped (above).
    platform::hideFromAccessibility(card_, !card_.get_mapped());
    set_reveal_child(true);
    // A newer version found while it shows is read out too (else as it maps).
    if (wasShown) announce();
  } else {
    carrier_.carry(card_, {});
    set_reveal_child(false);
    if (!get_child_revealed()) card_.set_visible(false);
  }
}

void DesktopUpdateNotice::announce() {
  carrier_.carry(card_,
                 Glib::ustring(update_notice_text::title.data()) + ". " + version_.get_text());
}

}  // namespace quorvel::services
