#pragma once

#include <gdkmm/texture.h>
#include <gtkmm/image.h>

#include <cstddef>
#include <span>

namespace quorvel::workspace {

// The brand mark, `points` square, at `scale` device pixels per point (1 or 2; larger scales
// get the 2x picture). The mark ships pre-rendered as PNG at the sizes the windows draw it;
// null for a size it does not ship at.
Glib::RefPtr<Gdk::Texture> brandMarkTexture(int points, int scale);

// Shows the brand mark in `image`, `points` square, with the picture for the widget's scale
// factor, changed when the window moves to a screen of another scale.
void showBrandMark(Gtk::Image& image, int points);

namespace detail {
struct BrandMarkPicture {
  int pixels;
  const unsigned char* png;
  std::size_t size;
};
// Generated at build time from resources/brand/brand-mark.svg.
extern const std::span<const BrandMarkPicture> brandMarkPictures;
}  // namespace detail

}  // namespace quorvel::workspace
