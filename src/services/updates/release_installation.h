#pragma once

// Where a self-updating Quorvel lives:
//
//   <root>/versions/<version>-<build>/   an installed prefix (bin/quorvel, share/...)
//   <root>/current -> versions/<version>-<build>
//
// An update unpacks into a new version folder beside the running one and then replaces the
// "current" link in one rename, so that a launch always finds a complete version; the previous
// version stays for a way back.

#include <filesystem>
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

class ReleaseInstallation {
 public:
  explicit ReleaseInstallation(std::filesystem::path root);

  // The installation that holds `executable` (normally /proc/self/exe), or none when it is not
  // one of ours: a system package or a build folder cannot update itself.
  static std::optional<ReleaseInstallation> ofExecutable(const std::filesystem::path& executable);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path currentExecutable() const;
  // Whether this user may add a version and switch to it.
  bool writable() const;

  // Unpacks a verified archive (tar, optionally compressed) into a new version folder, makes
  // it current and answers the executable to relaunch. On failure nothing current changes and
  // the half-made folder is removed. Throws InstallError.
  std::filesystem::path install(std::string_view archive, const ReleaseEntry& entry) const;

 private:
  std::filesystem::path root_;
};

inline constexpr std::string_view installedExecutable = "bin/quorvel";

}  // namespace quorvel::services
