/*
 * Builds the opening panel: a scrollable frame with a width-clamped, centred card that holds the
 * brand row, an accessible heading with subtitle, and a progress bar with caption and percentage.
 * Colours come from a per-instance CSS provider added for the whole display and scoped by a unique
 * style class, so panels with different palettes do not clash. update moves the bar and rebuilds
 * the CSS only when the dark flag flips. Unless animations are off, each map plays an ease-out
 * entrance that fades the frame in and slides it up.
 */
#include "workspace/gtk/opening_panel_view.h"

#include <gdkmm/frameclock.h>
#include <gtk/gtk.h>
#include <gtkmm/settings.h>

#include <algorithm>
#include <cmath>

#include "core/css_number.h"
#include "workspace/gtk/brand_mark.h"
#include "workspace/gtk/brand_style.h"

namespace quorvel::workspace {

namespace metrics = opening_panel_metrics;

namespace {

// A static counter gives each panel its own class; for example, the first panel gets
// "quorvel-opening-1". Numbers are never reused.
std::string nextStyleClass() {
  static unsigned panels = 0;
  return "quorvel-opening-" + std::to_string(++panels);
}

bool reducedMotion() {
  const auto settings = Gtk::Settings::get_default();
  // With no default settings, animations count as enabled.
  return settings && !settings->property_gtk_enable_animations().get_value();
}

void hideFromAccessibility(Gtk::Widget& widget) {
  // Used for the mark, which the brand word beside it names, and for the percentage, which repeats
  // the bar's value.
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

}  // namespace

// The card; the clamp around it keeps it to 420 pt.
class OpeningPanelView::Card final : public Gtk::Box {
 public:
  Card() : Gtk::Box(Gtk::Orientation::VERTICAL, static_cast<int>(metrics::cardSpacing)) {}
};

OpeningPanelView::OpeningPanelView(bool dark, double progress)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      dark_(dark),
      styleClass_(nextStyleClass()),
      css_(Gtk::CssProvider::create()),
      frame_(Gtk::Orientation::VERTICAL),
      card_(std::make_unique<Card>()),
      clamp_(static_cast<int>(metrics::cardMaxWidth)),
      brandRow_(Gtk::Orientation::HORIZONTAL, static_cast<int>(metrics::brandSpacing)),
      headingBlock_(Gtk::Orientation::VERTICAL, static_cast<int>(metrics::headingSpacing)),
      progressBlock_(Gtk::Orientation::VERTICAL, static_cast<int>(metrics::progressSpacing)),
      progressRow_(Gtk::Orientation::HORIZONTAL) {
  set_name(std::string(openingPanelIdentifier));
  add_css_class(styleClass_);
  add_css_class("quorvel-opening");
  set_hexpand(true);
  set_vexpand(true);
  // The provider applies to the whole display, so applyStyle scopes every rule to styleClass_; the
  // destructor removes the provider again.
  Gtk::StyleContext::add_provider_for_display(get_display(), css_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // Only vertical scrolling is allowed, so a short window can still reach the whole card.
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller_.set_vexpand(true);
  scroller_.set_hexpand(true);
  append(scroller_);
  frame_.set_margin(static_cast<int>(metrics::outerInset));
  scroller_.set_child(frame_);

  card_->add_css_class("quorvel-opening-card");
  clamp_.setChild(*card_);
  clamp_.set_valign(Gtk::Align::CENTER);
  clamp_.set_vexpand(true);
  frame_.append(clamp_);

  showBrandMark(mark_, static_cast<int>(metrics::brandMarkSize));
  hideFromAccessibility(mark_);
  brand_.set_text(std::string(opening_panel_text::brandWord));
  brand_.add_css_class("quorvel-opening-brand");
  brandRow_.set_valign(Gtk::Align::CENTER);
  brandRow_.append(mark_);
  brandRow_.append(brand_);
  card_->append(brandRow_);

  // A header for assistive technology; the role is fixed when the label is made.
  heading_ = Gtk::manage(Glib::wrap(GTK_LABEL(
      g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_HEADING, nullptr))));
  heading_->set_text(std::string(opening_panel_text::heading));
  heading_->add_css_class("quorvel-opening-heading");
  heading_->set_wrap(true);
  heading_->set_xalign(0);
  subtitle_.set_text(std::string(opening_panel_text::subtitle));
  subtitle_.add_css_class("quorvel-opening-secondary");
  subtitle_.set_wrap(true);
  subtitle_.set_xalign(0);
  headingBlock_.append(*heading_);
  headingBlock_.append(subtitle_);
  card_->append(headingBlock_);

  bar_.add_css_class("quorvel-opening-bar");
  const std::string label(opening_panel_text::progressLabel);
  // The bar gets an accessible name from progressLabel because no label widget is attached to it.
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 label.c_str(), -1);
  preparing_.set_text(std::string(opening_panel_text::preparing));
  preparing_.add_css_class("quorvel-opening-caption");
  preparing_.set_hexpand(true);
  preparing_.set_xalign(0);
  percent_.add_css_class("quorvel-opening-caption");
  percent_.add_css_class("numeric");
  hideFromAccessibility(percent_);
  progressRow_.append(preparing_);
  progressRow_.append(percent_);
  progressBlock_.append(bar_);
  progressBlock_.append(progressRow_);
  card_->append(progressBlock_);

