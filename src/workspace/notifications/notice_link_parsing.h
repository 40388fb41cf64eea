#pragma once

// The links that tapped notifications carry: "quorvel://notice/<firm id>/<source>/<event id>",
// and the workspace page that records the tap and shows the event.

#include <optional>
#include <string>

#include "core/url.h"
#include "workspace/notifications/native_notice_link.h"

namespace quorvel::workspace {

// Scheme exactly "quorvel", host exactly "notice"; no user, password, port, query or fragment;
// then exactly the firm (a UUID of either letter case), the source ("NEWS", "WORK" or "TEST",
// exactly) and the event (a UUID).
std::optional<NativeNoticeLink> parseNoticeLink(const core::Url& url);

// "/api/notifications/open?firmId=<firm>&id=<event>&source=<source>", ids in lower case.
std::string noticeOpenPath(const NativeNoticeLink& link);

}  // namespace quorvel::workspace
