#include "app/gtk/screens/account_view.h"

#include "app/gtk/screens/content_unavailable.h"

namespace quorvel::app {

std::unique_ptr<Gtk::Widget> makeAccountView(std::shared_ptr<store::WorkspaceStore>,
                                             std::function<void()>, const ScreenEnvironment&) {
  return makeContentUnavailable("Mi cuenta", "person.crop.circle", "");
}

}  // namespace quorvel::app
