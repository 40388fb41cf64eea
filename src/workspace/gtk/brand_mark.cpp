/*
 * Picks the pre-rendered brand-mark PNG whose pixel size equals points times the clamped scale and
 * decodes it into a texture. It keeps a Gtk::Image showing the picture that matches its current
 * scale factor.
 */
#include "workspace/gtk/brand_mark.h"

#include <gdk/gdk.h>

#include <algorithm>

namespace quorvel::workspace {

Glib::RefPtr<Gdk::Texture> brandMarkTexture(int points, int scale) {
  // The scale is clamped to 1..2, so 24 points at scale 3 looks for the 48-pixel picture, and
  // scale 0 looks for the 24-pixel one.
  const int pixels = points * std::clamp(scale, 1, 2);
  for (const auto& picture : detail::brandMarkPictures) {
    if (picture.pixels != pixels) continue;
    // PNG bytes go through GTK's own PNG loader, not gdk-pixbuf's loaders.
    GBytes* bytes = g_bytes_new_static(picture.png, picture.size);
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, &error);
    g_bytes_unref(bytes);
    if (error) g_error_free(error);
    // A PNG that fails to decode gives a null texture, just like a size that is not shipped.
    if (texture == nullptr) return {};
    return Glib::wrap(texture);
  }
  return {};
}

void showBrandMark(Gtk::Image& image, int points) {
  image.set_pixel_size(points);
  auto choose = [&image, points] {
    if (auto texture = brandMarkTexture(points, image.get_scale_factor())) {
      image.set(texture);
    } else {
      image.clear();
    }
  };
  choose();
  // Runs choose again on each scale change; the lambda holds the image by reference.
  image.property_scale_factor().signal_changed().connect(choose);
}

}  // namespace quorvel::workspace
