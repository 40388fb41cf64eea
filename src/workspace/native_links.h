#pragma once

#include <string>

#include "core/uuid.h"

namespace quorvel::workspace {

// A place in the firm's web workspace named by one word, as the application's own links, the
// widgets and the window's tool commands name it.
enum class NativeWorkspaceLink {
  workspace,
  scan,
  identity,
  ai,
  deadlines,
  notifications,
  agenda,
  tasks,
  messages,
  recent,
  documents,
  news,
};

// A tapped remote notification: the firm, the event and where it came from ("NEWS", "WORK",
// "TEST").
struct NativeNoticeLink {
  core::Uuid firmId;
  core::Uuid eventId;
  std::string source;

  friend bool operator==(const NativeNoticeLink&, const NativeNoticeLink&) = default;
};

}  // namespace quorvel::workspace