  // applyStyle must run here because update rebuilds CSS only when the flag differs from dark_,
  // which the initializer already set to `dark`.
  applyStyle();
  update(dark, progress);

  if (!reducedMotion()) {
    // Starts transparent and offset so the first frame after mapping already shows the start
    // state.
    setEntrance(0);
    signal_map().connect([this] {
      // Cleared on each map so a re-map replays from zero; the first tick stamps the start from
      // the frame clock.
      entranceStart_ = 0;
      entranceTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        const gint64 now = clock->get_frame_time();
        if (!entranceStart_) entranceStart_ = now;
        // Frame times are in microseconds, hence seconds × 1e6. Halfway, linear 0.5 eases to 1 −
        // 0.25 = 0.75.
        const double linear = std::min(
            1.0, static_cast<double>(now - entranceStart_) / (metrics::entranceSeconds * 1e6));
        // Ease-out.
        setEntrance(1 - (1 - linear) * (1 - linear));
        // Returning false removes the callback; entranceTick_ is cleared so the destructor does
        // not remove it again.
        if (linear < 1) return true;
        entranceTick_ = 0;
        return false;
      });
    });
  }
}

OpeningPanelView::~OpeningPanelView() {
  if (entranceTick_) remove_tick_callback(entranceTick_);
  Gtk::StyleContext::remove_provider_for_display(get_display(), css_);
}

Gtk::Widget& OpeningPanelView::card() {
  return *card_;
}

void OpeningPanelView::setEntrance(double progress) {
  // The top margin grows and the bottom shrinks by the same amount, so the card shifts without
  // changing total height. At 0 it sits entranceOffset lower and is transparent; at 1 both margins
  // equal outerInset.
  frame_.set_opacity(progress);
  frame_.set_margin_top(static_cast<int>(
      std::lround(metrics::outerInset + (1 - progress) * metrics::entranceOffset)));
  frame_.set_margin_bottom(static_cast<int>(
      std::lround(metrics::outerInset - (1 - progress) * metrics::entranceOffset)));
}

void OpeningPanelView::update(bool dark, double progress) {
  // One fraction feeds both the bar and the percentage text, so the two always agree.
  const double fraction = shownFraction(progress);
  bar_.set_fraction(fraction);
  percent_.set_text(percentText(fraction));
  if (dark != dark_) {
    dark_ = dark;
    applyStyle();
  }
}

void OpeningPanelView::applyStyle() {
  const auto palette = openingPaletteFor(dark_);
  const std::string scope = "." + styleClass_;
  // Every selector starts with this panel's class. The caption font is the caption style at weight
  // 400.
  const std::string style =
      scope + " { background: " + cssColor(palette.backdrop) + "; }\n" + scope +
      " .quorvel-opening-card { background: " + cssColor(palette.card) + "; border: 1px solid " +
      cssColor(palette.cardBorder) +
      "; border-radius: " + std::to_string(static_cast<int>(metrics::cardCornerRadius)) +
      "px; padding: " + std::to_string(static_cast<int>(metrics::cardInset)) + "px; }\n" + scope +
      " .quorvel-opening-brand { " + cssFont(core::brandCaption) +
      " letter-spacing: " + core::cssNumber(metrics::brandTracking) +
      "px; color: " + cssColor(palette.text) + "; }\n" + scope + " .quorvel-opening-heading { " +
      cssFont(core::brandLargeTitle) +
      " letter-spacing: " + core::cssNumber(metrics::headingTracking) +
      "px; color: " + cssColor(palette.text) + "; }\n" + scope +
      " .quorvel-opening-secondary { color: " + cssColor(palette.secondaryText) + "; }\n" + scope +
      " .quorvel-opening-caption { " + cssFont({core::TextStyle::caption, 400}) +
      " color: " + cssColor(palette.secondaryText) + "; }\n" + scope +
      " progressbar.quorvel-opening-bar > trough > progress { background-color: " +
      cssColor(palette.accent) + "; border-color: " + cssColor(palette.accent) + "; }\n";
  // Loading replaces the provider's previous rules, so a palette switch leaves no old colours
  // behind.
  css_->load_from_data(style);
}

}  // namespace quorvel::workspace
