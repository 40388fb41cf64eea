#include "workspace/workspace_hooks.h"

namespace quorvel::workspace {

core::Task<void> WorkspaceHooks::syncRemoteNotifications() {
  co_return;
}

void WorkspaceHooks::handleScriptMessage(const ScriptMessage&) {}

}  // namespace quorvel::workspace
