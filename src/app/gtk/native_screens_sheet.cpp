/*
 * Installs the builder for the native screens into the shell sheets whenever a store exists. Each
 * call of that builder makes a new RootView that shares the same store and screen environment.
 */
#include "app/gtk/native_screens_sheet.h"

#include <utility>

#include "app/gtk/screens/root_view.h"

namespace quorvel::app {

void addNativeScreens(workspace::ShellSheets& sheets, const core::BuildSettings& settings,
                      std::shared_ptr<store::WorkspaceStore> store,
                      std::shared_ptr<workspace::ExternalOpener> opener) {
  // Without a store, `nativeScreens` stays empty.
  if (!store) return;
  ScreenEnvironment environment{defaultSectionScreens(), SiteLinks::fromBuildSettings(settings),
                                std::move(opener)};
  // The store and environment move into the lambda, so every RootView it builds shares one store.
  sheets.nativeScreens = [store = std::move(store), environment = std::move(environment)](
                             std::function<void()> manageAccount) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<RootView>(store, std::move(manageAccount), environment);
  };
}

}  // namespace quorvel::app
