#include "core/user_defaults.h"

#include "core/json.h"
#include "core/state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel::core {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Typed access

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> UserDefaults::real(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::vector<std::string>> UserDefaults::stringList(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> list;
  list.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.get<std::string>());
  }
  return list;
}

namespace {

bool validText(std::string_view text) {
  return g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr);
}

}  // namespace

bool UserDefaults::setString(std::string_view key, std::string_view v) {
  if (!validText(key) || !validText(v)) return false;
  return write(key, json(std::string(v)));
}

bool UserDefaults::setBool(std::string_view key, bool v) {
  if (!validText(key)) return false;
  return write(key, json(v));
}

bool UserDefaults::setInteger(std::string_view key, std::int64_t v) {
  if (!validText(key)) return false;
  return write(key, json(v));
}

bool UserDefaults::setReal(std::string_view key, double v) {
  if (!validText(key) || !std::isfinite(v)) return false;
  return write(key, json(v));
}

bool UserDefaults::setStringList(std::string_view key, const std::vector<std::string>& v) {
  if (!validText(key)) return false;
  for (const auto& item : v) {
    if (!validText(item)) return false;
  }
  return write(key, json(v));
}

bool UserDefaults::remove(std::string_view key) {
  return write(key, std::nullopt);
}

namespace {

std::optional<json> lookUp(const json& values, std::string_view key) {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return *found;
}

void change(json& values, std::string_view key, std::optional<json> v) {
  if (v) {
    values[std::string(key)] = std::move(*v);
  } else {
    values.erase(std::string(key));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Memory

MemoryUserDefaults::MemoryUserDefaults() : values_(std::make_unique<json>(json::object())) {}

MemoryUserDefaults::~MemoryUserDefaults() = default;

std::optional<json> MemoryUserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return lookUp(*values_, key);
}

bool MemoryUserDefaults::write(std::string_view key, std::optional<json> v) {
  std::lock_guard lock(mutex_);
  change(*values_, key, std::move(v));
  return true;
}

// ---------------------------------------------------------------------------------------------
// File

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now so that a late write error is seen.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates missing folders with mode 0700, as the XDG base directory rules want for the
// configuration base and as suits our own folder.
bool makeFolders(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  if (folder.has_parent_path() && folder.parent_path() != folder &&
      !makeFolders(folder.parent_path())) {
    return false;
  }
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

constexpr std::string_view temporarySuffix = ".tmp-";

// "<file name>.tmp-" followed by the six letters or digits mkostemp puts in place of XXXXXX.
bool isTemporaryOf(std::string_view name, std::string_view fileName) {
  if (name.size() != fileName.size() + temporarySuffix.size() + 6) return false;
  if (name.substr(0, fileName.size()) != fileName) return false;
  name.remove_prefix(fileName.size());
  if (name.substr(0, temporarySuffix.size()) != temporarySuffix) return false;
  name.remove_prefix(temporarySuffix.size());
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Removes the temporary files of `file` that a write killed before its rename left behind in
// the same folder. Only regular files of this user with exactly that name are removed, looked
// at without following a link (neither the folder nor the entry), and only when no write holds
// them: a write keeps its temporary file locked until the rename, and a killed one holds
// nothing.
void removeLeftoverTemporaries(const fs::path& file) {
  const std::string fileName = file.filename().string();
  if (fileName.empty()) return;
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return;
  const int listed = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listed), ::closedir);
  if (!entries) {
    ::close(listed);
    return;
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (isTemporaryOf(entry->d_name, fileName)) candidates.emplace_back(entry->d_name);
  }
  for (const auto& name : candidates) {
    struct stat seen {};
    if (::fstatat(dir.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) continue;
    Fd leftover(::openat(dir.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!leftover.valid() || ::fstat(leftover.get(), &opened) != 0 ||
        opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
      continue;
    }
    // A write under way, in this process or another.
    if (::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the same file under that name, held by nobody else.
    struct stat now {};
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
      continue;
    }
    ::unlinkat(dir.get(), name.c_str(), 0);
  }
}

}  // namespace

fs::path FileUserDefaults::defaultPath() {
  fs::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME");
      config && *config && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    // Without HOME, GLib falls back to the password database.
    base = fs::path(home && *home ? home : g_get_home_dir()) / ".config";
  }
  return base / "quorvel" / "defaults.json";
}

FileUserDefaults::FileUserDefaults() : FileUserDefaults(defaultPath()) {}

FileUserDefaults::FileUserDefaults(fs::path file, const Clock& clock)
    : file_(std::move(file)), clock_(clock), values_(std::make_unique<json>(json::object())) {
  removeLeftoverTemporaries(file_);
  load();
}

FileUserDefaults::~FileUserDefaults() = default;

void FileUserDefaults::load() {
  auto file = readStateFile(file_);
  switch (file.status) {
    case StateFileStatus::missing:
      return;
    case StateFileStatus::notRegularFile:
    case StateFileStatus::failed:
      unreadable_ = true;
      writable_ = false;
      return;
    case StateFileStatus::tooLarge:
      unreadable_ = true;
      moveAside();
      return;
    case StateFileStatus::read:
      break;
  }
  const std::string& text = file.contents;
  // What the writer would refuse (nesting too deep for the stack, repeated keys) counts as
  // corrupt too.
  json parsed;
  try {
    parsed = parseJson(text);
  } catch (const JsonDecodeError&) {
    parsed = nullptr;
  }
  if (parsed.is_object()) {
    *values_ = std::move(parsed);
  } else {
    unreadable_ = true;
    moveAside();
  }
}

bool FileUserDefaults::replaceable() const {
  // Only a regular file of ours that we may write is replaced: the rename would otherwise turn
  // a link into a plain file, or overwrite a file made read-only on purpose.
  struct stat info {};
  if (::lstat(file_.c_str(), &info) != 0) return errno == ENOENT;
  // The owner's write bit too: access() grants everything to root.
  return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) != 0 &&
         ::access(file_.c_str(), W_OK) == 0;
}

void FileUserDefaults::moveAside() {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_.now());
  std::tm utc{};
  char stamp[32] = "unknown-time";
  if (::gmtime_r(&seconds, &utc)) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  auto base = file_.filename().string() + ".corrupt-" + stamp;
  for (int attempt = 1; attempt < 1000; ++attempt) {
    auto name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    auto target = file_.parent_path() / name;
    // Never replace an earlier copy.
    if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return;
    }
    if (errno != EEXIST) break;
  }
  // The bad file stays where it is; overwriting it would lose it.
  writable_ = false;
}

