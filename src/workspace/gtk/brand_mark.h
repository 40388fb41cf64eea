#pragma once

#include <gdkmm/texture.h>

namespace quorvel::workspace {

// The brand mark drawn at `pixels` square; null when the desktop cannot draw SVG images.
Glib::RefPtr<Gdk::Texture> brandMarkTexture(int pixels);

}  // namespace quorvel::workspace
