#pragma once

// Notices pushed by the firm's server while the application is closed. The page switches them
// off per firm through the bridge; whether the build can receive them at all is what the page
// is told in its capability object.

#include "core/task.h"
#include "core/uuid.h"

namespace quorvel::workspace {

class RemoteNotices {
 public:
  virtual ~RemoteNotices() = default;
  // Whether this build can receive pushed notices.
  virtual bool available() const = 0;
  // Lets the next sync ask the system for a device token again.
  virtual void clearAttempted() = 0;
  // Removes this installation's registration for `firm` on the server; true only when the
  // server confirmed it while the web sign-in stayed the same.
  virtual core::Task<bool> unregisterFirm(core::Uuid firm) = 0;
};

// Linux desktops have no push service an application can register with: nothing is received,
// and nothing can be unregistered.
class UnavailableRemoteNotices final : public RemoteNotices {
 public:
  bool available() const override { return false; }
  void clearAttempted() override {}
  core::Task<bool> unregisterFirm(core::Uuid firm) override;
};

}  // namespace quorvel::workspace
