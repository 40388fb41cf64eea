#pragma once

// Which GTK renderer draws the program's windows. GTK draws with OpenGL when the display offers
// it, also when that OpenGL is software rasterisation (Mesa's llvmpipe or softpipe: a virtual
// machine without 3D, Xvfb, a remote X display). There every window takes seconds to show its
// first frame and new windows stay unpainted meanwhile; GTK's cairo renderer paints at once.

namespace quorvel::platform {

enum class RendererChoice {
  left,   // GSK_RENDERER was set: the user's choice stands
  gl,     // hardware OpenGL (or one we cannot tell): GTK's own choice stands
  cairo,  // OpenGL is software or missing: GSK_RENDERER is now "cairo"
};

// Opens the default display (gtk_init_check) and, unless GSK_RENDERER is set, sets it to
// "cairo" when the display's OpenGL is not hardware accelerated. Call first in main(), before
// any other thread starts (it changes the environment) and before a window is realized (GTK
// reads GSK_RENDERER once). Without a display it does nothing and answers `left`.
RendererChoice chooseRenderer();

// Whether the default display's OpenGL is drawn by software (or there is none); false when it
// cannot be told. Needs gtk_init.
bool displayGlIsSoftware();

}  // namespace quorvel::platform
