#pragma once

// Where a self-updating Quorvel lives:
//
//   <root>/versions/<version>-<build>/   an installed prefix (bin/quorvel, share/...)
//   <root>/current -> versions/<version>-<build>
//
// An update is downloaded and unpacked in a staging folder of ours beside the versions
// (versions/.incoming-<16 hex digits>), then becomes a version folder and replaces the
// "current" link in one rename, so that a launch always finds a complete version; the previous
// version stays for a way back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "services/updates/release_feed.h"

namespace quorvel::services {

class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another process holds the versions folder: another install, or any program that can open the
// folder. Nothing was changed; trying again later may succeed.
class InstallationBusy : public InstallError {
 public:
  using InstallError::InstallError;
};

// What an archive may unpack to: far beyond any real release, small enough that a crafted
// archive cannot fill the disk. Unpacking stops at the first entry that passes either.
struct UnpackLimits {
  std::uint64_t maxBytes = 1024ull * 1024ull * 1024ull;
  std::uint64_t maxEntries = 100000;
};

// A staging folder, held by this process while it lives (a lock on the folder tells a live one
// from one left by a process that died) and removed with everything in it when it goes. It is
// made and locked while the versions folder is held, so no one takes it for stale meanwhile.
class StagingFolder {
 public:
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }
  // Where the release archive is downloaded to.
  std::filesystem::path archiveFile() const { return path_ / "release.archive"; }

 private:
  friend class ReleaseInstallation;
  StagingFolder(std::filesystem::path path, int lock);

  std::filesystem::path path_;
  int lock_ = -1;
};

class ReleaseInstallation {
 public:
  explicit ReleaseInstallation(std::filesystem::path root, UnpackLimits limits = {});

  // The installation that holds `executable` (normally /proc/self/exe), or none when it is not
  // one of ours: a system package or a build folder cannot update itself.
  static std::optional<ReleaseInstallation> ofExecutable(const std::filesystem::path& executable);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path currentExecutable() const;
  // Whether this user may add a version and switch to it.
  bool writable() const;

  // Removes the staging folders that no live process holds (left by one that died), and
  // nothing else: never a folder of another name, a link, or the current version. Never waits:
  // answers false, having done nothing, while another process holds the versions folder.
  bool removeStaleStaging() const;
  // Removes stale staging folders and makes a new one. Never waits: throws InstallationBusy
  // while another process holds the versions folder, InstallError on other failures.
  StagingFolder beginStaging() const;

  // Unpacks the verified archive in `staging` into a new version folder, makes it current and
  // answers the executable to relaunch. On failure nothing current changes. Throws InstallError,
  // also when `stop` answers true before the version is switched.
  std::filesystem::path install(const StagingFolder& staging, const ReleaseEntry& entry,
                                const std::function<bool()>& stop = {}) const;

 private:
  std::filesystem::path root_;
  UnpackLimits limits_;
};

inline constexpr std::string_view installedExecutable = "bin/quorvel";

// Removes `path` and everything in it, never following a link, making folders of a release
// writable for the owner first; answers whether all of it went. It works through descriptors,
// each folder opened relative to the one above it: no limit on the depth or the length of a
// path, and a folder swapped for a link meanwhile is removed as a link, never followed. Its
// memory does not grow with the number of entries of a folder.
bool removeTree(const std::filesystem::path& path);

}  // namespace quorvel::services
