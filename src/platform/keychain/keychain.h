#pragma once

// The keychain contract the secure storages are written against: generic-password items found
// by attribute queries, four blocking primitives, and the keychain's own status codes.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::platform {

using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus errSecSuccess = 0;
inline constexpr KeychainStatus errSecUserCanceled = -128;
inline constexpr KeychainStatus errSecParam = -50;
// The keyring service is missing, does not answer in time, or fails.
inline constexpr KeychainStatus errSecNotAvailable = -25291;
inline constexpr KeychainStatus errSecAuthFailed = -25293;
inline constexpr KeychainStatus errSecDuplicateItem = -25299;
inline constexpr KeychainStatus errSecItemNotFound = -25300;
inline constexpr KeychainStatus errSecInteractionNotAllowed = -25308;

// Item contents are bytes, not text: they may hold NULs and invalid UTF-8.
using KeychainData = std::string;

enum class KeychainItemClass { genericPassword };

// Both classes keep the item on this device; there is no synchronisation on Linux.
enum class KeychainAccessibility { whenUnlockedThisDeviceOnly, afterFirstUnlockThisDeviceOnly };

enum class KeychainMatchLimit { one, all };

// An attribute set. An absent field is not part of the query: when matching it matches any
// value, when adding it stands for the empty text (service, account, access group) or empty data.
struct KeychainQuery {
  std::optional<KeychainItemClass> itemClass = std::nullopt;
  std::optional<std::string> service = std::nullopt;
  std::optional<std::string> account = std::nullopt;
  std::optional<std::string> accessGroup = std::nullopt;
  // Every operation answers errSecParam unless this is present and true.
  std::optional<bool> useDataProtectionKeychain = std::nullopt;
  std::optional<KeychainAccessibility> accessibility = std::nullopt;
  std::optional<KeychainData> valueData = std::nullopt;
  std::optional<bool> returnData = std::nullopt;
  std::optional<KeychainMatchLimit> matchLimit = std::nullopt;
  // No call may ask the user anything (an authentication context that forbids interaction).
  std::optional<bool> interactionNotAllowed = std::nullopt;

  friend bool operator==(const KeychainQuery&, const KeychainQuery&) = default;
};

// What an update changes in every matching item.
struct KeychainAttributes {
  std::optional<KeychainData> valueData = std::nullopt;

  friend bool operator==(const KeychainAttributes&, const KeychainAttributes&) = default;
};

// The matched object of copyMatching: nothing (no data asked for, or a failure), the data of one
// item (match limit one), or the data of every matching item (match limit all).
using KeychainResult = std::variant<std::monostate, KeychainData, std::vector<KeychainData>>;

struct KeychainCopyResult {
  KeychainStatus status = errSecParam;
  KeychainResult result;

  // The single item's data when the result is data, else null.
  const KeychainData* data() const { return std::get_if<KeychainData>(&result); }

  friend bool operator==(const KeychainCopyResult&, const KeychainCopyResult&) = default;
};

// errSecParam when a query lacks the generic-password class or the data-protection flag set to
// true, or when its service, account or access group is not valid UTF-8 free of NULs; else
// errSecSuccess. Every implementation applies it before touching any item.
KeychainStatus checkQuery(const KeychainQuery& query);

// The four primitives. All of them block: run them off the main thread.
class Keychain {
 public:
  virtual ~Keychain() = default;

  virtual KeychainCopyResult copyMatching(const KeychainQuery& query) = 0;
  // Creates one item from the query's attributes and data; errSecDuplicateItem when an item with
  // the same service, account and access group exists.
  virtual KeychainStatus add(const KeychainQuery& query) = 0;
  // Changes every matching item; errSecItemNotFound when none matches. The query is checked, not
  // the attributes; attributes without data are errSecParam.
  virtual KeychainStatus update(const KeychainQuery& query,
                                const KeychainAttributes& attributes) = 0;
  // Deletes every matching item; errSecItemNotFound when none matches.
  virtual KeychainStatus remove(const KeychainQuery& query) = 0;
};

}  // namespace quorvel::platform
