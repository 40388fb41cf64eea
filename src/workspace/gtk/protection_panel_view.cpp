/*
 * Builds the GTK view of one WorkspaceProtectionPanel value: a glow drawing, with a scroller over
 * it whose frame centres a width-clamped column holding the brand word, the card and the privacy
 * note. The constructor runs build once to create and nest the widgets, adding the unlock and
 * reconnect buttons and the hint only when the panel is not shielded. It then runs apply, which
 * update runs again after each new panel value, to copy texts, button states and a generated
 * stylesheet from that value. Each CSS rule is scoped by a class name unique to the instance and
 * loaded into a provider registered for the whole display, which the destructor removes again. An
 * optional entrance animation on the frame clock fades and slides the column in each time the
 * panel is mapped.
 */
#include "workspace/gtk/protection_panel_view.h"

#include <gdkmm/frameclock.h>
#include <gtk/gtk.h>
#include <gtkmm/settings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/css_number.h"

#include "workspace/gtk/brand_mark.h"

namespace quorvel::workspace {

namespace metrics = protection_panel_metrics;

namespace {

// Turns a 0–1 colour into the open CSS prefix "rgba(r,g,b," with each channel scaled to 0–255 and
// rounded, then appends the opacity through core::cssNumber and the closing parenthesis; for
// example red 0.5 gives lround(127.5) = 128.
std::string css(const PanelColor& color) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,", static_cast<int>(std::lround(color.red * 255)),
                static_cast<int>(std::lround(color.green * 255)),
                static_cast<int>(std::lround(color.blue * 255)));
  return text + core::cssNumber(color.opacity) + ")";
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cairo, const PanelColor& color) {
  cairo->set_source_rgba(color.red, color.green, color.blue, color.opacity);
}

// Used on purely decorative parts (glow, emblem, spinner, unlock mark) so that a screen reader
// skips them and reads only the title, subtitle and buttons.
void hideFromAccessibility(Gtk::Widget& widget) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

// Copies the view into a std::string first, because the GTK call needs a NUL-terminated C string
// and a string_view need not end in one.
void describe(Gtk::Widget& widget, std::string_view description) {
  const std::string text(description);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 text.c_str(), -1);
}

// The counter is shared by every panel and grows by one per call, so the first panel gets
// "quorvel-protection-1", the next "-2", and two panels on screen together never share a class.
std::string nextStyleClass() {
  static unsigned panels = 0;
  return "quorvel-protection-" + std::to_string(++panels);
}

// Class-init hook given to Glib::ExtraClassInit: it sets the dialog role on the widget class
// registered under the "QuorvelProtectionPanel" type name, so every instance of that type carries
// the role from creation on.
void dialogRole(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_DIALOG);
}

void setLabel(Gtk::Widget& widget, const std::string& label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 label.c_str(), -1);
}

// False when there are no default settings, so animations play unless GTK settings exist and say
// they are turned off.
bool reducedMotion() {
  const auto settings = Gtk::Settings::get_default();
  return settings && !settings->property_gtk_enable_animations().get_value();
}

}  // namespace

// The content column; the clamp around it keeps it to 420 pt.
class ProtectionPanelView::Column final : public Gtk::Box {
 public:
  Column() : Gtk::Box(Gtk::Orientation::VERTICAL, static_cast<int>(metrics::columnSpacing)) {}
};

// ExtraClassInit comes before Gtk::Overlay among the bases, so the dialog role is in place when
// the custom type is registered. The members are then built in declaration order, which puts the
// column before the clamp that holds it.
ProtectionPanelView::ProtectionPanelView(WorkspaceProtectionPanel panel)
    : Glib::ObjectBase("QuorvelProtectionPanel"),
      Glib::ExtraClassInit(dialogRole),
      panel_(std::move(panel)),
      styleClass_(nextStyleClass()),
      css_(Gtk::CssProvider::create()),
      frame_(Gtk::Orientation::VERTICAL),
      column_(std::make_unique<Column>()),
      clamp_(static_cast<int>(metrics::contentMaxWidth)),
      card_(Gtk::Orientation::VERTICAL, static_cast<int>(metrics::cardSpacing)),
      titleBlock_(Gtk::Orientation::VERTICAL, static_cast<int>(metrics::titleSpacing)),
      actions_(Gtk::Orientation::VERTICAL, static_cast<int>(metrics::actionSpacing)),
      unlockContent_(Gtk::Orientation::HORIZONTAL,
                     static_cast<int>(metrics::unlockContentSpacing)) {
  // apply fills in and styles the widgets that build creates and registers the provider for, so
  // build must run first.
  build();
  apply();
}

