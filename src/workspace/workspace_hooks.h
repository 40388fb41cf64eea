#pragma once

#include "core/task.h"
#include "workspace/engine/web_view_port.h"

namespace quorvel::workspace {

// Work of the window that the model starts but does not do itself: local notifications, the
// widgets' connection and push registration. Each does nothing unless overridden.
class WorkspaceHooks {
 public:
  virtual ~WorkspaceHooks() = default;

  // Removes every pending and delivered local notification and forgets the recent ones.
  virtual void removeAllNotifications() {}
  // Deletes the widgets' connection on this device without telling the user.
  virtual void disconnectWidgetsLocally() {}
  virtual core::Task<void> syncRemoteNotifications();
};

}  // namespace quorvel::workspace
