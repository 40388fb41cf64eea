#pragma once

// The production updater of the application: our release updater, configured from the build
// settings and the running installation, with its own small install window.

#include <gtkmm/application.h>

#include "core/build_settings.h"
#include "services/updates/updater_controller.h"

namespace quorvel::services {

// `settings` must outlive the controllers it makes; the application (which the updater quits
// to relaunch) must outlive their installs.
UpdaterControllerFactory releaseUpdaterFactory(const core::BuildSettings& settings,
                                               Gtk::Application* application);

}  // namespace quorvel::services
