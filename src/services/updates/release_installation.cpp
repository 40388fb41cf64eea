#include "services/updates/release_installation.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>

namespace quorvel::services {

namespace fs = std::filesystem;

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

// Removes a folder on every way out unless released.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path path) : path_(std::move(path)) {}
  ~FolderGuard() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  void release() { path_.clear(); }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  fs::path path_;
};

void unpack(std::string_view bytes, const fs::path& into) {
  std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
  if (!reader || !writer) throw InstallError("cannot open the archive");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    throw InstallError("not a release archive");
  }
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_entry* entry = nullptr;
  while (true) {
    const int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) throw InstallError("the archive is damaged");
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

}  // namespace

ReleaseInstallation::ReleaseInstallation(fs::path root) : root_(std::move(root)) {}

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

fs::path ReleaseInstallation::install(std::string_view archive, const ReleaseEntry& entry) const {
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

  const fs::path staging = versions / (".incoming-" + randomSuffix());
  if (!fs::create_directory(staging, error) || error) {
    throw InstallError("cannot make the version folder");
  }
  FolderGuard stagingGuard(staging);
  unpack(archive, staging);
  const fs::path program = staging / installedExecutable;
  if (!fs::is_regular_file(fs::symlink_status(program, error)) ||
      ::access(program.c_str(), X_OK) != 0) {
    throw InstallError("the release holds no program");
  }
  fs::permissions(staging,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  error);

  // A folder of that name left by an earlier attempt is not current (checked above).
  fs::remove_all(target, error);
  fs::rename(staging, target, error);
  if (error) throw InstallError("cannot place the version folder");
  stagingGuard.release();
  FolderGuard targetGuard(target);

  // One rename replaces the link: a launch sees either the old or the new version.
  const fs::path link = root_ / (".current-" + randomSuffix());
  fs::create_directory_symlink(fs::path("versions") / entry.folderName(), link, error);
  if (error) throw InstallError("cannot switch versions");
  if (std::rename(link.c_str(), current.c_str()) != 0) {
    fs::remove(link, error);
    throw InstallError("cannot switch versions");
  }
  targetGuard.release();
  return currentExecutable();
}

}  // namespace quorvel::services
