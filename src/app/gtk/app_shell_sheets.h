#pragma once

#include "core/build_settings.h"
#include "workspace/gtk/shell_sheets.h"

namespace quorvel::app {

// The sheets and services the window's shell hosts, as this build has them: the scanner, the
// native screens, the update driver with its banner and settings, and the app-icon appearance.
// What a build lacks stays empty. `settings` must outlive what this returns.
workspace::ShellSheets makeShellSheets(const core::BuildSettings& settings);

}  // namespace quorvel::app
