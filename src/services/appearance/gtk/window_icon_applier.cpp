#include "services/appearance/gtk/window_icon_applier.h"

#include <gdkmm/display.h>
#include <glib.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/window.h>

#include <system_error>

#include "services/appearance/gtk/icon_previews.h"
#include "services/appearance/icon_mask.h"

namespace quorvel::services {

namespace fs = std::filesystem;

namespace {

// The previews are drawn at twice their natural size so that the 1024-pixel icon stays sharp.
constexpr int previewPixels = 512;
// Window icons are looked up by the sizes the icon theme lists for a name, so the icon goes
// into a size folder of the fallback theme, which every theme inherits.
constexpr int themedPixels = 256;
const fs::path themedFolder = fs::path("hicolor") / "256x256" / "apps";

}  // namespace

WindowIconApplier::WindowIconApplier(std::string installedIcon, fs::path folder,
                                     fs::path installedIcons)
    : installedIcon_(std::move(installedIcon)),
      folder_(std::move(folder)),
      installedIcons_(std::move(installedIcons)) {}

fs::path WindowIconApplier::defaultFolder() {
  return fs::path(g_get_user_cache_dir()) / "quorvel" / "icons";
}

std::string WindowIconApplier::iconName(WorkspaceIconPreset preset) const {
  if (preset == WorkspaceIconPreset::classic) return installedIcon_;
  return installedIcon_ + "-preset-" + std::string(rawValue(preset));
}

void WindowIconApplier::showOnWindows(const std::string& name) const {
  Gtk::Window::set_default_icon_name(name);
  for (auto* window : Gtk::Window::list_toplevels()) window->set_icon_name(name);
}

// A versioned installation's icons are in no folder the desktop searches: its windows find the
// installed icon by name only once the installation's own icon folder joins the search path.
void WindowIconApplier::searchInstalledIcons() {
  if (searchedInstalled_) return;
  searchedInstalled_ = true;
  std::error_code error;
  if (installedIcons_.empty() || !fs::is_directory(installedIcons_, error)) return;
  const auto display = Gdk::Display::get_default();
  if (!display) return;
  const auto theme = Gtk::IconTheme::get_for_display(display);
  const auto paths = theme->get_search_path();
  for (const auto& path : paths) {
    if (fs::path(path) == installedIcons_) return;
  }
  theme->add_search_path(installedIcons_.string());
}

void WindowIconApplier::showInstalledIcon() {
  searchInstalledIcons();
  showOnWindows(installedIcon_);
}

core::Task<void> WindowIconApplier::apply(WorkspaceIconPreset preset) {
  if (preset == WorkspaceIconPreset::classic) {
    showInstalledIcon();
    co_return;
  }
  searchInstalledIcons();
  const auto pixbuf = iconPreviewPixbuf(previewAssetName(preset), previewPixels);
  if (!pixbuf) throw IconError(IconError::Kind::assetMissing);
  const auto masked = maskIconImage(rgbaImageOf(pixbuf));
  const auto icon = masked ? resizeIconImage(*masked, themedPixels) : std::nullopt;
  if (!icon) throw IconError(IconError::Kind::assetMissing);
  std::error_code error;
  fs::create_directories(folder_ / themedFolder, error);
  const std::string name = iconName(preset);
  if (error || !writeIconPng(*icon, folder_ / themedFolder / (name + ".png"))) {
    throw IconError(IconError::Kind::assetMissing);
  }
  if (const auto display = Gdk::Display::get_default()) {
    const auto theme = Gtk::IconTheme::get_for_display(display);
    if (!searched_) {
      theme->add_search_path(folder_.string());
      searched_ = true;
    } else {
      // Setting the same path again makes the theme read the folder anew.
      theme->set_search_path(theme->get_search_path());
    }
  }
  showOnWindows(name);
}

}  // namespace quorvel::services
