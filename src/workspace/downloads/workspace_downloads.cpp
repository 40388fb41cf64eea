// Downloads and export: WebKit writes a document into a private folder of its own, where the
// finished file waits until the window's save dialog copies it where the user chose, or the
// user cancels; its folder goes then. Nothing is ever written where the user did not choose,
// and no document is held in memory.

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/uuid.h"
#include "workspace/downloads/downloads.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

std::string downloadFileName(std::string_view suggested) {
  const auto slash = suggested.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  // Joined to the folder, these would name the folder itself, its parent or a cut path.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return "Documento";
  }
  return std::string(name);
}

std::filesystem::path defaultDownloadsDirectory(std::string_view application) {
  const std::string app = application.empty() ? std::string("quorvel") : std::string(application);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return std::filesystem::path(runtime) / app / "downloads";
  }
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    return std::filesystem::path(cache) / app / "downloads";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / app / "downloads";
}

std::filesystem::path userDownloadFolder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

std::optional<std::filesystem::path> makePrivateDownloadFolder(
    const std::filesystem::path& parent) {
  // Each missing level is made owner-only; an existing one is left as it is.
  std::filesystem::path built;
  for (const auto& part : parent) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  }
  const auto folder = parent / ("download-" + core::Uuid::random().upper());
  if (::mkdir(folder.c_str(), 0700) != 0) return std::nullopt;
  // Whatever the umask said.
  if (::chmod(folder.c_str(), 0700) != 0) {
    std::error_code ignored;
    std::filesystem::remove(folder, ignored);
    return std::nullopt;
  }
  return folder;
}

void FullWorkspaceModel::downloadStarted(WebViewId, std::shared_ptr<WebDownload> download) {
  if (!download) return;
  const DownloadId id = download.get();
  activeDownloads[id] = std::move(download);
}

std::optional<std::string> FullWorkspaceModel::decideDownloadDestination(
    WebDownload& download, std::optional<std::int64_t> expectedContentLength,
    const std::string& suggestedFilename) {
  if (expectedContentLength && *expectedContentLength > downloadSizeLimit) {
    message = std::string(download_text::tooLarge);
    return std::nullopt;
  }
  const std::string name = downloadFileName(suggestedFilename);
  const auto folder = makePrivateDownloadFolder(downloadsDirectory_);
  if (!folder) {
    message = std::string(download_text::folderFailed);
    return std::nullopt;
  }
  const auto destination = *folder / name;
  downloads[&download] = DownloadDestination{destination, *folder, cookieEpoch, name};
  return destination.string();
}

void FullWorkspaceModel::downloadReceivedData(WebDownload& download, std::uint64_t receivedBytes) {
  if (receivedBytes <= static_cast<std::uint64_t>(downloadSizeLimit)) return;
  // A length the server did not announce must not fill the disk before the end: stop it now.
  auto entry = takeDownload(&download);
  if (!entry) return;
  auto running = activeDownloads.extract(&download);
  // Its failure report finds no entry and shows nothing more.
  download.cancel();
  removeDownloadFolder(*entry);
  if (entry->epoch == cookieEpoch) message = std::string(download_text::tooLarge);
}

void FullWorkspaceModel::downloadFinished(WebDownload& download) {
  auto running = activeDownloads.extract(&download);
  auto entry = takeDownload(&download);
  if (!entry) return;
  if (entry->epoch != cookieEpoch) {
    removeDownloadFolder(*entry);
    return;
  }
  // The file the engine wrote, as it is: never one a link leads to.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(entry->url, error);
  bool usable = !error && std::filesystem::is_regular_file(status);
  if (usable) {
    const auto size = std::filesystem::file_size(entry->url, error);
    usable = !error && size <= static_cast<std::uintmax_t>(downloadSizeLimit) &&
             std::ifstream(entry->url, std::ios::binary).is_open();
  }
  if (!usable) {
    message = std::string(download_text::prepareFailed);
    removeDownloadFolder(*entry);
    return;
  }
  // Behind the dialog of an earlier one, or behind the protection, it waits its turn as its file.
  pendingExports_.push_back(std::move(*entry));
  offerNextExport();
}

void FullWorkspaceModel::downloadFailed(WebDownload& download) {
  auto running = activeDownloads.extract(&download);
  auto entry = takeDownload(&download);
  if (!entry) return;
  removeDownloadFolder(*entry);
  if (entry->epoch == cookieEpoch) message = std::string(download_text::incomplete);
}

std::optional<DownloadDestination> FullWorkspaceModel::takeDownload(DownloadId download) {
  auto node = downloads.extract(download);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

void FullWorkspaceModel::removeDownloadFolder(const DownloadDestination& destination) {
  // Exactly the folder made for this download, never one derived from the page's name.
  if (destination.folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(destination.folder, ignored);
}

void FullWorkspaceModel::endExport() {
  showExport = false;
  exportFile = std::nullopt;
  if (auto shown = std::exchange(shownExport_, std::nullopt)) removeDownloadFolder(*shown);
  offerNextExport();
}

void FullWorkspaceModel::holdShownExport() {
  auto shown = std::exchange(shownExport_, std::nullopt);
  showExport = false;
  exportFile = std::nullopt;
  if (!shown) return;
  if (shown->epoch == cookieEpoch) {
    pendingExports_.push_front(std::move(*shown));
  } else {
    removeDownloadFolder(*shown);
  }
}

void FullWorkspaceModel::discardStaleExports() {
  std::erase_if(pendingExports_, [this](const DownloadDestination& waiting) {
    if (waiting.epoch == cookieEpoch) return false;
    removeDownloadFolder(waiting);
    return true;
  });
}

void FullWorkspaceModel::discardWaitingExports() {
  for (const auto& waiting : pendingExports_) removeDownloadFolder(waiting);
  pendingExports_.clear();
  if (auto shown = std::exchange(shownExport_, std::nullopt)) removeDownloadFolder(*shown);
}

void FullWorkspaceModel::offerNextExport() {
  // Made under a web sign-in that has ended since: dropped without a word.
  discardStaleExports();
  if (showExport.get() || locked.get() || shielded.get() || pendingExports_.empty()) return;
  shownExport_ = std::move(pendingExports_.front());
  pendingExports_.pop_front();
  exportName = shownExport_->name;
  exportFile = shownExport_->url;
  showExport = true;
}

}  // namespace quorvel::workspace
