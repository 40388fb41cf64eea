#include "services/updates/release_installation.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel::services {

namespace fs = std::filesystem;

namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// How many folders of one walk stay open at once (a descriptor and a read buffer each): the
// ones above are opened again through ".." on the way back, so the depth costs neither.
constexpr std::size_t openLevels = 16;

// Opens the folder `name` in `parent` to empty it, never through a link, and makes it the
// owner's to list and change (a release may hold folders of mode 0555 or 000). -1 on failure,
// with errno set (ENOTDIR or ELOOP: not a folder, or no longer one).
int openToEmpty(int parent, const char* name, struct stat& info) {
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES) {
    // Without read permission it opens only as a path; its mode then changes through the
    // descriptor's own name, which cannot lead anywhere else.
    const UniqueFd path(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!path || ::fstat(path.get(), &info) != 0) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(path.get());
    if (::chmod(self.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) return -1;
    fd = UniqueFd(::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!fd || ::fstat(fd.get(), &info) != 0) return -1;
  if ((info.st_mode & S_IRWXU) != S_IRWXU &&
      ::fchmod(fd.get(), (info.st_mode & 07777) | S_IRWXU) != 0) {
    return -1;
  }
  return fd.release();
}

// Removes the entry `name` of the folder `top` and everything in it. A folder is walked one
// entry at a time (nothing of its listing is kept); each entry is removed as soon as it is
// read, and a folder once it is empty.
bool removeTreeAt(int top, const std::string& name) {
  // Anything but a folder goes at once; a link is removed, never followed.
  if (::unlinkat(top, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;

  struct Level {
    std::unique_ptr<DIR, DirClose> dir;  // none while closed, far above the walk
    dev_t device;
    ino_t inode;
    std::string name;  // in the folder above
  };
  std::vector<Level> levels;
  // Folders that could not be emptied: not entered again when the folder above is read again.
  std::set<std::pair<dev_t, ino_t>> kept;
  bool removed = true;

  const auto enter = [&](int parent, const char* child) {
    struct stat info {};
    UniqueFd fd(openToEmpty(parent, child, info));
    if (!fd) return false;
    if (kept.contains({info.st_dev, info.st_ino})) {
      errno = 0;
      return false;
    }
    std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd.get()));
    if (!dir) return false;
    fd.release();
    if (levels.size() >= openLevels) levels[levels.size() - openLevels].dir.reset();
    levels.push_back({std::move(dir), info.st_dev, info.st_ino, child});
    return true;
  };
  // Opens the folder above `below` again through "..", only if it is still the one left.
  const auto reopen = [](const Level& below, Level& above) {
    UniqueFd fd(
        ::openat(::dirfd(below.dir.get()), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_dev != above.device ||
        info.st_ino != above.inode) {
      return false;
    }
    above.dir.reset(::fdopendir(fd.get()));
    if (!above.dir) return false;
    fd.release();
    return true;
  };

  if (!enter(top, name.c_str())) return false;
  while (!levels.empty()) {
    DIR* dir = levels.back().dir.get();
    errno = 0;
    if (const dirent* entry = ::readdir(dir)) {
      const std::string_view entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      const int folder = ::dirfd(dir);
      if (entry->d_type != DT_DIR) {
        if (::unlinkat(folder, entry->d_name, 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR) {
          removed = false;
          continue;
        }
      }
      if (enter(folder, entry->d_name)) continue;
      // No longer a folder (swapped meanwhile): removed as what it is now.
      if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(folder, entry->d_name, 0) == 0) {
        continue;
      }
      removed = false;
      continue;
    }
    if (errno != 0) removed = false;
    Level done = std::move(levels.back());
    levels.pop_back();
    int parent = top;
    if (!levels.empty()) {
      // Somebody moved the folders meanwhile: the walk stops rather than go on elsewhere.
      if (!levels.back().dir && !reopen(done, levels.back())) return false;
      parent = ::dirfd(levels.back().dir.get());
    }
    done.dir.reset();
    if (::unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      removed = false;
      kept.insert({done.device, done.inode});
    }
  }
  return removed;
}

}  // namespace

bool removeTree(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const UniqueFd top(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return errno == ENOENT;
  return removeTreeAt(top.get(), name);
}

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string randomSuffix() {
  if (sodium_init() < 0) throw InstallError("no random source");
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text.push_back(hex[b >> 4]);
    text.push_back(hex[b & 15]);
  }
  return text;
}

// Says that something of ours could not be removed; the next check or install tries again.
void reportLeftBehind(const fs::path& path) {
  std::fprintf(stderr, "quorvel: cannot remove %s\n", path.c_str());
}

// Removes a folder on every way out unless released.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path path) : path_(std::move(path)) {}
  ~FolderGuard() {
    if (path_.empty()) return;
    if (!removeTree(path_)) reportLeftBehind(path_);
  }
  void release() { path_.clear(); }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  fs::path path_;
};

