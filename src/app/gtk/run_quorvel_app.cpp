#include "app/gtk/run_quorvel_app.h"

#include "app/gtk/quorvel_app.h"

namespace quorvel::app {

int runQuorvelApp(const core::BuildSettings& settings, int argc, char** argv) {
  auto app = QuorvelApp::create(settings);
  return app->run(argc, argv);
}

}  // namespace quorvel::app
