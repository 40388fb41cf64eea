/*
 * Builds the native screens' CSS from brand colours and a palette chosen for the light or dark
 * scheme, and installs it once on the default display. installScreenStyle creates a single CSS
 * provider kept in a function-local static and fills it through load. It then reloads that same
 * provider whenever GTK's prefer-dark flag or theme name changes, so open widgets restyle without
 * the provider being added again. prefersDarkScheme picks the scheme, and ScreenPalette::forScheme
 * and the rgb helpers turn 0–1 colour fractions into the CSS colour strings that styleSheet
 * splices into its rules.
 */
#include "app/gtk/screens/screen_style.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <cmath>
#include <cstdio>

#include "core/brand.h"
#include "core/css_number.h"
#include "workspace/gtk/brand_style.h"
#include "workspace/panel_palette.h"

namespace quorvel::app {

namespace {

// Scales each 0–1 channel by 255 and rounds it, so red 0.5 gives 128 because lround rounds halves
// away from zero. The opacity is appended through cssNumber with a precision argument of 2.
std::string rgb(double red, double green, double blue, double opacity = 1) {
  // Only the "rgba(r,g,b," prefix is written here, and snprintf never writes past the buffer. The
  // opacity and closing parenthesis are appended afterwards as a std::string.
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,", static_cast<int>(std::lround(red * 255)),
                static_cast<int>(std::lround(green * 255)),
                static_cast<int>(std::lround(blue * 255)));
  return text + core::cssNumber(opacity, 2) + ")";
}

std::string rgb(const workspace::PanelColor& color, double opacity = 1) {
  return rgb(color.red, color.green, color.blue, opacity);
}

// Only the rules that read the palette `p` differ between the two schemes; the shield, header,
// eyebrow and lock rules use fixed brand colours. The class names are the ones the screens add
// with add_css_class, such as quorvel-shield in RootView and quorvel-tile in the Today view.
std::string styleSheet(bool dark) {
  const auto p = ScreenPalette::forScheme(dark);
  const std::string white = "rgb(255,255,255)";
  return
      // Root and lock.
      ".quorvel-shield { background-color: " + rgb(workspace::brandNavy) +
      "; }\n"
      ".quorvel-shield-title { color: " +
      white +
      "; font-size: 26pt; font-weight: 700; }\n"
      ".quorvel-shield-label { color: " +
      rgb(1, 1, 1, 0.8) +
      "; }\n"
      ".quorvel-lock-symbol { color: " +
      rgb(core::brandGold) +
      "; }\n"
      ".quorvel-screen-title { font-size: 20pt; font-weight: 700; }\n"
      ".quorvel-secondary { opacity: 0.7; }\n"
      ".quorvel-callout { font-size: 0.95em; }\n"
      ".quorvel-footnote { font-size: 0.85em; }\n"
      ".quorvel-error { color: @error_color; }\n"
      // Sign-in.
      ".quorvel-large-title { " +
      workspace::cssFont(core::brandLargeTitle) +
      " letter-spacing: -0.8px; }\n"
      ".quorvel-field-label { font-weight: 700; font-size: 0.95em; }\n"
      // Navigation.
      ".quorvel-brand-header { font-weight: 700; letter-spacing: 2px; }\n"
      // Today.
      ".quorvel-page { background-color: " +
      p.pageBackground +
      "; }\n"
      ".quorvel-today-header { background-image: linear-gradient(to bottom right, " +
      rgb(core::brandInk) + ", " + rgb(0.08, 0.18, 0.32) +
      "); border-radius: 22px; "
      "padding: 26px; color: " +
      white +
      "; }\n"
      ".quorvel-eyebrow { color: " +
      rgb(workspace::brandSand) +
      "; font-size: 0.8em; "
      "font-weight: 600; letter-spacing: 1.4px; }\n"
      ".quorvel-firm-line { color: " +
      rgb(1, 1, 1, 0.8) +
      "; }\n"
      "button.quorvel-header-button { background: " +
      rgb(workspace::brandSand) + "; color: " + rgb(core::brandInk) +
      "; border-radius: 10px; padding: 14px 18px; font-weight: 600; "
      "border: none; box-shadow: none; }\n"
      ".quorvel-surface { background-color: " +
      p.surface + "; border: 0.5px solid " + p.border +
      "; border-radius: 18px; }\n"
      "button.quorvel-tile { background: " +
      p.surface + "; border: 0.5px solid " + p.border +
      "; border-radius: 14px; padding: 18px; min-height: 70px; box-shadow: none; }\n"
      ".quorvel-tile-symbol { color: " +
      p.tileSymbol +
      "; }\n"
      ".quorvel-heading-text { color: " +
      p.headingText +
      "; }\n"
      ".quorvel-muted { color: " +
      p.mutedText +
      "; }\n"
      ".quorvel-card-title { " +
      workspace::cssFont(core::brandTitle) +
      " letter-spacing: -0.4px; }\n"
      ".quorvel-semibold { font-weight: 600; }\n"
      "button.quorvel-row { border-radius: 0; padding: 10px 16px; }\n";
}

// State shared across the process. The provider is created once and kept, so every later load
// replaces its contents in place; `installed` prevents a second installation.
struct StyleState {
  Glib::RefPtr<Gtk::CssProvider> provider;
  bool dark = false;
  bool installed = false;
};

// A function-local static, built on first use and shared by load and installScreenStyle.
StyleState& state() {
  static StyleState style;
  return style;
}

// Re-reads the scheme and replaces the provider's whole sheet. It requires installScreenStyle to
// have created the provider first.
void load() {
  auto& style = state();
  style.dark = prefersDarkScheme();
  style.provider->load_from_data(styleSheet(style.dark));
}

}  // namespace

