#include "core/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>

namespace quorvel::core {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::filesystem::path stateFolder() {
  std::filesystem::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME");
      state && *state && std::filesystem::path(state).is_absolute()) {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    // Without HOME, GLib falls back to the password database.
    base = std::filesystem::path(home && *home ? home : g_get_home_dir()) / ".local" / "state";
  }
  return base / "quorvel";
}

StateFile readStateFile(const std::filesystem::path& file, std::uint64_t limit) {
  StateFile result;
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      result.status = StateFileStatus::missing;
    } else if (errno == ELOOP) {
      // The last component is a link.
      result.status = StateFileStatus::notRegularFile;
    }
    return result;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return result;
  if (!S_ISREG(info.st_mode)) {
    result.status = StateFileStatus::notRegularFile;
    return result;
  }
  // Counted while reading, whatever the size said: a file may grow after fstat.
  char buffer[16384];
  for (;;) {
    const auto n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.contents.clear();
      return result;
    }
    if (n == 0) break;
    if (result.contents.size() + static_cast<std::uint64_t>(n) > limit) {
      result.contents.clear();
      result.contents.shrink_to_fit();
      result.status = StateFileStatus::tooLarge;
      return result;
    }
    result.contents.append(buffer, static_cast<std::size_t>(n));
  }
  result.status = StateFileStatus::read;
  return result;
}

}  // namespace quorvel::core