constexpr std::string_view stagingPrefix = ".incoming-";

// ".incoming-" and the 16 lowercase hex digits that `randomSuffix` makes: only such a name
// can be a staging folder of ours.
bool isStagingName(const std::string& name) {
  if (name.size() != stagingPrefix.size() + 16 || !name.starts_with(stagingPrefix)) return false;
  return std::all_of(name.begin() + stagingPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The parts of an entry's name that lead somewhere ("." and empty parts do not).
std::vector<std::string> nameParts(const fs::path& name) {
  std::vector<std::string> parts;
  for (const auto& part : name) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  return parts;
}

// Whether a link named `name` (inside the version folder, every folder above it a real one)
// that points at `target` resolves inside the version folder: a relative target whose ".."
// parts all come first and climb no higher than the link's own folder. A ".." after a name
// could climb out through a link, so it is refused.
bool linkStaysInside(const fs::path& name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  const std::size_t depth = nameParts(name).size() - 1;
  std::size_t up = 0;
  bool named = false;
  for (const auto& part : fs::path(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named || ++up > depth) return false;
    } else {
      named = true;
    }
  }
  return true;
}

void unpack(const fs::path& file, const fs::path& into, const UnpackLimits& limits,
            const std::function<bool()>& stop) {
  std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
  if (!reader || !writer) throw InstallError("cannot open the archive");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    throw InstallError("not a release archive");
  }
  // Modes as the archive gives them, less the user's umask; the special bits are cleared below.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  archive_entry* entry = nullptr;
  while (true) {
    if (stop && stop()) throw InstallError("stopped");
    const int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) throw InstallError("the archive is damaged");
    if (++entries > limits.maxEntries) throw InstallError("the archive holds too many entries");
    const auto type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ||
        archive_entry_hardlink(entry)) {
      throw InstallError("the archive holds an entry of another kind");
    }
    const char* name = archive_entry_pathname(entry);
    // Names stay inside the version folder: relative, without "..".
    if (!name || !*name || *name == '/') throw InstallError("the archive holds a bad name");
    for (const auto& part : fs::path(name)) {
      if (part == "..") throw InstallError("the archive holds a bad name");
    }
    if (nameParts(name).empty()) {
      // "./" of an archive made with tar -C: the version folder itself, made already.
      if (type != AE_IFDIR) throw InstallError("the archive holds a bad name");
      continue;
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !linkStaysInside(name, target)) {
        throw InstallError("the archive holds a link that leaves its folder");
      }
    }
    if (type == AE_IFREG) {
      // Counted before anything of the entry is written: a bomb stops at its first big entry.
      const la_int64_t size = archive_entry_size(entry);
      if (!archive_entry_size_is_set(entry) || size < 0)
        throw InstallError("the archive is damaged");
      bytes += static_cast<std::uint64_t>(size);
      if (bytes > limits.maxBytes) throw InstallError("the archive unpacks to too much");
    }
    // No setuid, setgid or sticky bit from a download.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    const std::string target = (into / name).string();
    archive_entry_copy_pathname(entry, target.c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      throw InstallError("cannot unpack the archive");
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      // Also between blocks: one large entry may take seconds and fill the disk meanwhile.
      if (stop && stop()) throw InstallError("stopped");
      const int data = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (data == ARCHIVE_EOF) break;
      if (data != ARCHIVE_OK) throw InstallError("the archive is damaged");
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        throw InstallError("cannot unpack the archive");
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      throw InstallError("cannot unpack the archive");
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw InstallError("cannot unpack");
}

// Whether `path` is `folder` or lies inside it (both canonical).
bool isWithin(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

StagingFolder::StagingFolder(fs::path path, int lock) : path_(std::move(path)), lock_(lock) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, -1)) {}

StagingFolder::~StagingFolder() {
  if (!path_.empty() && !removeTree(path_)) reportLeftBehind(path_);
  // Only now: until it is gone, no one else takes it for stale.
  if (lock_ >= 0) ::close(lock_);
}

ReleaseInstallation::ReleaseInstallation(fs::path root, UnpackLimits limits)
    : root_(std::move(root)), limits_(limits) {}

std::optional<ReleaseInstallation> ReleaseInstallation::ofExecutable(const fs::path& executable) {
  std::error_code error;
  const fs::path real = fs::canonical(executable, error);
  if (error) return std::nullopt;
  const fs::path bin = real.parent_path();
  const fs::path prefix = bin.parent_path();
  const fs::path versions = prefix.parent_path();
  if (real.filename() != "quorvel" || bin.filename() != "bin" ||
      versions.filename() != "versions") {
    return std::nullopt;
  }
  const fs::path root = versions.parent_path();
  if (!fs::is_symlink(root / "current", error)) return std::nullopt;
  return ReleaseInstallation(root);
}

