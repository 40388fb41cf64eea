#include "app/gtk/app_shell_sheets.h"

#include "app/gtk/device_services.h"
#include "services/scanner/gtk/document_scanner_view.h"

namespace quorvel::app {

workspace::ShellSheets makeShellSheets(const core::BuildSettings&) {
  workspace::ShellSheets sheets;
  // Each feature fills its own entries here.
  // Updates and app-icon appearance (provideDeviceServices ran before).
  sheets.updateNotice = makeUpdateNotice;
  sheets.updateSettings = makeUpdateSettings;
  sheets.appearance = makeAppearanceSheet;
  sheets.configureUpdates = configureUpdates;
  sheets.restoreAppearance = restoreAppearance;
  sheets.reapplyAppearance = reapplyAppearance;
  sheets.installUpdate = installUpdate;
  sheets.updateAvailable = updateAvailable;
  sheets.scanner = services::scanner::makeScannerSheet;
  return sheets;
}

}  // namespace quorvel::app
