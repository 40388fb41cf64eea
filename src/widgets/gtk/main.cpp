// quorvel-widgets: the desktop widgets of Quorvel.
#include <cstring>
#include <vector>

#include "core/spanish_locale.h"
#include "platform/gtk/debug_keys.h"
#include "platform/gtk/renderer_choice.h"
#include "widgets/gtk/widget_host.h"

int main(int argc, char** argv) {
  quorvel::core::useSpanishTexts();
  quorvel::platform::chooseRenderer();
  // The widgets show the firm's counters: GTK's inspector keys open nothing here either.
  quorvel::platform::closeInspectorKeys();
  // "--autostart" (from the session's autostart entry) and "--gallery" (from the application,
  // once it connected the widgets) are ours; the rest goes to GTK.
  bool autostart = false;
  bool gallery = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--autostart") == 0) {
      autostart = true;
    } else if (i > 0 && std::strcmp(argv[i], "--gallery") == 0) {
      gallery = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  auto app =
      quorvel::widgets::WidgetHostApp::create(quorvel::widgets::defaultWidgetHostEnvironment());
  app->setAutostart(autostart);
  app->setGalleryOnActivate(gallery);
  return app->run(static_cast<int>(args.size()), args.data());
}
