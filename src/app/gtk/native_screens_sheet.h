#pragma once

#include <memory>

#include "core/build_settings.h"
#include "store/workspace_store.h"
#include "workspace/gtk/shell_sheets.h"
#include "workspace/navigation/external_opener.h"

namespace quorvel::app {

// Fills the shell's "Vista de consulta" with the native screens' root over the application's
// one store; their links open through `opener`. `settings` must outlive the sheets.
void addNativeScreens(workspace::ShellSheets& sheets, const core::BuildSettings& settings,
                      std::shared_ptr<store::WorkspaceStore> store,
                      std::shared_ptr<workspace::ExternalOpener> opener);

}  // namespace quorvel::app
