#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/async/once_callback.h"

namespace quorvel::workspace {

// The desktop's panel for choosing files to hand to a page's file input. It stands on its own,
// not attached to the window, and does not block it.
class OpenPanel {
 public:
  virtual ~OpenPanel() = default;
  // Files only, no folders; several only when `allowsMultipleSelection`. No file types are
  // imposed. `done` gets the chosen local paths when the user confirms, none otherwise.
  virtual void chooseFiles(bool allowsMultipleSelection,
                           core::OnceCallback<std::optional<std::vector<std::string>>> done) = 0;
};

}  // namespace quorvel::workspace
