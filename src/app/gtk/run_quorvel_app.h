#pragma once

#include "core/build_settings.h"

namespace quorvel::app {

// Runs the application's main loop with the given build settings; returns its exit status.
// The arguments are links of the application's scheme to open in the workspace.
int runQuorvelApp(const core::BuildSettings& settings, int argc, char** argv);

}  // namespace quorvel::app
