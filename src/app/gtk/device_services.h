#pragma once

// The device services as the window shell uses them: the process-wide update driver and
// icon-preset model, the update banner, the updates sheet and the appearance sheet.

#include <glibmm/refptr.h>
#include <gtkmm/application.h>
#include <gtkmm/widget.h>

#include <functional>
#include <memory>

#include "core/build_settings.h"
#include "core/user_defaults.h"

namespace quorvel::app {

// Provides what the shared driver and model are made of, before their first use: the build's
// settings (which must outlive the process's use of them), the application (for the updater's
// relaunch) and the user defaults the window already keeps (one file, one writer).
void provideDeviceServices(const core::BuildSettings& settings, Gtk::Application* application,
                           std::shared_ptr<core::UserDefaults> userDefaults);

std::unique_ptr<Gtk::Widget> makeUpdateNotice(std::function<void()> install);
std::unique_ptr<Gtk::Widget> makeUpdateSettings(std::function<void()> dismiss);
std::unique_ptr<Gtk::Widget> makeAppearanceSheet(std::function<void()> dismiss);

// First display: configure the update driver, restore the saved icon preset.
void configureUpdates();
void restoreAppearance();
// The window became active again.
void reapplyAppearance();
// The guarded install command of the window.
void installUpdate();
bool updateAvailable();

}  // namespace quorvel::app
