#pragma once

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

}  // namespace quorvel::workspace
