#include "services/updates/release_installation.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel::services {

namespace fs = std::filesystem;

bool removeTree(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return true;
  if (error) return false;
  bool removed = true;
  if (status.type() == fs::file_type::directory) {
    // A release may hold folders without write or search permission (0555, 000): nothing in
    // them can go until they are the owner's again. Never through a link: only real folders
    // are changed.
    if ((status.permissions() & fs::perms::owner_all) != fs::perms::owner_all &&
        ::chmod(path.c_str(), static_cast<mode_t>(status.permissions()) | S_IRWXU) != 0) {
      return false;
    }
    std::vector<fs::path> children;
    for (auto it = fs::directory_iterator(path, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      children.push_back(it->path());
    }
    if (error) return false;
    for (const auto& child : children) removed = removeTree(child) && removed;
  }
  return fs::remove(path, error) && !error && removed;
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

  bool tryHold() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  bool hold() { return fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0; }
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
    if (lock.tryHold() && !removeTree(path)) reportLeftBehind(path);
  }
}

}  // namespace

void ReleaseInstallation::removeStaleStaging() const {
  // Staging folders are made and locked while the versions folder is held: none is ever seen
  // here unlocked while it is new.
  FolderLock versions(root_ / "versions");
  if (!versions.hold()) return;
  removeStale(root_);
}

StagingFolder ReleaseInstallation::beginStaging() const {
  FolderLock versions(root_ / "versions");
  if (!versions.hold()) throw InstallError("cannot hold the versions folder");
  removeStale(root_);
  const fs::path path = root_ / "versions" / (std::string(stagingPrefix) + randomSuffix());
  if (::mkdir(path.c_str(), 0700) != 0) throw InstallError("cannot make the staging folder");
  FolderLock lock(path);
  if (!lock.tryHold()) {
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
