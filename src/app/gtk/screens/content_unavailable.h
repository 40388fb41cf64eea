#pragma once

#include <gtkmm/box.h>

#include <memory>
#include <string_view>

namespace quorvel::app {

// A centred placeholder: a large symbol, a title and a description under it.
std::unique_ptr<Gtk::Widget> makeContentUnavailable(std::string_view title, std::string_view symbol,
                                                    std::string_view description);

}  // namespace quorvel::app
