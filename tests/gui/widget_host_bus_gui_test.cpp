// The widget host's board with widgets of every kind placed, and its gallery, as a screen reader
// reads them from the AT-SPI bus: no control is nameless, read by a type or read twice over.

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/atspi_bus.h"
#include "gui/bus_walk.h"
#include "gui/widget_host_fixture.h"

namespace quorvel::widgets::testing {
namespace {

using gui::BusNode;

Gtk::Widget* named(Gtk::Widget& root, const std::string& name) {
  if (root.get_name().raw() == name) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = named(*child, name)) return found;
  }
  return nullptr;
}

class WidgetHostBus : public WidgetHostTest {
 protected:
  static void SetUpTestSuite() {
    WidgetHostTest::SetUpTestSuite();
    if (gui::hasDisplay()) bus_ = std::make_unique<gui::AtspiBus>();
  }
  static void TearDownTestSuite() { bus_.reset(); }

  void SetUp() override {
    WidgetHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QUORVEL_SKIP_WITHOUT(bus_->running(), "the accessibility bus (" + bus_->problem() + ")");
    criticalsBefore_ = gui::loggedCriticals();
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(gui::loggedCriticals(), criticalsBefore_);
    }
  }

  // The window named `title` as the bus reads it once the window has drawn what it shows.
  static std::optional<BusNode> read(const std::string& title) {
    for (auto* window : Gtk::Window::list_toplevels()) {
      if (window->get_visible() && window->get_title().raw() == title) {
        EXPECT_TRUE(gui::waitForFrame(GTK_WIDGET(window->gobj()))) << title;
      }
    }
    return bus_->window(title);
  }

  static inline std::unique_ptr<gui::AtspiBus> bus_;
  int criticalsBefore_ = 0;
};

TEST_F(WidgetHostBus, TheBoardWithEveryKindAndTheGallery) {
  connectDevice();
  host().activate();
  ASSERT_NE(host().board(), nullptr);
  while (!host().placed().empty()) host().removeWidget(0);

  // An empty board first.
  ASSERT_TRUE(gui::iterateUntil([] { return host().board()->get_mapped(); }));
  ASSERT_TRUE(gui::focusWindow(host().board()->gobj()));
  auto empty = read("Widgets de Quorvel");
  ASSERT_TRUE(empty) << bus_->problem();
  EXPECT_TRUE(gui::readsEveryControl(*empty)) << "empty board";

  for (const auto& [kind, family] : std::vector<std::pair<std::string, WidgetFamily>>{
           {"QuorvelOverview", WidgetFamily::systemLarge},
           {"QuorvelOverview", WidgetFamily::systemSmall},
           {"QuorvelQuickActions", WidgetFamily::systemLarge},
           {"QuorvelSummary.TASKS", WidgetFamily::systemMedium},
           {"QuorvelSummary.DEADLINES", WidgetFamily::systemLarge},
           {"QuorvelSummary.AGENDA", WidgetFamily::systemSmall},
       }) {
    ASSERT_TRUE(host().addWidget(kind, family)) << kind;
  }
  ASSERT_TRUE(gui::iterateUntil([] { return settled(); }));
  auto board = read("Widgets de Quorvel");
  ASSERT_TRUE(board);
  EXPECT_TRUE(gui::readsEveryControl(*board)) << "board";
  EXPECT_TRUE(gui::findFirst(*board, [](const BusNode& node) {
    return node.name == "Mi jornada, Grande";
  })) << gui::dump(*board);

  host().showGallery();
  auto* gallery = host().gallery();
  ASSERT_NE(gallery, nullptr);
  ASSERT_TRUE(gui::iterateUntil([gallery] { return gallery->get_mapped(); }));
  auto shown = read("Galería de widgets");
  ASSERT_TRUE(shown) << bus_->problem();
  EXPECT_TRUE(gui::readsEveryControl(*shown)) << "gallery";
  gallery->close();
  while (!host().placed().empty()) host().removeWidget(0);
}

// A widget added from the gallery with the keyboard: the board comes forward with the keyboard
// on the widget just placed, which says so, rather than on a nameless pane of the board.
TEST_F(WidgetHostBus, AWidgetAddedFromTheGalleryHasTheKeyboardOnTheBoard) {
  host().activate();
  ASSERT_NE(host().board(), nullptr);
  while (!host().placed().empty()) host().removeWidget(0);
  ASSERT_TRUE(gui::iterateUntil([] { return host().board()->get_mapped(); }));
  host().showGallery();
  auto* gallery = host().gallery();
  ASSERT_NE(gallery, nullptr);
  ASSERT_TRUE(gui::iterateUntil([gallery] { return gallery->get_mapped(); }));
  ASSERT_TRUE(gui::focusWindow(gallery->gobj()));
  // "Mi jornada" in its large size.
  auto* add = named(*gallery, "gallery-add-QuorvelOverview-large");
  ASSERT_NE(add, nullptr);
  bus_->forgetEvents();
  ASSERT_TRUE(add->grab_focus());
  // The focus event of the button itself, before the key: it is not what this test listens for.
  bus_->waitForEvent([](const gui::BusEvent& e) {
    return e.type == "object:state-changed:focused" && e.detail1 == 1;
  });
  bus_->forgetEvents();
  gui::pressKeys("Return");
  ASSERT_TRUE(gui::iterateUntil([] { return host().placed().size() == 1; }));
  // A desktop's window manager gives the board the keyboard as it comes forward.
  ASSERT_TRUE(gui::focusWindow(host().board()->gobj()));
  EXPECT_TRUE(bus_->waitForEvent([](const gui::BusEvent& e) {
    return e.type == "object:state-changed:focused" && e.detail1 == 1 &&
           e.name == "Mi jornada, Grande";
  })) << gui::describeEvents(bus_->history());
  // Nothing marks the last focus event that would come unnamed: listen for a while.
  gui::lookForUnwantedEffect(std::chrono::seconds(1));
  for (const auto& event : bus_->takeEvents()) {
    if (event.type == "object:state-changed:focused" && event.detail1 == 1) {
      EXPECT_NE(event.name, "") << gui::describe(event);
    }
  }
  auto board = read("Widgets de Quorvel");
  ASSERT_TRUE(board);
  const auto focused =
      gui::findAll(*board, [](const BusNode& node) { return node.has("focused"); });
  ASSERT_EQ(focused.size(), 1u) << gui::dump(*board);
  EXPECT_EQ(focused[0]->name, "Mi jornada, Grande");
  gallery->close();
  while (!host().placed().empty()) host().removeWidget(0);
}

}  // namespace
}  // namespace quorvel::widgets::testing