// Without removing the tick, the frame clock could call the lambda on a destroyed object. The
// provider was added to the whole display, so it would otherwise stay there and keep its rules
// after the panel is gone.
ProtectionPanelView::~ProtectionPanelView() {
  if (entranceTick_) remove_tick_callback(entranceTick_);
  Gtk::StyleContext::remove_provider_for_display(get_display(), css_);
}

void ProtectionPanelView::build() {
  set_name(std::string(protectionPanelIdentifier));
  add_css_class(styleClass_);
  // In GTK 4 a provider added to one widget's style context styles that widget only. These rules
  // must reach the descendants, so the provider goes on the display and the rules are narrowed by
  // the per-instance class.
  Gtk::StyleContext::add_provider_for_display(get_display(), css_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  glow_.set_draw_func(sigc::mem_fun(*this, &ProtectionPanelView::drawGlow));
  glow_.set_can_target(false);
  // Each time the glow is resized to the panel's size, the frame's minimum height is set from that
  // height through columnMinHeight. The vertically centred clamp then centres within at least that
  // much, and the scroller scrolls only when the content needs more.
  glow_.signal_resize().connect([this](int, int height) {
    frame_.set_size_request(-1,
                            static_cast<int>(WorkspaceProtectionPanel::columnMinHeight(height)));
  });
  hideFromAccessibility(glow_);
  set_child(glow_);

  // Never scrolls sideways, so the column always follows the panel's width and wraps its labels;
  // it scrolls up and down only when the content is taller than the panel.
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  // Keeps the scroller from asking the panel for its content's full height, so a tall card scrolls
  // instead of enlarging the window.
  scroller_.set_propagate_natural_height(false);
  // The shield has nothing to operate: GTK would put the keyboard on the nameless scroller
  // itself, which a screen reader announces as nothing.
  scroller_.set_focusable(!panel_.shielded());
  add_overlay(scroller_);

  frame_.set_margin(static_cast<int>(metrics::outerInset));
  scroller_.set_child(frame_);
  clamp_.setChild(*column_);
  clamp_.set_valign(Gtk::Align::CENTER);
  // Centring plus vexpand places the clamp, and the column it holds, in the middle of the frame's
  // height; setEntrance's top margin then shifts it from there.
  clamp_.set_vexpand(true);
  frame_.append(clamp_);

  brand_.set_text(std::string(protection_panel_text::brandWord));
  brand_.add_css_class("quorvel-brand");
  column_->append(brand_);

  card_.add_css_class("quorvel-card");
  column_->append(card_);

  emblem_.set_halign(Gtk::Align::CENTER);
  emblem_.set_size_request(static_cast<int>(metrics::emblemDiameter),
                           static_cast<int>(metrics::emblemDiameter));
  emblemDisc_.set_draw_func(sigc::mem_fun(*this, &ProtectionPanelView::drawEmblem));
  emblem_.set_child(emblemDisc_);
  showBrandMark(mark_, static_cast<int>(metrics::brandMarkSize));
  mark_.add_css_class("quorvel-mark");
  mark_.set_halign(Gtk::Align::CENTER);
  mark_.set_valign(Gtk::Align::CENTER);
  emblem_.add_overlay(mark_);
  badge_.add_css_class("quorvel-badge");
  badge_.set_size_request(static_cast<int>(metrics::badgeDiameter),
                          static_cast<int>(metrics::badgeDiameter));
  badge_.set_halign(Gtk::Align::CENTER);
  badge_.set_valign(Gtk::Align::CENTER);
  // Centred in what the margins leave: 30 pt right and down of the emblem's centre.
  badge_.set_margin_start(static_cast<int>(2 * metrics::badgeOffset));
  badge_.set_margin_top(static_cast<int>(2 * metrics::badgeOffset));
  badgeSymbol_.set_from_icon_name("changes-prevent-symbolic");
  badgeSymbol_.set_pixel_size(static_cast<int>(metrics::badgeSymbolSize));
  badgeSymbol_.set_hexpand(true);
  badgeSymbol_.set_halign(Gtk::Align::CENTER);
  badgeSymbol_.set_valign(Gtk::Align::CENTER);
  badgeSymbol_.set_vexpand(true);
  badge_.append(badgeSymbol_);
  emblem_.add_overlay(badge_);
  hideFromAccessibility(emblem_);
  card_.append(emblem_);

  title_.add_css_class("quorvel-title");
  title_.set_justify(Gtk::Justification::CENTER);
  title_.set_wrap(true);
  subtitle_.add_css_class("quorvel-subtitle");
  subtitle_.set_justify(Gtk::Justification::CENTER);
  subtitle_.set_wrap(true);
  titleBlock_.append(title_);
  titleBlock_.append(subtitle_);
  card_.append(titleBlock_);
  gtk_accessible_update_relation(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 title_.gobj(), nullptr, -1);
  gtk_accessible_update_relation(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                 subtitle_.gobj(), nullptr, -1);

  // Shield mode gets no buttons and no hint. apply still sets the sensitivity and decorations of
  // these widgets, which then simply stay out of the tree.
  if (!panel_.shielded()) {
    unlock_.set_name(std::string(unlockButtonIdentifier));
    unlock_.add_css_class("quorvel-unlock");
    unlock_.set_has_frame(false);
    describe(unlock_, protection_panel_text::unlockHint);
    unlockContent_.set_halign(Gtk::Align::CENTER);
    progress_.set_spinning(true);
    hideFromAccessibility(progress_);
    unlockMark_.set_from_icon_name("changes-allow-symbolic");
    hideFromAccessibility(unlockMark_);
    unlockLabel_.set_justify(Gtk::Justification::CENTER);
    unlockLabel_.set_wrap(true);
    unlockContent_.append(progress_);
    unlockContent_.append(unlockMark_);
    unlockContent_.append(unlockLabel_);
    unlock_.set_child(unlockContent_);
    // The lambda reads panel_ when the click happens, so after update has replaced the value the
    // click reaches the current panel and not the one the view was built with.
    unlock_.signal_clicked().connect([this] { panel_.pressUnlock(); });

    reconnect_.add_css_class("quorvel-reconnect");
    reconnect_.set_has_frame(false);
    describe(reconnect_, protection_panel_text::reconnectHint);
    reconnectLabel_.set_justify(Gtk::Justification::CENTER);
    reconnectLabel_.set_wrap(true);
    reconnect_.set_child(reconnectLabel_);
    reconnect_.signal_clicked().connect([this] { panel_.pressForget(); });

    actions_.append(unlock_);
    actions_.append(reconnect_);
    card_.append(actions_);

    hint_.add_css_class("quorvel-hint");
    hint_.set_justify(Gtk::Justification::CENTER);
    hint_.set_wrap(true);
    card_.append(hint_);
  }

  note_.set_text(std::string(protection_panel_text::privacyNote));
  note_.add_css_class("quorvel-note");
  note_.set_justify(Gtk::Justification::CENTER);
  note_.set_wrap(true);
  note_.set_margin_start(static_cast<int>(metrics::privacyNoteInset));
  note_.set_margin_end(static_cast<int>(metrics::privacyNoteInset));
  column_->append(note_);

  // setEntrance(0) puts the column in its starting state before the first frame is drawn. The
  // clock only starts at map, so the animation times from the moment the panel is shown, not from
  // its construction.
  if (panel_.animatesEntrance() && !reducedMotion()) {
    setEntrance(0);
    signal_map().connect(sigc::mem_fun(*this, &ProtectionPanelView::startEntrance));
  }
}

void ProtectionPanelView::update(WorkspaceProtectionPanel panel) {
  panel_ = std::move(panel);
  apply();
}

// Reads everything from the current panel_, so calling it again after update is enough to bring
// texts, states and colours up to date.
void ProtectionPanelView::apply() {
  const auto palette = panel_.palette();
  title_.set_text(std::string(panel_.title()));
  subtitle_.set_text(std::string(panel_.subtitle()));
  // The buttons' texts sit in labels inside them: the buttons are named after them.
  if (const auto label = panel_.unlockLabel()) {
    unlockLabel_.set_text(std::string(*label));
    setLabel(unlock_, std::string(*label));
  }
  if (const auto label = panel_.reconnectLabel()) {
    reconnectLabel_.set_text(std::string(*label));
    setLabel(reconnect_, std::string(*label));
  }
  if (const auto hint = panel_.deviceHint()) hint_.set_text(std::string(*hint));
  // Exactly one of spinner and check mark is shown, so the unlock button's width changes little
  // between idle and checking.
  platform::showDecoration(progress_, panel_.showsProgress());
  platform::showDecoration(unlockMark_, !panel_.showsProgress());
  // Goes through the focus keeper and not set_sensitive alone, so the button that held the
  // keyboard gets it back when the buttons are enabled again.
  focus_.setSensitive(unlock_, panel_.buttonsEnabled());
  focus_.setSensitive(reconnect_, panel_.buttonsEnabled());

  const std::string scope = "." + styleClass_;
  // GTK applies min-height to the content box, so padding and border are taken off the wanted
  // total. The unlock button has 14 px padding above and below and no border, hence 28. The
  // reconnect button has 12 px padding plus a 1 px border on each side, 12+12+1+1 = 26. Each
  // button then comes out at its metric's full height.
  const std::string style =
      scope +
      " .quorvel-brand { font-size: smaller; font-weight: 600;"
      " letter-spacing: " +
      core::cssNumber(metrics::brandTracking) + "px; color: " + css(palette.text) + "; }\n" +
      scope + " .quorvel-card { background: " + css(palette.card) +
      "; border-radius: " + core::cssNumber(metrics::cardCornerRadius) + "px; border: 1px solid " +
      css(panel_.cardBorder()) + "; box-shadow: 0 " + core::cssNumber(metrics::cardShadowOffset) +
      "px " + core::cssNumber(metrics::cardShadowRadius) + "px " + css(panel_.cardShadow()) +
      "; padding: " + core::cssNumber(metrics::cardInset) + "px; }\n" + scope +
      " .quorvel-mark { -gtk-icon-shadow: 0 4px 12px " + css(panel_.brandMarkShadow()) + "; }\n" +
      scope + " .quorvel-badge { background: " + css(palette.card) +
      "; border-radius: 9999px; border: 1px solid " + css(panel_.badgeRing()) +
      "; color: " + css(palette.accent) + "; }\n" + scope +
      " .quorvel-title { font-size: 1.4em; font-weight: 600; letter-spacing: " +
      core::cssNumber(metrics::titleTracking) + "px; color: " + css(palette.text) + "; }\n" +
      scope + " .quorvel-subtitle { color: " + css(palette.secondaryText) + "; }\n" + scope +
      " button.quorvel-unlock { background: " + css(panel_.unlockFill()) +
      "; color: " + css(panel_.unlockContent()) +
      "; border-radius: " + core::cssNumber(metrics::buttonCornerRadius) +
      "px; border: none; box-shadow: none;"
      " padding: 14px 12px; min-height: " +
      core::cssNumber(metrics::unlockMinHeight - 28) + "px; font-weight: 600; }\n" + scope +
      " button.quorvel-reconnect { background: none; color: " + css(panel_.reconnectContent()) +
      "; border-radius: " + core::cssNumber(metrics::buttonCornerRadius) +
      "px; border: 1px solid " + css(panel_.reconnectOutline()) +
      "; box-shadow: none; padding: 12px; min-height: " +
      core::cssNumber(metrics::reconnectMinHeight - 26) +
      "px; font-size: 0.93em; font-weight: 500; }\n" + scope + " .quorvel-hint," + scope +
      " .quorvel-note { font-size: 0.85em;"
      " color: " +
      css(palette.secondaryText) + "; }\n";
  // Replaces everything this provider held before, so the rules of a previous theme never pile up.
  css_->load_from_data(style);
  // Both drawing functions read their colours from panel_ when they draw, so a redraw is all a new
  // palette needs.
  glow_.queue_draw();
  emblemDisc_.queue_draw();
}

// The guard stops a second map during a running animation from adding a second tick. After an
// animation ends the id is back to zero, so each later map plays it again from the start.
void ProtectionPanelView::startEntrance() {
  if (entranceTick_) return;
  entranceStart_ = 0;
  entranceTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    // A zero start means no frame has been seen yet. The first frame's time becomes the start, so
    // the first frame always draws t = 0 however long the panel waited before its first frame.
    if (!entranceStart_) entranceStart_ = now;
    // Elapsed microseconds over the duration in microseconds, clamped to 1. For example, with 0.4
    // s and 0.2 s elapsed, t = 200000 / 400000 = 0.5, and the cubic ease gives 1 − 0.5³ = 0.875.
    const double t =
        std::min(1.0, static_cast<double>(now - entranceStart_) / (metrics::entranceSeconds * 1e6));
    // Ease out: fast at first, settling into place.
    setEntrance(1 - std::pow(1 - t, 3));
    if (t < 1) return true;
    // Returning false makes GTK drop the callback. The id is cleared first, so the destructor does
    // not remove a tick that no longer exists and a later map may start a new one.
    entranceTick_ = 0;
    return false;
  });
}

