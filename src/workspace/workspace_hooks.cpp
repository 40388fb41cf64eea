#include "workspace/workspace_hooks.h"

namespace quorvel::workspace {

core::Task<void> WorkspaceHooks::syncRemoteNotifications() {
  co_return;
}

}  // namespace quorvel::workspace
