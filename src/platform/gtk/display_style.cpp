#include "platform/gtk/display_style.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <set>

namespace quorvel::platform {

void installStyleOnce(std::string_view name, const std::function<std::string()>& css) {
  static std::set<std::string, std::less<>> installed;
  if (installed.contains(name)) return;
  const auto display = Gdk::Display::get_default();
  if (!display) return;
  installed.emplace(name);
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css());
  Gtk::StyleContext::add_provider_for_display(display, provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace quorvel::platform
