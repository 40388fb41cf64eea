#pragma once

#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/uuid.h"
#include "store/workspace_store.h"

namespace quorvel::app {

// The "Nueva tarea" sheet ("new-task-sheet"), modal over `parent` and shown at once. `saved`
// runs after a successful save, before the sheet closes. The caller keeps the window; it hides
// itself when it closes.
std::unique_ptr<Gtk::Window> makeNewTaskSheet(std::shared_ptr<store::WorkspaceStore> store,
                                              std::optional<core::Uuid> matterID,
                                              Gtk::Window* parent, std::function<void()> saved);

}  // namespace quorvel::app
