#include "store/linux/widget_connection_keychain.h"

#include "core/build_settings.h"
#include "core/clock.h"
#include "store/linux/secure_session_storage_keychain.h"

namespace quorvel::store {

std::unique_ptr<KeychainWidgetConnectionStore> makeKeychainWidgetConnectionStore() {
  return std::make_unique<KeychainWidgetConnectionStore>(
      sharedSecuritySessionKeychain(), core::compiledBuildSettings(), core::systemClock());
}

}  // namespace quorvel::store
