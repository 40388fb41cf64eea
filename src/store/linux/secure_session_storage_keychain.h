#pragma once

// Production wiring of the store's keyring items to the Secret Service.

#include <memory>

#include "platform/keychain/linux/secret_service_keychain.h"
#include "store/secure_session_storage.h"

namespace quorvel::store {

using SecuritySessionKeychain = platform::SecretServiceKeychain;

// One keychain for the process: it keeps its Secret Service session open between calls.
std::shared_ptr<SecuritySessionKeychain> sharedSecuritySessionKeychain();

// The session storage with this build's settings over the shared keychain.
SecureSessionStorage makeSecureSessionStorage();

}  // namespace quorvel::store
