#include "workspace/notifications/remote_notices.h"

namespace quorvel::workspace {

core::Task<bool> UnavailableRemoteNotices::unregisterFirm(core::Uuid) {
  co_return false;
}

}  // namespace quorvel::workspace
