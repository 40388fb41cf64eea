#include "workspace/gtk/brand_mark.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace quorvel::workspace {

namespace detail {
extern const std::string_view brandMarkSvg;
}

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

Glib::RefPtr<Gdk::Texture> brandMarkTexture(int pixels) {
  const std::unique_ptr<GInputStream, ObjectUnref> stream(g_memory_input_stream_new_from_data(
      detail::brandMarkSvg.data(), static_cast<gssize>(detail::brandMarkSvg.size()), nullptr));
  GError* error = nullptr;
  const std::unique_ptr<GdkPixbuf, ObjectUnref> pixbuf(
      gdk_pixbuf_new_from_stream_at_scale(stream.get(), pixels, pixels, TRUE, nullptr, &error));
  if (error) g_error_free(error);
  if (!pixbuf) return {};
  return Glib::wrap(gdk_texture_new_for_pixbuf(pixbuf.get()));
}

}  // namespace quorvel::workspace
