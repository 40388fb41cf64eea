#include "app/gtk/screens/content_unavailable.h"

#include <gtkmm/label.h>

#include <string>

#include "app/gtk/symbol_icons.h"

namespace quorvel::app {

std::unique_ptr<Gtk::Widget> makeContentUnavailable(std::string_view title, std::string_view symbol,
                                                    std::string_view description) {
  auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_name("content-unavailable");
  box->set_valign(Gtk::Align::CENTER);
  box->set_halign(Gtk::Align::CENTER);
  box->set_margin(32);
  auto* image = makeSymbolImage(symbol, 48);
  image->add_css_class("dim-label");
  box->append(*image);
  auto* heading = Gtk::make_managed<Gtk::Label>(std::string(title));
  heading->add_css_class("title-2");
  heading->set_wrap(true);
  heading->set_justify(Gtk::Justification::CENTER);
  box->append(*heading);
  if (!description.empty()) {
    auto* text = Gtk::make_managed<Gtk::Label>(std::string(description));
    text->add_css_class("dim-label");
    text->set_wrap(true);
    text->set_justify(Gtk::Justification::CENTER);
    box->append(*text);
  }
  return box;
}

}  // namespace quorvel::app
