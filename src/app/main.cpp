#include "app/gtk/run_quorvel_app.h"
#include "core/build_settings.h"

int main() {
  return quorvel::app::runQuorvelApp(quorvel::core::compiledBuildSettings());
}