fs::path ReleaseInstallation::currentExecutable() const {
  return root_ / "current" / installedExecutable;
}

bool ReleaseInstallation::writable() const {
  return ::access(root_.c_str(), W_OK | X_OK) == 0 &&
         ::access((root_ / "versions").c_str(), W_OK | X_OK) == 0;
}

namespace {

// A folder opened to be locked; closing it lets go of the lock.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  enum class Hold { held, heldElsewhere, failed };
  // Never waits: any program that can open the folder may hold its lock for as long as it likes.
  Hold tryHold() {
    if (fd_ < 0) return Hold::failed;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Hold::held;
    return errno == EWOULDBLOCK ? Hold::heldElsewhere : Hold::failed;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Removes the staging folders no live process holds; the caller holds the versions folder,
// so that no folder is made meanwhile.
void removeStale(const fs::path& root) {
  std::error_code error;
  const fs::path running = fs::canonical(root / "current", error);
  const bool knowsRunning = !error;
  for (auto it = fs::directory_iterator(root / "versions", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (!isStagingName(path.filename().string())) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() != fs::file_type::directory) continue;
    // Never the running version, whatever its folder is called (or cannot be told).
    const fs::path folder = fs::canonical(path, ignored);
    if (!knowsRunning || ignored || isWithin(running, folder)) continue;
    FolderLock lock(path);
    // A process that holds it is still at work; a dead one let go of its lock.
    if (lock.tryHold() == FolderLock::Hold::held && !removeTree(path)) reportLeftBehind(path);
  }
}

}  // namespace

bool ReleaseInstallation::removeStaleStaging() const {
  // Staging folders are made and locked while the versions folder is held: none is ever seen
  // here unlocked while it is new.
  FolderLock versions(root_ / "versions");
  if (versions.tryHold() != FolderLock::Hold::held) return false;
  removeStale(root_);
  return true;
}

StagingFolder ReleaseInstallation::beginStaging() const {
  FolderLock versions(root_ / "versions");
  switch (versions.tryHold()) {
    case FolderLock::Hold::held:
      break;
    case FolderLock::Hold::heldElsewhere:
      throw InstallationBusy("another process holds the versions folder");
    case FolderLock::Hold::failed:
      throw InstallError("cannot hold the versions folder");
  }
  removeStale(root_);
  const fs::path path = root_ / "versions" / (std::string(stagingPrefix) + randomSuffix());
  if (::mkdir(path.c_str(), 0700) != 0) throw InstallError("cannot make the staging folder");
  FolderLock lock(path);
  if (lock.tryHold() != FolderLock::Hold::held) {
    if (!removeTree(path)) reportLeftBehind(path);
    throw InstallError("cannot hold the staging folder");
  }
  return StagingFolder(path, lock.release());
}

fs::path ReleaseInstallation::install(const StagingFolder& staging, const ReleaseEntry& entry,
                                      const std::function<bool()>& stop) const {
  std::error_code error;
  const fs::path versions = root_ / "versions";
  const fs::path current = root_ / "current";
  if (!fs::is_directory(versions, error) || !fs::is_symlink(current, error)) {
    throw InstallError("not a self-updating installation");
  }
  if (!writable()) throw InstallError("the installation is not writable");
  const fs::path running = fs::canonical(current, error);
  const fs::path target = versions / entry.folderName();
  if (!error && fs::equivalent(running, target, error)) {
    throw InstallError("that version is the current one");
  }

  const fs::path prefix = staging.path() / "prefix";
  if (!fs::create_directory(prefix, error) || error) {
    throw InstallError("cannot make the version folder");
  }
  unpack(staging.archiveFile(), prefix, limits_, stop);
  const fs::path program = prefix / installedExecutable;
  if (!fs::is_regular_file(fs::symlink_status(program, error)) ||
      ::access(program.c_str(), X_OK) != 0) {
    throw InstallError("the release holds no program");
  }
  fs::permissions(prefix,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  error);

  // A folder of that name left by an earlier attempt is not current (checked above).
  if (!removeTree(target)) throw InstallError("cannot remove an earlier attempt");
  if (stop && stop()) throw InstallError("stopped");
  fs::rename(prefix, target, error);
  if (error) throw InstallError("cannot place the version folder");
  FolderGuard targetGuard(target);

  // One rename replaces the link: a launch sees either the old or the new version. The new link
  // is made in the staging folder, so that nothing of it is left beside "current".
  const fs::path link = staging.path() / "current";
  fs::create_directory_symlink(fs::path("versions") / entry.folderName(), link, error);
  if (error) throw InstallError("cannot switch versions");
  if (std::rename(link.c_str(), current.c_str()) != 0) throw InstallError("cannot switch versions");
  targetGuard.release();
  return currentExecutable();
}

}  // namespace quorvel::services
