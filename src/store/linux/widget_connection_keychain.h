#pragma once

#include <memory>

#include "store/widget_connection_store.h"

namespace quorvel::store {

// The widget connection store with this build's settings and the system clock, over the
// process's shared Secret Service keychain.
std::unique_ptr<KeychainWidgetConnectionStore> makeKeychainWidgetConnectionStore();

}  // namespace quorvel::store
