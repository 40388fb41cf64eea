// Installs a release archive into an installation and is killed while it unpacks: a file-size
// limit stops it at the first large entry, and the signal that brings turns into SIGKILL, so
// nothing of its own runs on the way out. Used by the updater's tests.
//
//   release_install_child <installation root> <archive file>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "services/updates/release_installation.h"

namespace {

void killSelf(int) {
  ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  namespace fs = std::filesystem;
  using quorvel::services::ReleaseEntry;
  using quorvel::services::ReleaseInstallation;
  const ReleaseInstallation installation{fs::path(argv[1])};
  const auto staging = installation.beginStaging();
  fs::copy_file(argv[2], staging.archiveFile());
  ::signal(SIGXFSZ, killSelf);
  const rlimit limit{1 << 20, 1 << 20};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  ReleaseEntry entry;
  entry.version = "0.2.0";
  entry.build = 2;
  try {
    installation.install(staging, entry);
  } catch (const std::exception&) {
    return 4;
  }
  return 0;
}
