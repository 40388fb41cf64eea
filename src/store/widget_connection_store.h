#pragma once

// The application's side of the widget connection: saving and deleting the one keyring item the
// widget host reads, and asking the server to revoke a token.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/http_client.h"
#include "core/task.h"
#include "platform/keychain/keychain.h"
#include "store/widget_connection.h"

namespace quorvel::core {
class BuildSettings;
class Clock;
}  // namespace quorvel::core

namespace quorvel::store {

// The connection could not be kept. It carries no text for users: callers show their own.
class WidgetConnectionStorageError : public std::runtime_error {
 public:
  enum class Code { unavailable };

  explicit WidgetConnectionStorageError(Code code = Code::unavailable);
  Code code() const noexcept { return code_; }

  friend bool operator==(const WidgetConnectionStorageError& a,
                         const WidgetConnectionStorageError& b) {
    return a.code_ == b.code_;
  }

 private:
  Code code_;
};

// All three block on the caller's thread.
class WidgetConnectionStoring {
 public:
  virtual ~WidgetConnectionStoring() = default;
  // The stored connection, or none (nothing stored, unreadable, malformed or expired).
  virtual std::optional<WidgetConnection> load() = 0;
  // Throws WidgetConnectionStorageError for a malformed token, an expired connection, a missing
  // access group or a keyring failure; the keyring is not touched for the first three.
  virtual void save(const WidgetConnection& connection) = 0;
  // Deletes the item; nothing stored or a keyring failure is no error.
  virtual void remove() = 0;
};

// Builds every query afresh from the settings. `settings` and `clock` must outlive the store.
class KeychainWidgetConnectionStore final : public WidgetConnectionStoring {
 public:
  KeychainWidgetConnectionStore(std::shared_ptr<platform::Keychain> keychain,
                                const core::BuildSettings& settings, const core::Clock& clock);

  std::optional<WidgetConnection> load() override;
  void save(const WidgetConnection& connection) override;
  void remove() override;

 private:
  std::shared_ptr<platform::Keychain> keychain_;
  const core::BuildSettings& settings_;
  const core::Clock& clock_;
};

inline constexpr std::chrono::seconds widgetRevokeTimeout{8};

// Asks the server to invalidate the connection's token: DELETE on the widget-device endpoint
// with the token as a bearer credential, on a worker thread, no redirects followed. True only
// for an answer with status 200; every failure is false, never an exception. A token that is
// not well formed, or no endpoint, sends nothing (false).
core::Task<bool> revoke(const WidgetConnection& connection,
                        std::optional<WidgetDeviceEndpoint> endpoint, core::HttpClient http);

}  // namespace quorvel::store
