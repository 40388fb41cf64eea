// quorvel-widgets: the desktop widgets of Quorvel.
#include <cstring>
#include <vector>

#include "platform/gtk/renderer_choice.h"
#include "widgets/gtk/widget_host.h"

int main(int argc, char** argv) {
  quorvel::platform::chooseRenderer();
  // "--autostart" (from the session's autostart entry) is ours; the rest goes to GTK.
  bool autostart = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--autostart") == 0) {
      autostart = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  auto app =
      quorvel::widgets::WidgetHostApp::create(quorvel::widgets::defaultWidgetHostEnvironment());
  app->setAutostart(autostart);
  return app->run(static_cast<int>(args.size()), args.data());
}
