#pragma once

// Byte values under text keys in the keyring, readable only on this device: the backend
// client's signed-in session and the web sign-in cookie snapshot live here.
//
// Removing a key writes a tombstone item first and then deletes the live item; while the
// tombstone exists the key reads as empty, even if deleting the live item failed, until the
// next store. A value found under the same key in the group shared with the widget host is moved
// once into the application's own group.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keychain/keychain.h"

namespace quorvel::core {
class BuildSettings;
}

namespace quorvel::store {

// The four keychain primitives the storage is written against.
using SessionKeychainOperating = platform::Keychain;

// Every failure of the storage; no keychain status reaches the caller. A keyring that is locked
// or missing has a text of its own, since the user can mend that.
class SessionStorageError : public std::runtime_error {
 public:
  SessionStorageError();
  explicit SessionStorageError(platform::KeychainStatus status);
};

// The keyring access groups of the application's own items and of the items it shares with
// the widget host. Only loadKeychainGroups builds one, from values it has validated.
class SessionKeychainGroups {
 public:
  const std::string& session() const { return session_; }
  const std::string& widgets() const { return widgets_; }

  friend bool operator==(const SessionKeychainGroups&, const SessionKeychainGroups&) = default;

 private:
  SessionKeychainGroups(std::string session, std::string widgets)
      : session_(std::move(session)), widgets_(std::move(widgets)) {}
  friend std::optional<SessionKeychainGroups> loadKeychainGroups(const core::BuildSettings&);

  std::string session_;
  std::string widgets_;
};

// The settings "QuorvelSessionAccessGroup" and "QuorvelWidgetAccessGroup", when both hold no
// unexpanded build variable ("$("), end with the application identifier and the widget group
// identifier respectively, share the same prefix in front of those, and differ. Else none.
std::optional<SessionKeychainGroups> loadKeychainGroups(const core::BuildSettings& settings);

// A value: copies are independent and share the backend and the one process-wide lock that
// serialises store, retrieve and remove. Nothing is cached; every call goes to the keyring and
// blocks, so call it off the main thread where latency matters. Without groups (or without an
// application identifier) the storage exists but every operation fails before touching the
// keyring.
class SecureSessionStorage {
 public:
  // Reads the groups and the application identifier from `settings`.
  SecureSessionStorage(std::shared_ptr<SessionKeychainOperating> backend,
                       const core::BuildSettings& settings);

  // Keeps `value` under `key`, replacing what was there, and ends a retirement. Throws
  // SessionStorageError.
  void store(std::string_view key, const platform::KeychainData& value) const;
  // The bytes under `key`, or none when the key is absent or retired. Throws SessionStorageError.
  std::optional<platform::KeychainData> retrieve(std::string_view key) const;
  // Retires `key`: it reads as none from now on, across restarts, until the next store. Throws
  // SessionStorageError.
  void remove(std::string_view key) const;

  const std::optional<SessionKeychainGroups>& groups() const { return groups_; }
  const std::shared_ptr<SessionKeychainOperating>& backend() const { return backend_; }

  // The data of every tombstone item.
  static constexpr std::string_view tombstoneMarker = "RETIRED:v1";

 private:
  enum class Kind { live, tombstone };

  platform::KeychainQuery baseQuery(Kind kind, std::string_view key) const;
  std::optional<platform::KeychainData> read(Kind kind, std::string_view key) const;
  void write(Kind kind, std::string_view key, const platform::KeychainData& value,
             bool keepExisting) const;
  platform::KeychainQuery widgetGroupQuery(std::string_view key) const;
  void deleteWidgetGroupCopies(std::string_view key) const;

  std::optional<SessionKeychainGroups> groups_;
  std::string applicationIdentifier_;
  std::shared_ptr<SessionKeychainOperating> backend_;
};

}  // namespace quorvel::store
