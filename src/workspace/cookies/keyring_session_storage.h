#pragma once

#include "store/workspace_store.h"

namespace quorvel::workspace {

// The model keeps its cookie snapshot in the same keyring-backed storage as the backend session.
// Calls block: the model makes them off the main thread.
using KeyringSessionStorage = store::SecureBackendSessionStorage;

}  // namespace quorvel::workspace
