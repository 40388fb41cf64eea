#pragma once

#include <string_view>

namespace quorvel::widgets {

// The freedesktop icon that stands for a symbol name of the views ("calendar" gives
// "x-office-calendar-symbolic"); one table for all widgets. Unknown names give a generic icon.
std::string_view freedesktopIconName(std::string_view symbolName);

}  // namespace quorvel::widgets
