#include "app/gtk/run_quorvel_app.h"

#include "app/gtk/quorvel_app.h"
#include "platform/gtk/renderer_choice.h"

namespace quorvel::app {

int runQuorvelApp(const core::BuildSettings& settings, int argc, char** argv) {
  platform::chooseRenderer();
  auto app = QuorvelApp::create(settings);
  return app->run(argc, argv);
}

}  // namespace quorvel::app