// The six values follow ScreenPalette's field order: page background, surface, border, heading
// text, muted text and tile symbol.
ScreenPalette ScreenPalette::forScheme(bool dark) {
  if (dark) {
    return {rgb(0.08, 0.10, 0.14), rgb(0.12, 0.15, 0.20), rgb(0.26, 0.31, 0.39),
            rgb(0.95, 0.96, 0.98), rgb(0.73, 0.78, 0.85), rgb(0.88, 0.76, 0.52)};
  }
  return {rgb(0.96, 0.97, 0.99), rgb(1, 1, 1),          rgb(0.85, 0.89, 0.93),
          rgb(0.09, 0.18, 0.28), rgb(0.32, 0.40, 0.49), rgb(0.12, 0.29, 0.43)};
}

// With no settings object the scheme is light. Otherwise the application-wide prefer-dark flag
// decides, and failing that any theme name containing "dark" in any letter case, such as one
// ending in "-Dark".
bool prefersDarkScheme() {
  auto settings = Gtk::Settings::get_default();
  if (!settings) return false;
  if (settings->property_gtk_application_prefer_dark_theme().get_value()) return true;
  const Glib::ustring theme = settings->property_gtk_theme_name().get_value();
  return theme.lowercase().find("dark") != Glib::ustring::npos;
}

// Does nothing on a repeat call. If there is no default display or settings yet, `installed` stays
// false, so a later call can still install.
void installScreenStyle() {
  auto& style = state();
  if (style.installed) return;
  auto display = Gdk::Display::get_default();
  auto settings = Gtk::Settings::get_default();
  if (!display || !settings) return;
  style.installed = true;
  style.provider = Gtk::CssProvider::create();
  load();
  // Application priority lets these rules win over the theme's own rules of the same specificity.
  Gtk::StyleContext::add_provider_for_display(display, style.provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Both signals reload into the same provider, which is why a theme switch restyles windows that
  // are already open.
  settings->property_gtk_application_prefer_dark_theme().signal_changed().connect([] { load(); });
  settings->property_gtk_theme_name().signal_changed().connect([] { load(); });
}

}  // namespace quorvel::app
