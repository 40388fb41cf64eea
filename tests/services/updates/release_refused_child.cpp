// Installs a release archive that the installation refuses, as a user who is not root: root
// drops to nobody first, since root may remove folders without write permission anyway. Used
// by the updater's tests.
//
//   release_refused_child <installation root> <archive file>
//
// Exits 0 when the release was refused, 4 when it installed, 5 when root could not become
// nobody.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "services/updates/release_installation.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0 || ::geteuid() == 0) {
      return 5;
    }
  }
  namespace fs = std::filesystem;
  using quorvel::services::ReleaseEntry;
  using quorvel::services::ReleaseInstallation;
  const ReleaseInstallation installation{fs::path(argv[1])};
  try {
    const auto staging = installation.beginStaging();
    fs::copy_file(argv[2], staging.archiveFile());
    ReleaseEntry entry;
    entry.version = "0.2.0";
    entry.build = 2;
    installation.install(staging, entry);
  } catch (const std::exception&) {
    return 0;
  }
  return 4;
}
