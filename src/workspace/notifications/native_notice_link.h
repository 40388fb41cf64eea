#pragma once

#include <string>

#include "core/uuid.h"

namespace quorvel::workspace {

// A tapped remote notification: the firm, the event and where it came from ("NEWS", "WORK",
// "TEST").
struct NativeNoticeLink {
  core::Uuid firmId;
  core::Uuid eventId;
  std::string source;

  friend bool operator==(const NativeNoticeLink&, const NativeNoticeLink&) = default;
};

}  // namespace quorvel::workspace
