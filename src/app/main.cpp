#include "app/gtk/run_quorvel_app.h"
#include "core/build_settings.h"

int main(int argc, char** argv) {
  return quorvel::app::runQuorvelApp(quorvel::core::compiledBuildSettings(), argc, argv);
}
