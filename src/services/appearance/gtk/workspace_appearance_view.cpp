/*
 * Builds the sheet for picking an icon preset: a header with a done button, then a scrolled,
 * width-clamped column holding the heading, a flow box with one card per preset, and progress,
 * error, status and note lines. Clicking a card starts the model's select through core::spawn.
 * Subscriptions to the model's selected, changing, error and status fields all lead to redraw,
 * which restyles the cards, sets their accessible state, runs the spinner, updates the message
 * lines and then grows the window if needed. Light and dark colours come from CSS installed under
 * one key, and followScheme switches between them with the qa-dark class. Each time the sheet is
 * mapped, the model is reset if it keeps no choice and the saved preset is restored.
 */
#include "services/appearance/gtk/workspace_appearance_view.h"

#include <gdkmm/display.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/flowboxchild.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <cmath>
#include <string>

#include "core/executor.h"
#include "platform/gtk/display_style.h"
#include "services/appearance/gtk/icon_previews.h"

namespace quorvel::services {

namespace {

// Channels from 0 to 1, as Cairo takes them, and scaled to 0..255 for CSS.
struct Rgb {
  double r, g, b;
};

// One palette, read both by the CSS rules and by drawMark, so the drawn marks match the styled
// cards.
struct SheetColors {
  Rgb accent, heading, muted, page, card, border;
};

constexpr SheetColors lightColors{{0.12, 0.29, 0.43}, {0.09, 0.18, 0.28}, {0.32, 0.40, 0.49},
                                  {0.96, 0.97, 0.99}, {1, 1, 1},          {0.85, 0.89, 0.93}};
// Used while dark_ is set; the light palette is used otherwise.
constexpr SheetColors darkColors{{0.88, 0.76, 0.52}, {0.95, 0.96, 0.98}, {0.73, 0.78, 0.85},
                                 {0.08, 0.10, 0.14}, {0.12, 0.15, 0.20}, {0.26, 0.31, 0.39}};

// Each channel is scaled to 255 and rounded. For example, {0.12, 0.29, 0.43} gives
// lround(30.6)=31, lround(73.95)=74 and lround(109.65)=110, which is "rgb(31,74,110)".
std::string css(Rgb c) {
  const auto part = [](double v) { return std::to_string(static_cast<int>(std::lround(v * 255))); };
  return "rgb(" + part(c.r) + "," + part(c.g) + "," + part(c.b) + ")";
}

// The scope is appended without a space, so ".qa-dark" yields ".quorvel-appearance.qa-dark": the
// sheet's own root carrying both classes. These rules are more specific than the light ones and
// come after them, so they win once followScheme adds the class. The selected card trades 1px
// border plus 18px padding for 2px plus 17px, so both add up to 19 and the card does not shift.
std::string paletteCss(const char* scope, const SheetColors& c) {
  const std::string s = std::string(".quorvel-appearance") + scope;
  return s + " { background-color: " + css(c.page) + "; }\n" + s +
         " .qa-kicker { color: " + css(c.accent) +
         "; font-size: smaller; font-weight: 600; letter-spacing: 1.8px; }\n" + s +
         " .qa-heading { color: " + css(c.heading) + "; }\n" + s +
         " .qa-headline { color: " + css(c.heading) +
         "; font-size: 26pt; font-weight: 600; letter-spacing: -0.8px; }\n" + s +
         " .qa-muted { color: " + css(c.muted) + "; }\n" + s +
         " .qa-title { color: " + css(c.heading) + "; font-weight: bold; }\n" + s +
         " .qa-done { color: " + css(c.accent) + "; font-weight: bold; }\n" + s +
         " .qa-card { background: " + css(c.card) + "; border: 1px solid " + css(c.border) +
         "; border-radius: 18px; padding: 18px; box-shadow: none; }\n" + s +
         " .qa-card.qa-selected { border: 2px solid " + css(c.accent) + "; padding: 17px; }\n" + s +
         " .qa-error { color: rgb(215,0,21); }\n";
}

// The stylesheet is the light palette, then the dark palette scoped to .qa-dark, then two rules
// shared by both.
void installCss() {
  platform::installStyleOnce("workspace-appearance", []() -> std::string {
    return paletteCss("", lightColors) + paletteCss(".qa-dark", darkColors) +
           ".qa-preview { border-radius: 15px; }\n"
           ".qa-footnote { font-size: smaller; }\n";
  });
}

// An unselected mark is a ring 1.5 wide in the border colour. A selected mark is a disc in the
// accent colour with a tick in the card colour. For the 22 x 22 area, r = 11 - 1.5 = 9.5, so the
// ring's outer edge at 10.25 stays inside the area. The tick is 2.2 wide, and its three points are
// placed as fractions of r.
void drawMark(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height, bool selected,
              const SheetColors& colors) {
  const double size = std::min(width, height);
  const double cx = width / 2.0, cy = height / 2.0, r = size / 2.0 - 1.5;
  const Rgb color = selected ? colors.accent : colors.border;
  cr->set_source_rgb(color.r, color.g, color.b);
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  if (!selected) {
    cr->set_line_width(1.5);
    cr->stroke();
    return;
  }
  cr->fill();
  const Rgb tick = colors.card;
  cr->set_source_rgb(tick.r, tick.g, tick.b);
  cr->set_line_width(size / 10);
  cr->set_line_cap(Cairo::Context::LineCap::ROUND);
  cr->set_line_join(Cairo::Context::LineJoin::ROUND);
  cr->move_to(cx - r * 0.45, cy + r * 0.02);
  cr->line_to(cx - r * 0.1, cy + r * 0.35);
  cr->line_to(cx + r * 0.48, cy - r * 0.3);
  cr->stroke();
}

// Dark when the prefer-dark setting is on, or when the theme name ends in ":dark". Without default
// settings the answer is light.
bool desktopPrefersDarkSetting() {
  const auto settings = Gtk::Settings::get_default();
  if (!settings) return false;
  if (settings->property_gtk_application_prefer_dark_theme().get_value()) return true;
  const Glib::ustring theme = settings->property_gtk_theme_name().get_value();
  return theme.size() >= 5 && theme.substr(theme.size() - 5) == ":dark";
}

}  // namespace

WorkspaceAppearanceView::WorkspaceAppearanceView(WorkspaceAppearanceModel& appearance,
                                                 std::function<void()> dismiss)
    : Gtk::Box(Gtk::Orientation::VERTICAL), appearance_(appearance), dismiss_(std::move(dismiss)) {
  installCss();
  add_css_class("quorvel-appearance");
  set_size_request(420, 570);
  set_name("app-icon-sheet");

  // The confirmation action; the presenting sheet carries the title "Apariencia de la app".
  header_.set_margin(12);
  // Margin 12 on every side but the bottom, so the header rests directly on the scrolled content.
  header_.set_margin_bottom(0);
  title_.set_hexpand(true);
  // Empty here: it only holds "Listo" at the end of the row.
  platform::hideFromAccessibility(title_);
  // data() is passed as a C string; these texts are string literals, so each ends with a NUL.
  done_.set_label(Glib::ustring(appearance_sheet_text::done.data()));
  done_.add_css_class("flat");
  done_.add_css_class("qa-done");
  done_.set_name("app-icon-done");
  // An empty dismiss callback leaves the button doing nothing.
  done_.signal_clicked().connect([this] {
    if (dismiss_) dismiss_();
  });
  header_.append(title_);
  header_.append(done_);
  append(header_);

  // No horizontal scrolling: the flow box wraps the cards onto more lines instead.
  scroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroll_.set_vexpand(true);
  // The sheet asks for the height of all it shows; it scrolls only where the screen is shorter.
  scroll_.set_propagate_natural_height(true);
  clamp_.setChild(content_);
  scroll_.set_child(clamp_);
  append(scroll_);

  content_.set_name("app-icon-content");
  content_.set_margin(24);
  content_.set_halign(Gtk::Align::FILL);

  kicker_.set_text(Glib::ustring(appearance_sheet_text::kicker.data()));
  kicker_.add_css_class("qa-kicker");
  headline_.set_text(Glib::ustring(appearance_sheet_text::heading.data()));
  headline_.add_css_class("qa-headline");
  lead_.set_text(Glib::ustring(appearance_sheet_text::lead.data()));
  lead_.add_css_class("qa-muted");
  for (auto* label : {&kicker_, &headline_, &lead_}) {
    label->set_xalign(0);
    label->set_wrap(true);
    heading_.append(*label);
  }
  // Read as one element.
  heading_.set_focusable(false);
  // The group's single accessible label joins the three texts in display order, with a full stop
  // after the kicker.
  gtk_accessible_update_property(
      GTK_ACCESSIBLE(heading_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
      (std::string(appearance_sheet_text::kicker) + ". " +
       std::string(appearance_sheet_text::heading) + " " + std::string(appearance_sheet_text::lead))
          .c_str(),
      -1);
  content_.append(heading_);

  // The flow box itself selects nothing. The chosen card is the model's selected value, shown by
  // qa-selected and the accessible SELECTED state that redraw sets.
  grid_.set_selection_mode(Gtk::SelectionMode::NONE);
  grid_.set_column_spacing(12);
  grid_.set_row_spacing(12);
  // All cells take the same size; how many fit on a line, from 1 to 4, depends on the available
  // width.
  grid_.set_homogeneous(true);
  grid_.set_min_children_per_line(1);
  grid_.set_max_children_per_line(4);
  grid_.set_halign(Gtk::Align::FILL);
  platform::setLabelledBy(grid_, headline_);
  for (std::size_t i = 0; i < allWorkspaceIconPresets.size(); ++i) {
    const auto preset = allWorkspaceIconPresets[i];
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->add_css_class("qa-card");
    button->set_size_request(145, -1);
    button->set_name("app-icon-" + std::string(rawValue(preset)));

    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    auto* frame = Gtk::make_managed<Gtk::Box>();
    frame->add_css_class("qa-preview");
    // Hidden overflow clips the picture to the frame's 15px rounded corners set by .qa-preview.
    frame->set_overflow(Gtk::Overflow::HIDDEN);
    frame->set_valign(Gtk::Align::START);
    auto* picture = Gtk::make_managed<Gtk::Picture>();
    // The preview texture is 132 pixels, twice the 66 it is shown at; set_can_shrink lets the
    // picture scale it down to fit.
    picture->set_paintable(iconPreviewTexture(preset, 132));
    picture->set_size_request(66, 66);
    picture->set_can_shrink(true);
    frame->append(*picture);
    frame->set_size_request(66, 66);
    // The preview is hidden from assistive technology; the card's own label names the preset.
    gtk_accessible_update_state(GTK_ACCESSIBLE(frame->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE,
                                -1);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    auto* mark = Gtk::make_managed<Gtk::DrawingArea>();
    mark->set_content_width(22);
    mark->set_content_height(22);
    mark->set_valign(Gtk::Align::START);
    platform::hideFromAccessibility(*mark);
    // The draw function reads the model's selected value and dark_ each time it paints. That is
    // why a queue_draw from redraw or followScheme is enough to bring the mark up to date.
    mark->set_draw_func([this, preset](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
      drawMark(cr, w, h, appearance_.selected.get() == preset, dark_ ? darkColors : lightColors);
    });
    top->append(*frame);
    top->append(*spacer);
    top->append(*mark);

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 5);
    auto* name = Gtk::make_managed<Gtk::Label>(Glib::ustring(displayName(preset).data()));
    name->add_css_class("qa-heading");
    name->add_css_class("heading");
    auto* about = Gtk::make_managed<Gtk::Label>(Glib::ustring(summary(preset).data()));
    about->add_css_class("qa-muted");
    about->add_css_class("qa-footnote");
    for (auto* text : {name, about}) {
      text->set_xalign(0);
      text->set_wrap(true);
      // Capping the width at 18 characters keeps a long summary from widening every cell of the
      // homogeneous grid.
      text->set_max_width_chars(18);
      texts->append(*text);
    }
    label->append(*top);
    label->append(*texts);
    label->set_valign(Gtk::Align::START);
    button->set_child(*label);
    // The click does not wait for the task. The model drops the request while a change runs or
    // when this preset is already selected; announce=true makes a success set the status line.
    button->signal_clicked().connect(
        [this, preset] { core::spawn(appearance_.select(preset, true)); });
    grid_.append(*button);
    // The card takes the keyboard; GTK reads a cell without a name by its type.
    if (auto* child = grid_.get_child_at_index(static_cast<int>(i))) {
      child->set_focusable(false);
      platform::setAccessibleLabel(*child, "Icono " + std::string(displayName(preset)));
    }
    cells_[i] = Cell{preset, button, mark};
  }
  content_.append(grid_);

  platform::hideFromAccessibility(spinner_);
  progress_.append(spinner_);
  progressLabel_.set_text(Glib::ustring(appearance_sheet_text::applying.data()));
  progressLabel_.add_css_class("qa-muted");
  progress_.append(progressLabel_);
  progress_.set_name("app-icon-progress");
  content_.append(progress_);

  error_.append(*platform::decorativeImage("dialog-error-symbolic"));
  errorLabel_.set_wrap(true);
  errorLabel_.set_xalign(0);
  error_.append(errorLabel_);
  error_.add_css_class("qa-error");
  error_.set_name("app-icon-error");
  content_.append(error_);

  status_.append(*platform::decorativeImage("object-select-symbolic"));
  statusLabel_.set_wrap(true);
  statusLabel_.set_xalign(0);
  status_.append(statusLabel_);
  status_.add_css_class("qa-muted");
  status_.set_name("app-icon-status");
  content_.append(status_);

  note_.set_text(Glib::ustring(appearance_sheet_text::note.data()));
  note_.set_wrap(true);
  note_.set_xalign(0);
  note_.add_css_class("qa-muted");
  note_.add_css_class("qa-footnote");
  note_.set_name("app-icon-note");
  content_.append(note_);

  // All four fields lead to the same full redraw; the subscriptions are held in subscriptions_ for
  // the view's lifetime.
  const auto changed = [this](const auto&) { redraw(); };
  subscriptions_.push_back(appearance_.selected.subscribe(changed));
  subscriptions_.push_back(appearance_.changing.subscribe(changed));
  subscriptions_.push_back(appearance_.error.subscribe(changed));
  subscriptions_.push_back(appearance_.status.subscribe(changed));

  // Only the prefer-dark property is watched, so the ":dark" theme-name test is read again only
  // when that property changes.
  if (const auto settings = Gtk::Settings::get_default()) {
    schemeWatch_ = settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        [this] { followScheme(); });
  }
  followScheme();

  // The sheet's ideal width: two cards a row; as tall as its content.
  signal_realize().connect([this] {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) {
      int width = 0, height = 0;
      window->get_default_size(width, height);
      if (width < 540) window->set_default_size(540, height > 0 ? height : -1);
    }
  });

