#include "app/gtk/run_quorvel_app.h"

#include "app/gtk/quorvel_app.h"
#include "core/spanish_locale.h"
#include "platform/gtk/renderer_choice.h"

namespace quorvel::app {

int runQuorvelApp(const core::BuildSettings& settings, int argc, char** argv) {
  // Before the toolkit starts: its own dialogs and names speak Spanish like the rest.
  core::useSpanishTexts();
  platform::chooseRenderer();
  auto app = QuorvelApp::create(settings);
  return app->run(argc, argv);
}

}  // namespace quorvel::app
