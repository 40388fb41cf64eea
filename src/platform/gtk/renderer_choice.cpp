#include "platform/gtk/renderer_choice.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <epoxy/glx.h>
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif
#include <epoxy/egl.h>

namespace quorvel::platform {

namespace {

// Mesa's names for its software drivers (EGL_MESA_query_driver).
bool softwareEglDriver(EGLDisplay display) {
  if (display == nullptr || !epoxy_has_egl_extension(display, "EGL_MESA_query_driver")) {
    return false;
  }
  // Through eglGetProcAddress: libepoxy's own dispatch checks the extension on the current
  // display, and with no context current it aborts the program.
  const auto driverName = reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(
      eglGetProcAddress("eglGetDisplayDriverName"));
  if (driverName == nullptr) return false;
  const char* name = driverName(display);
  if (name == nullptr) return false;
  return std::strcmp(name, "swrast") == 0 || std::strcmp(name, "kms_swrast") == 0;
}

}  // namespace

bool displayGlIsSoftware() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  // GTK prepares OpenGL when it opens the display; this answers from what it found.
  GError* error = nullptr;
  if (!gdk_display_prepare_gl(display, &error)) {
    g_clear_error(&error);
    return true;
  }
  // Asked of the driver itself, without making a context (a fraction of a millisecond).
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    if (EGLDisplay egl = gdk_x11_display_get_egl_display(display)) return softwareEglDriver(egl);
    Display* x = gdk_x11_display_get_xdisplay(display);
    const int screen = DefaultScreen(x);
    unsigned int accelerated = 1;
    if (epoxy_has_glx_extension(x, screen, "GLX_MESA_query_renderer") &&
        glXQueryRendererIntegerMESA(x, screen, 0, GLX_RENDERER_ACCELERATED_MESA, &accelerated)) {
      return accelerated == 0;
    }
    return false;
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return softwareEglDriver(static_cast<EGLDisplay>(gdk_wayland_display_get_egl_display(display)));
  }
#endif
  return false;
}

RendererChoice chooseRenderer() {
  const char* chosen = std::getenv("GSK_RENDERER");
  if (chosen != nullptr && *chosen != '\0') return RendererChoice::left;
  if (!gtk_init_check()) return RendererChoice::left;
  if (!displayGlIsSoftware()) return RendererChoice::gl;
  g_setenv("GSK_RENDERER", "cairo", TRUE);
  return RendererChoice::cairo;
}

}  // namespace quorvel::platform