std::optional<json> FileUserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return lookUp(*values_, key);
}

bool FileUserDefaults::write(std::string_view key, std::optional<json> v) {
  std::lock_guard lock(mutex_);
  change(*values_, key, std::move(v));
  return writable_ && replaceable() && persist();
}

bool FileUserDefaults::persist() const {
  const fs::path folder = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
  if (!makeFolders(folder)) return false;
  // Keep our folder private, but never touch a shared or foreign one (such as /tmp).
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  if ((info.st_mode & 07777) != 0700 && (info.st_mode & S_ISVTX) == 0 &&
      info.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0) {
    return false;
  }

  std::string temporary = (folder / (file_.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  struct Unlink {
    const std::string& path;
    bool keep = false;
    ~Unlink() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{temporary};
  // Held until the rename, so that another process starting meanwhile does not take the file
  // for one left by a killed write (closing `fd` to check the write must not release it).
  Fd held(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!held.valid() || ::flock(held.get(), LOCK_EX) != 0) return false;

  // Compact: indenting grows with the nesting of a value.
  const std::string text = values_->dump() + "\n";
  if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
      !fd.close()) {
    return false;
  }
  if (::rename(temporary.c_str(), file_.c_str()) != 0) return false;
  cleanup.keep = true;

  // Make the rename itself durable.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && ::fsync(dir.get()) == 0;
}

}  // namespace quorvel::core
