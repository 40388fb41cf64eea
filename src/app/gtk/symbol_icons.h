#pragma once

#include <gtkmm/image.h>

#include <memory>
#include <string>
#include <string_view>

namespace quorvel::app {

// The symbolic icon of the desktop's icon theme that stands for a symbol name of the screens
// ("folder", "checklist", ...). Names the table does not know get "image-missing-symbolic".
std::string symbolIconName(std::string_view symbol);

// An image of that icon, hidden from assistive technology (the text next to it says it all).
Gtk::Image* makeSymbolImage(std::string_view symbol, int pixelSize = 16);

}  // namespace quorvel::app
