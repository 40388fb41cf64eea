/*
 * Registers the factories for the process-wide update driver and appearance model, then exposes
 * free functions that the shell's sheets call. provideDeviceServices must run first, because every
 * later function reads DesktopUpdates::shared() or WorkspaceAppearanceModel::shared(). The widget
 * builders hand the shared instance to a new view together with the caller's callback. The
 * remaining commands forward to the same instances.
 */
#include "app/gtk/device_services.h"

#include "core/executor.h"
#include "core/program_module.h"
#include "services/appearance/gtk/window_icon_applier.h"
#include "services/appearance/gtk/workspace_appearance_view.h"
#include "services/appearance/workspace_appearance_model.h"
#include "services/updates/desktop_updates.h"
#include "services/updates/gtk/desktop_update_notice.h"
#include "services/updates/gtk/desktop_update_settings.h"
#include "services/updates/gtk/release_updater_gtk.h"

namespace quorvel::app {

using services::DesktopUpdates;
using services::WorkspaceAppearanceModel;

void provideDeviceServices(const core::BuildSettings& settings, Gtk::Application* application,
                           std::shared_ptr<core::UserDefaults> userDefaults) {
  // The factory captures `settings` by reference, which is why the build settings must outlive any
  // use of the shared driver.
  DesktopUpdates::provideShared([&settings, application] {
    return std::make_unique<DesktopUpdates>(settings,
                                            services::releaseUpdaterFactory(settings, application));
  });
  // When the build sets no app identifier, the icon name falls back to "quorvel".
  const std::string installedIcon = settings.valueOr(core::setting::appIdentifier, "quorvel");
  // The windows carry our icon's name from the start: the installed icon, or the preset placed
  // for the desktop in an earlier session.
  auto icon = std::make_shared<services::WindowIconApplier>(
      installedIcon, services::WindowIconApplier::defaultUserFolder(),
      core::programDataPath("icons"));
  // The icon goes onto the windows now, before the appearance model is created.
  icon->showOnWindows();
  // The lambda holds its own copy of the defaults pointer, so the model's reference to
  // `*userDefaults` stays valid once it is built.
  WorkspaceAppearanceModel::provideShared([userDefaults, icon] {
    return std::make_unique<WorkspaceAppearanceModel>(*userDefaults, icon, true);
  });
}

// Requires provideDeviceServices to have run; the banner is bound to the shared driver.
std::unique_ptr<Gtk::Widget> makeUpdateNotice(std::function<void()> install) {
  return std::make_unique<services::DesktopUpdateNotice>(DesktopUpdates::shared(),
                                                         std::move(install));
}

std::unique_ptr<Gtk::Widget> makeUpdateSettings(std::function<void()> dismiss) {
  return std::make_unique<services::DesktopUpdateSettings>(DesktopUpdates::shared(),
                                                           std::move(dismiss));
}

std::unique_ptr<Gtk::Widget> makeAppearanceSheet(std::function<void()> dismiss) {
  return std::make_unique<services::WorkspaceAppearanceView>(WorkspaceAppearanceModel::shared(),
                                                             std::move(dismiss));
}

void configureUpdates() {
  DesktopUpdates::shared().configure();
}

// The restore task is handed to core::spawn rather than awaited, so this call returns at once.
void restoreAppearance() {
  core::spawn(WorkspaceAppearanceModel::shared().restoreIfNeeded());
}

void reapplyAppearance() {
  core::spawn(WorkspaceAppearanceModel::shared().reapplySaved());
}

void installUpdate() {
  DesktopUpdates::shared().installUpdate();
}

// True only while the driver's `available` holds a value.
bool updateAvailable() {
  return DesktopUpdates::shared().available.get().has_value();
}

}  // namespace quorvel::app
