#pragma once

// Puts an icon preset where the desktop looks for our application's icon. The desktop draws
// the dash, the overview, Alt+Tab and the launcher from the desktop entry's icon name, looked up
// in the icon theme, and searches the user's icon folder ($XDG_DATA_HOME/icons) before the
// system's: a preset's masked icon is placed there under our own icon name, at every size of
// the fallback theme's application folders and as its scalable icon, so that the lookup
// prefers it to the installed (scalable) icon. Our windows carry the same name, for X11
// taskbars that read the window icon. The classic preset removes exactly the files placed.

#include <filesystem>
#include <string>
#include <vector>

#include "services/appearance/workspace_icon_preset.h"

namespace quorvel::services {

class WindowIconApplier final : public WorkspaceIconApplying {
 public:
  // `appIcon`: our application's icon name (the desktop entry's Icon=, the application
  // identifier). `userIcons`: the user's icon folder, where presets are placed. `installedIcons`:
  // the installation's own icon folder (core::programDataPath("icons")), where the installed
  // icon is when the desktop does not search there; empty when there is none.
  WindowIconApplier(std::string appIcon, std::filesystem::path userIcons,
                    std::filesystem::path installedIcons = {});

  // $XDG_DATA_HOME/icons (~/.local/share/icons when unset).
  static std::filesystem::path defaultUserFolder();

  core::Task<void> apply(WorkspaceIconPreset preset) override;

  // Gives every window, those made later too, our icon by name: from start-up on they show the
  // installed icon, or the preset placed in an earlier session until the saved one is restored.
  void showOnWindows();

  // The files a preset places, inside the user's icon folder.
  std::vector<std::filesystem::path> placedFiles() const;

 private:
  void searchOurFolders();

  std::string appIcon_;
  std::filesystem::path userIcons_;
  std::filesystem::path installedIcons_;
  bool searched_ = false;
};

}  // namespace quorvel::services