// Linear interpolation from the panel's before state (progress 0) to its after state (progress 1).
// For example, an offset of 12 before and 0 after gives, at progress 0.5, an offset of 6 and
// therefore a top margin of lround(12) = 12.
void ProtectionPanelView::setEntrance(double progress) {
  const auto before = panel_.beforeAppearing();
  const auto after = panel_.afterAppearing();
  column_->set_opacity(before.opacity + (after.opacity - before.opacity) * progress);
  // The column is centred: a top margin of twice the offset moves it down by the offset.
  const double offset = before.offset + (after.offset - before.offset) * progress;
  column_->set_margin_top(static_cast<int>(std::lround(2 * offset)));
}

// Radial gradient centred in the area: solid glow colour out to the inner radius, then fading to
// full transparency at the outer radius. The middle stop sits at their ratio, for example 100/400
// = 0.25. Cairo does not extend a radial gradient by default, so beyond the outer radius paint
// leaves the area clear.
void ProtectionPanelView::drawGlow(const Cairo::RefPtr<Cairo::Context>& cairo, int width,
                                   int height) const {
  const double x = width / 2.0;
  const double y = height / 2.0;
  const auto color = panel_.glow();
  auto gradient = Cairo::RadialGradient::create(x, y, 0, x, y, metrics::glowOuterRadius);
  const double inner = metrics::glowInnerRadius / metrics::glowOuterRadius;
  gradient->add_color_stop_rgba(0, color.red, color.green, color.blue, color.opacity);
  gradient->add_color_stop_rgba(inner, color.red, color.green, color.blue, color.opacity);
  gradient->add_color_stop_rgba(1, color.red, color.green, color.blue, 0);
  cairo->set_source(gradient);
  cairo->paint();
}

// Fills a disc of the emblem diameter centred in the area, then strokes a 1 px ring at radius −
// 0.5. A stroke straddles its path, so the ring covers exactly radius − 1 to radius, inside the
// disc's edge.
void ProtectionPanelView::drawEmblem(const Cairo::RefPtr<Cairo::Context>& cairo, int width,
                                     int height) const {
  const double radius = metrics::emblemDiameter / 2;
  cairo->arc(width / 2.0, height / 2.0, radius, 0, 2 * M_PI);
  setSource(cairo, panel_.emblemFill());
  cairo->fill();
  cairo->arc(width / 2.0, height / 2.0, radius - 0.5, 0, 2 * M_PI);
  cairo->set_line_width(1);
  setSource(cairo, panel_.emblemRing());
  cairo->stroke();
}

}  // namespace quorvel::workspace
