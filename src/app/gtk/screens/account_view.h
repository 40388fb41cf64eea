#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <memory>

#include "app/gtk/screens/screen_environment.h"
#include "store/workspace_store.h"

namespace quorvel::app {

// The settings section's screen ("account-view").
std::unique_ptr<Gtk::Widget> makeAccountView(std::shared_ptr<store::WorkspaceStore> store,
                                             std::function<void()> manageAccount,
                                             const ScreenEnvironment& environment);

}  // namespace quorvel::app
