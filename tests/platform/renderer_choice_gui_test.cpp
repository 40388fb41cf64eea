// The choice of GTK's renderer on the test display. Xvfb and weston's headless backend have no
// OpenGL of their own: Mesa draws it in software (llvmpipe), where GTK's OpenGL renderer takes
// seconds for a window's first frame, so the program's windows draw with cairo there, whether
// GTK reaches OpenGL through GLX or EGL.
#include "platform/gtk/renderer_choice.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "test_environment.h"

namespace quorvel::platform {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The display the choice is made on: the X display, or with QUORVEL_RENDERER_TEST_ON_WAYLAND the
// test session's weston alone, as GNOME's Wayland session starts programs. Before GTK starts.
bool useTestDisplay() {
  if (!isSet("QUORVEL_RENDERER_TEST_ON_WAYLAND")) return isSet("DISPLAY");
  if (!isSet("QUORVEL_TEST_WAYLAND_RUNTIME_DIR") || !isSet("QUORVEL_TEST_WAYLAND_DISPLAY")) {
    return false;
  }
  setenv("XDG_RUNTIME_DIR", std::getenv("QUORVEL_TEST_WAYLAND_RUNTIME_DIR"), 1);
  setenv("WAYLAND_DISPLAY", std::getenv("QUORVEL_TEST_WAYLAND_DISPLAY"), 1);
  unsetenv("DISPLAY");
  unsetenv("GDK_BACKEND");
  return true;
}

const char* rendererName(RendererChoice choice) {
  switch (choice) {
    case RendererChoice::left:
      return "left";
    case RendererChoice::gl:
      return "gl";
    case RendererChoice::cairo:
      return "cairo";
  }
  return "?";
}

TEST(RendererChoiceTest, SoftwareOpenGlDrawsWithCairoAndAnExplicitChoiceStands) {
  QUORVEL_SKIP_WITHOUT(useTestDisplay(), isSet("QUORVEL_RENDERER_TEST_ON_WAYLAND")
                                             ? "a Wayland display (weston)"
                                             : "an X display");
  struct Case {
    const char* preset;  // GSK_RENDERER before the choice; null: unset
    RendererChoice expected;
    const char* after;
  };
  for (const Case& c :
       {Case{"gl", RendererChoice::left, "gl"}, Case{"vulkan", RendererChoice::left, "vulkan"},
        Case{"", RendererChoice::cairo, "cairo"}, Case{nullptr, RendererChoice::cairo, "cairo"}}) {
    if (c.preset) {
      setenv("GSK_RENDERER", c.preset, 1);
    } else {
      unsetenv("GSK_RENDERER");
    }
    const std::string preset = c.preset ? c.preset : "(unset)";
    EXPECT_STREQ(rendererName(chooseRenderer()), rendererName(c.expected)) << preset;
    const char* now = std::getenv("GSK_RENDERER");
    ASSERT_NE(now, nullptr) << preset;
    EXPECT_STREQ(now, c.after) << preset;
  }
  EXPECT_TRUE(displayGlIsSoftware());

  // GTK follows it: a window realized now draws with cairo.
  GtkWidget* window = gtk_window_new();
  gtk_widget_realize(window);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  ASSERT_NE(renderer, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace quorvel::platform
