#pragma once

#include "core/build_settings.h"

namespace quorvel::app {

// Runs the application's main loop with the given build settings; returns its exit status.
// Command-line arguments are not read.
int runQuorvelApp(const core::BuildSettings& settings);

}  // namespace quorvel::app
