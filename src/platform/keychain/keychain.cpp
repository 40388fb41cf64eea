#include "platform/keychain/keychain.h"

#include <glib.h>

namespace quorvel::platform {
namespace {

// Attribute texts travel as D-Bus strings: valid UTF-8 without NULs.
bool validText(const std::optional<std::string>& text) {
  return !text || g_utf8_validate_len(text->data(), text->size(), nullptr);
}

}  // namespace

KeychainStatus checkQuery(const KeychainQuery& query) {
  if (query.itemClass != KeychainItemClass::genericPassword) return errSecParam;
  if (query.useDataProtectionKeychain != true) return errSecParam;
  if (!validText(query.service) || !validText(query.account) || !validText(query.accessGroup)) {
    return errSecParam;
  }
  return errSecSuccess;
}

}  // namespace quorvel::platform