  // Each time the sheet is shown: back to classic when choices are not kept, and the restore
  // (which does work only the first time in a process).
  signal_map().connect([this] {
    appearance_.resetIfNotSaved();
    core::spawn(appearance_.restoreIfNeeded());
  });
  // Shows the model's current state before any field changes.
  redraw();
}

WorkspaceAppearanceView::~WorkspaceAppearanceView() {
  // The settings object can outlive the sheet, and the handler captures this, so the connection is
  // cut here.
  schemeWatch_.disconnect();
}

void WorkspaceAppearanceView::followScheme() {
  dark_ = desktopPrefersDarkSetting();
  if (dark_) {
    add_css_class("qa-dark");
  } else {
    remove_css_class("qa-dark");
  }
  // Only the marks use the palette in code; cards and labels follow the CSS class.
  for (auto& cell : cells_) {
    if (cell.mark) cell.mark->queue_draw();
  }
}

// Every card is recomputed from the model, so the order in which fields change does not matter.
void WorkspaceAppearanceView::redraw() {
  const bool changing = appearance_.changing.get();
  for (auto& cell : cells_) {
    if (!cell.button) continue;
    const bool selected = appearance_.selected.get() == cell.preset;
    if (selected) {
      cell.button->add_css_class("qa-selected");
    } else {
      cell.button->remove_css_class("qa-selected");
    }
    // The cards wait while a change runs; the one chosen from the keyboard keeps it.
    focus_.setWaiting(*cell.button, changing);
    const std::string label = "Icono " + std::string(displayName(cell.preset));
    // The value text is the "selected" word on the chosen card and empty on the others.
    gtk_accessible_update_property(GTK_ACCESSIBLE(cell.button->gobj()),
                                   GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                   selected ? appearance_sheet_text::selectedValue.data() : "", -1);
    gtk_accessible_update_state(GTK_ACCESSIBLE(cell.button->gobj()), GTK_ACCESSIBLE_STATE_SELECTED,
                                selected ? TRUE : FALSE, -1);
    cell.mark->queue_draw();
  }
  // The progress row and spinner run exactly while the model's changing flag is set.
  progress_.set_visible(changing);
  if (changing) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  // Both lines are read out when they show, once the change is over: the keyboard is then back
  // on the card (a line is read once, from the control that has the keyboard as it shows).
  const auto& error = appearance_.error.get();
  // While a change runs, both lines are given empty text even if the model still holds a message.
  // change() clears error and status when it starts anyway.
  error_.say(errorLabel_, error && !changing ? Glib::ustring(*error) : Glib::ustring());
  const auto& status = appearance_.status.get();
  status_.say(statusLabel_, status && !changing ? Glib::ustring(*status) : Glib::ustring());
  fitWindow();
}

// Grows only, and never shrinks. It measures the sheet's natural height at its current width and
// adds any shortfall to the window's default height; for example, a natural height of 640 against
// 600 shown adds 40. Nothing happens before mapping, when the root is not a Gtk::Window, or when
// the window is maximized or fullscreen.
void WorkspaceAppearanceView::fitWindow() {
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  if (!window || !get_mapped() || window->is_maximized() || window->is_fullscreen()) return;
  int minimum = 0, natural = 0, baseline = 0;
  measure(Gtk::Orientation::VERTICAL, get_width(), minimum, natural, baseline, baseline);
  const int missing = natural - get_height();
  if (missing > 0) window->set_default_size(window->get_width(), window->get_height() + missing);
}

}  // namespace quorvel::services
