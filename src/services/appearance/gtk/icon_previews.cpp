#include "services/appearance/gtk/icon_previews.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>

namespace quorvel::services {

namespace detail {
extern const std::string_view iconPreviewClassicSvg;
extern const std::string_view iconPreviewGoldSvg;
extern const std::string_view iconPreviewLightSvg;
extern const std::string_view iconPreviewOnyxSvg;
}  // namespace detail

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

std::optional<std::string_view> iconPreviewSvg(std::string_view assetName) {
  if (assetName == "IconPreviewClassic") return detail::iconPreviewClassicSvg;
  if (assetName == "IconPreviewGold") return detail::iconPreviewGoldSvg;
  if (assetName == "IconPreviewLight") return detail::iconPreviewLightSvg;
  if (assetName == "IconPreviewOnyx") return detail::iconPreviewOnyxSvg;
  return std::nullopt;
}

Glib::RefPtr<Gdk::Pixbuf> iconPreviewPixbuf(std::string_view assetName, int pixels) {
  const auto svg = iconPreviewSvg(assetName);
  if (!svg) return {};
  const std::unique_ptr<GInputStream, ObjectUnref> stream(
      g_memory_input_stream_new_from_data(svg->data(), static_cast<gssize>(svg->size()), nullptr));
  GError* error = nullptr;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_stream_at_scale(stream.get(), pixels, pixels, TRUE, nullptr, &error);
  if (error) g_error_free(error);
  if (!pixbuf) return {};
  return Glib::wrap(pixbuf);
}

Glib::RefPtr<Gdk::Texture> iconPreviewTexture(WorkspaceIconPreset preset, int pixels) {
  const auto pixbuf = iconPreviewPixbuf(previewAssetName(preset), pixels);
  if (!pixbuf) return {};
  return Gdk::Texture::create_for_pixbuf(pixbuf);
}

RgbaImage rgbaImageOf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
  RgbaImage image;
  if (!pixbuf || pixbuf->get_bits_per_sample() != 8) return image;
  image.width = pixbuf->get_width();
  image.height = pixbuf->get_height();
  const int channels = pixbuf->get_n_channels();
  const int stride = pixbuf->get_rowstride();
  const guint8* data = pixbuf->get_pixels();
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const guint8* p = data + y * stride + x * channels;
      const unsigned alpha = channels == 4 ? p[3] : 255;
      std::uint8_t* q = &image.pixels[(y * image.width + x) * 4];
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((p[c] * alpha + 127) / 255);
      q[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return image;
}

}  // namespace quorvel::services
