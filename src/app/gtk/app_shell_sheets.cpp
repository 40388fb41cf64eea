#include "app/gtk/app_shell_sheets.h"

namespace quorvel::app {

workspace::ShellSheets makeShellSheets(const core::BuildSettings&) {
  workspace::ShellSheets sheets;
  // Each feature fills its own entries here.
  return sheets;
}

}  // namespace quorvel::app
