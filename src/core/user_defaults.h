#pragma once

// The user's small, non-secret choices ("Quorvel.workspaceTheme", "Quorvel.widgetDeviceID", ...).
// Typed getters read as absent when the key is missing or holds another type; integers read as
// reals too, never the other way round. Setters return whether the change also reached
// storage: the value is kept for this run either way. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"

namespace quorvel::core {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;
  std::optional<std::vector<std::string>> stringList(std::string_view key) const;

  // Text must be valid UTF-8 (it is stored as JSON); invalid text is refused and returns false.
  bool setString(std::string_view key, std::string_view value);
  bool setBool(std::string_view key, bool value);
  bool setInteger(std::string_view key, std::int64_t value);
  // Not-a-number and infinities have no JSON form and are refused.
  bool setReal(std::string_view key, double value);
  bool setStringList(std::string_view key, const std::vector<std::string>& value);
  bool remove(std::string_view key);

  // Something was kept where the values live but could not be read (a damaged file, or no
  // file at all at its path): what it held is unknown, though every key reads as absent.
  virtual bool unreadable() const { return false; }

 protected:
  virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
  // `value` null means remove.
  virtual bool write(std::string_view key, std::optional<nlohmann::json> value) = 0;
};

class MemoryUserDefaults final : public UserDefaults {
 public:
  MemoryUserDefaults();
  ~MemoryUserDefaults() override;

 protected:
  std::optional<nlohmann::json> value(std::string_view key) const override;
  bool write(std::string_view key, std::optional<nlohmann::json> value) override;

 private:
  mutable std::mutex mutex_;
  // A JSON object; held by pointer so that this header needs no full JSON library.
  std::unique_ptr<nlohmann::json> values_;
};

// One JSON object in a file of its own (mode 0600; its folder is made, or tightened to, 0700
// unless it is a shared sticky folder or someone else's), read once at construction and
// rewritten whole on every change through a temporary file in the same folder, so that the file
// always holds either the old or the new values. A file that is not a JSON object (or nests
// deeper than parseJson allows, or is larger than stateFileSizeLimit) is moved aside to
// "<name>.corrupt-<UTC timestamp>" and reads as empty. A path that is a symbolic link or not a
// regular file (a FIFO, a folder) is never read nor replaced, and reads as empty; nor is a file
// that cannot be read or is not writable replaced: changes then stay in memory and setters
// return false. A temporary file that a write killed before its rename left beside the file
// ("<name>.tmp-XXXXXX") is removed at construction, when it is a regular file of this user that
// no write under way holds (never through a link).
class FileUserDefaults final : public UserDefaults {
 public:
  // $XDG_CONFIG_HOME/quorvel/defaults.json, with ~/.config when XDG_CONFIG_HOME is unset or
  // not absolute.
  static std::filesystem::path defaultPath();

  FileUserDefaults();
  explicit FileUserDefaults(std::filesystem::path file, const Clock& clock = systemClock());
  ~FileUserDefaults() override;

  const std::filesystem::path& path() const { return file_; }
  // True when the path held something at construction that was not read: not a regular file,
  // unreadable, too large or not a JSON object. False when nothing was there.
  bool unreadable() const override { return unreadable_; }

 protected:
  std::optional<nlohmann::json> value(std::string_view key) const override;
  bool write(std::string_view key, std::optional<nlohmann::json> value) override;

 private:
  void load();
  void moveAside();
  bool replaceable() const;
  bool persist() const;

  std::filesystem::path file_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::unique_ptr<nlohmann::json> values_;  // a JSON object
  bool writable_ = true;
  bool unreadable_ = false;
};

}  // namespace quorvel::core
