#include "app/gtk/run_quorvel_app.h"

#include "app/gtk/quorvel_app.h"
#include "core/spanish_locale.h"
#include "platform/gtk/debug_keys.h"
#include "platform/gtk/renderer_choice.h"

namespace quorvel::app {

int runQuorvelApp(const core::BuildSettings& settings, int argc, char** argv) {
  // Before the toolkit starts: its own dialogs and names speak Spanish like the rest.
  core::useSpanishTexts();
  platform::chooseRenderer();
  // Before the first window: nothing the lock or the shield hides may come back through GTK's
  // inspector.
  platform::closeInspectorKeys();
  auto app = QuorvelApp::create(settings);
  return app->run(argc, argv);
}

}  // namespace quorvel::app
