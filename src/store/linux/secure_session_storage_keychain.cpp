#include "store/linux/secure_session_storage_keychain.h"

#include "core/build_settings.h"

namespace quorvel::store {

std::shared_ptr<SecuritySessionKeychain> sharedSecuritySessionKeychain() {
  static const auto keychain = std::make_shared<SecuritySessionKeychain>();
  return keychain;
}

SecureSessionStorage makeSecureSessionStorage() {
  return SecureSessionStorage(sharedSecuritySessionKeychain(), core::compiledBuildSettings());
}

}  // namespace quorvel::store
