#pragma once

// Style sheets that a view adds once for every window of the display.

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Adds the style sheet `css` makes to the default display at application priority, the first
// time `name` asks; nothing while there is no display (a later call tries again).
void installStyleOnce(std::string_view name, const std::function<std::string()>& css);

}  // namespace quorvel::platform
