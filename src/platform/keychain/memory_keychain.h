#pragma once

// In-memory keychain for tests: the same semantics as the keyring, plus scripted statuses and a
// record of every call.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain/keychain.h"

namespace quorvel::platform {

enum class KeychainOperation { copyMatching, add, update, remove };

struct KeychainItem {
  std::string service;
  std::string account;
  std::string accessGroup;
  std::optional<KeychainAccessibility> accessibility = std::nullopt;
  KeychainData data;

  friend bool operator==(const KeychainItem&, const KeychainItem&) = default;
};

// Makes calls of one operation answer `status` without touching any item. A call is hit when the
// operation is the same and every filter given here equals the query's own field. Calls refused
// with errSecParam are answered so before any injection.
struct KeychainInjection {
  KeychainOperation operation = KeychainOperation::copyMatching;
  std::optional<std::string> service = std::nullopt;
  std::optional<std::string> account = std::nullopt;
  std::optional<std::string> accessGroup = std::nullopt;
  KeychainStatus status = errSecSuccess;
  // Hit only the first matching call, instead of every one.
  bool once = false;
};

struct KeychainCall {
  KeychainOperation operation = KeychainOperation::copyMatching;
  KeychainQuery query;
  std::optional<KeychainAttributes> attributes = std::nullopt;  // update only
  KeychainStatus status = errSecSuccess;

  friend bool operator==(const KeychainCall&, const KeychainCall&) = default;
};

// Thread-safe. Items are kept in the order they were added; copyMatching with match limit one
// answers the first matching item.
class MemoryKeychain final : public Keychain {
 public:
  KeychainCopyResult copyMatching(const KeychainQuery& query) override;
  KeychainStatus add(const KeychainQuery& query) override;
  KeychainStatus update(const KeychainQuery& query, const KeychainAttributes& attributes) override;
  KeychainStatus remove(const KeychainQuery& query) override;

  // Injections are tried in the order given; the first one that hits decides.
  void inject(KeychainInjection injection);
  void clearInjections();

  // Stores an item as found (replacing one with the same service, account and access group),
  // without a call record and without injections.
  void putItem(KeychainItem item);
  std::vector<KeychainItem> items() const;

  std::vector<KeychainCall> calls() const;
  void clearCalls();

 private:
  std::optional<KeychainStatus> injectedStatus(KeychainOperation operation,
                                               const KeychainQuery& query);
  KeychainStatus record(KeychainOperation operation, const KeychainQuery& query,
                        std::optional<KeychainAttributes> attributes, KeychainStatus status);

  mutable std::mutex mutex_;
  std::vector<KeychainItem> items_;
  std::vector<KeychainInjection> injections_;
  std::vector<KeychainCall> calls_;
};

}  // namespace quorvel::platform
