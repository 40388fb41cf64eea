#pragma once

// The production updater of the application: our release updater, configured from the build
// settings and the running installation, with its own small install window.

#include <gtkmm/application.h>

#include <memory>

#include "core/build_settings.h"
#include "services/updates/release_updater.h"
#include "services/updates/updater_controller.h"

namespace quorvel::services {

// The updater's own window ("release-updater"): progress with "Cancelar", and the outcome.
std::shared_ptr<UpdateUserDriver> makeUpdateWindow(Gtk::Application* application);

// `settings` must outlive the controllers it makes; the application (which the updater quits
// to relaunch) must outlive their installs.
UpdaterControllerFactory releaseUpdaterFactory(const core::BuildSettings& settings,
                                               Gtk::Application* application);

}  // namespace quorvel::services
