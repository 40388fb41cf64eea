#include "app/gtk/app_shell_sheets.h"

#include "services/scanner/gtk/document_scanner_view.h"

namespace quorvel::app {

workspace::ShellSheets makeShellSheets(const core::BuildSettings&) {
  workspace::ShellSheets sheets;
  // Each feature fills its own entries here.
  sheets.scanner = services::scanner::makeScannerSheet;
  return sheets;
}

}  // namespace quorvel::app
