#include "app/gtk/run_quorvel_app.h"
#include "core/build_settings.h"
#include "services/scanner/reader_module.h"

int main(int argc, char** argv) {
  // Before any thread starts.
  quorvel::services::scanner::limitRecognitionThreads();
  return quorvel::app::runQuorvelApp(quorvel::core::compiledBuildSettings(), argc, argv);
}
