#include "app/gtk/screens/today_view.h"

#include "app/gtk/screens/content_unavailable.h"

namespace quorvel::app {

std::unique_ptr<Gtk::Widget> makeTodayView(const SectionContext&, const ScreenEnvironment&) {
  return makeContentUnavailable("Inicio", "square.grid.2x2", "");
}

}  // namespace quorvel::app
