#pragma once

#include "workspace/bridge/open_panel.h"

namespace quorvel::app {

// The desktop's file chooser (the portal's inside a sandbox), standing on its own: not attached
// to the window and not modal, so the window stays usable while it is open.
class GtkOpenPanel final : public workspace::OpenPanel {
 public:
  void chooseFiles(bool allowsMultipleSelection,
                   core::OnceCallback<std::optional<std::vector<std::string>>> done) override;
};

}  // namespace quorvel::app
