#include "services/appearance/gtk/window_icon_applier.h"

#include <fcntl.h>
#include <gdkmm/display.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/window.h>
#include <sys/stat.h>

#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "core/worker.h"
#include "services/appearance/gtk/icon_previews.h"
#include "services/appearance/icon_mask.h"

namespace quorvel::services {

namespace fs = std::filesystem;

namespace {

// The previews are drawn at half the masked canvas; the mask scales them up smoothly.
constexpr int previewPixels = 512;
// The application folders of the fallback theme (hicolor), which every theme inherits: a
// lookup at any of these sizes finds ours before the installed scalable icon, which fixed sizes
// outrank; GTK 3 and the shells built on its lookup also take ours from the scalable folder,
// searched before the system's, for every size in between.
constexpr std::array<int, 13> fixedSizes = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};
constexpr int scalablePixels = 512;

fs::path appsFolder(const std::string& size) {
  return fs::path("hicolor") / size / "apps";
}

// Draws every size first, then writes them (each through a file beside it, renamed into
// place): a preset that cannot be drawn leaves what was placed before untouched.
bool placeIcon(const RgbaImage& masked, const std::vector<fs::path>& files) {
  std::vector<RgbaImage> images;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int pixels = i < fixedSizes.size() ? fixedSizes[i] : scalablePixels;
    auto image = resizeIconImage(masked, pixels);
    if (!image) return false;
    images.push_back(std::move(*image));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code error;
    fs::create_directories(files[i].parent_path(), error);
    if (error || !writeIconPng(images[i], files[i])) return false;
  }
  return true;
}

// Desktops read a theme folder again when its time changes. A cache of the folder would then be
// out of date, and ignored: where the user has one it is brought up to date; none is made.
void refreshTheme(const fs::path& theme) {
  std::error_code error;
  if (!fs::is_directory(theme, error)) return;
  ::utimensat(AT_FDCWD, theme.c_str(), nullptr, 0);
  if (!fs::exists(theme / "icon-theme.cache", error)) return;
  gchar* tool = g_find_program_in_path("gtk-update-icon-cache");
  if (!tool) return;
  const std::string folder = theme.string();
  gchar* argv[] = {tool,
                   const_cast<gchar*>("--force"),
                   const_cast<gchar*>("--ignore-theme-index"),
                   const_cast<gchar*>("--quiet"),
                   const_cast<gchar*>(folder.c_str()),
                   nullptr};
  g_spawn_sync(nullptr, argv, nullptr,
               static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(tool);
}

}  // namespace

WindowIconApplier::WindowIconApplier(std::string appIcon, fs::path userIcons,
                                     fs::path installedIcons)
    : appIcon_(std::move(appIcon)),
      userIcons_(std::move(userIcons)),
      installedIcons_(std::move(installedIcons)) {}

fs::path WindowIconApplier::defaultUserFolder() {
  return fs::path(g_get_user_data_dir()) / "icons";
}

std::vector<fs::path> WindowIconApplier::placedFiles() const {
  std::vector<fs::path> files;
  const std::string name = appIcon_ + ".png";
  for (const int pixels : fixedSizes) {
    const std::string size = std::to_string(pixels) + "x" + std::to_string(pixels);
    files.push_back(userIcons_ / appsFolder(size) / name);
  }
  files.push_back(userIcons_ / appsFolder("scalable") / name);
  return files;
}

// Our own windows look icons up through the display's theme: it must search the user's folder
// (the desktop's default; a test gives another) and, for a versioned installation, whose icons
// are in no folder the desktop searches, the installation's own.
void WindowIconApplier::searchOurFolders() {
  if (searched_) return;
  searched_ = true;
  const auto display = Gdk::Display::get_default();
  if (!display) return;
  const auto theme = Gtk::IconTheme::get_for_display(display);
  auto paths = theme->get_search_path();
  const auto has = [&paths](const fs::path& folder) {
    for (const auto& path : paths) {
      if (fs::path(path) == folder) return true;
    }
    return false;
  };
  bool changed = false;
  if (!has(userIcons_)) {
    paths.insert(paths.begin(), userIcons_.string());
    changed = true;
  }
  std::error_code error;
  if (!installedIcons_.empty() && fs::is_directory(installedIcons_, error) &&
      !has(installedIcons_)) {
    paths.push_back(installedIcons_.string());
    changed = true;
  }
  if (changed) theme->set_search_path(paths);
}

void WindowIconApplier::showOnWindows() {
  searchOurFolders();
  if (const auto display = Gdk::Display::get_default()) {
    // Setting the same path again makes the theme read its folders anew.
    const auto theme = Gtk::IconTheme::get_for_display(display);
    theme->set_search_path(theme->get_search_path());
  }
  Gtk::Window::set_default_icon_name(appIcon_);
  // The name stays the same, so each window is made to look it up again.
  for (auto* window : Gtk::Window::list_toplevels()) {
    gtk_window_set_icon_name(window->gobj(), nullptr);
    window->set_icon_name(appIcon_);
  }
}

core::Task<void> WindowIconApplier::apply(WorkspaceIconPreset preset) {
  const auto files = placedFiles();
  const fs::path theme = userIcons_ / "hicolor";
  if (preset == WorkspaceIconPreset::classic) {
    // Only our files, by their exact names; the installed icon shows again.
    auto remove = [files, theme] {
      for (const auto& file : files) {
        std::error_code ignored;
        if (fs::is_regular_file(fs::symlink_status(file, ignored))) fs::remove(file, ignored);
      }
      refreshTheme(theme);
    };
    co_await core::onWorker(std::move(remove));
    showOnWindows();
    co_return;
  }
  const auto pixbuf = iconPreviewPixbuf(previewAssetName(preset), previewPixels);
  if (!pixbuf) throw IconError(IconError::Kind::assetMissing);
  auto source = rgbaImageOf(pixbuf);
  auto place = [source = std::move(source), files, theme] {
    const auto masked = maskIconImage(source);
    if (!masked || !placeIcon(*masked, files)) return false;
    refreshTheme(theme);
    return true;
  };
  const bool placed = co_await core::onWorker(std::move(place));
  if (!placed) throw IconError(IconError::Kind::assetMissing);
  showOnWindows();
}

}  // namespace quorvel::services
