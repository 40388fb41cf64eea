#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/uuid.h"

namespace quorvel::workspace {

// One pending alert, confirm or prompt of the page, as the window shows it.
struct WorkspaceScriptDialog {
  enum class Kind { alert, confirm, input };

  // New per dialog; the window keys its prompt text on it.
  core::Uuid id;
  // At most 3000 characters of the page's message.
  std::string message;
  Kind kind = Kind::alert;
  // The prompt's default answer; empty for alerts and confirms.
  std::string defaultText;
  // Answers the page: a value accepts (the typed text for a prompt), none cancels. Whoever takes
  // the dialog out of the model calls it; only the first call of any copy counts.
  std::function<void(std::optional<std::string>)> complete;
};

}  // namespace quorvel::workspace
