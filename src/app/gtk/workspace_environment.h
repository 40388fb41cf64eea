#pragma once

#include "core/build_settings.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::app {

// The window model's collaborators as the application runs them: the WebKitGTK engine, the
// keyring for the sign-in snapshot and the widget connection, the system clock, the user
// defaults file, the desktop's link opener, file panel and appearance. `settings` must outlive
// what this returns.
workspace::WorkspaceEnvironment makeWorkspaceEnvironment(const core::BuildSettings& settings);

}  // namespace quorvel::app
