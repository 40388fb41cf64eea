#pragma once

// Puts an icon preset on the application's windows. A preset's masked icon is written to our
// own icon folder in the user's cache, which joins the icon theme's search path, and every
// window (and every window made later) takes it by name; the classic preset gives back the
// installed icon. X11 taskbars show the change; on Wayland the taskbar takes the icon from the
// desktop entry only.

#include <filesystem>
#include <string>

#include "services/appearance/workspace_icon_preset.h"

namespace quorvel::services {

class WindowIconApplier final : public WorkspaceIconApplying {
 public:
  // `installedIcon`: the icon name of the desktop entry (the application identifier).
  // `folder`: where the preset icons are written (made when missing).
  // `installedIcons`: the installation's own icon folder (core::programDataPath("icons")), where
  // the installed icon is when the installation is not in a folder the desktop searches; empty
  // when there is none.
  WindowIconApplier(std::string installedIcon, std::filesystem::path folder,
                    std::filesystem::path installedIcons = {});

  // $XDG_CACHE_HOME/quorvel/icons (~/.cache when unset).
  static std::filesystem::path defaultFolder();

  core::Task<void> apply(WorkspaceIconPreset preset) override;

  // What every window shows from start-up until a preset is applied: the installed icon.
  void showInstalledIcon();

  // The icon name a preset puts on the windows.
  std::string iconName(WorkspaceIconPreset preset) const;

 private:
  void showOnWindows(const std::string& name) const;
  void searchInstalledIcons();

  std::string installedIcon_;
  std::filesystem::path folder_;
  std::filesystem::path installedIcons_;
  bool searchedInstalled_ = false;
  bool searched_ = false;
};

}  // namespace quorvel::services
