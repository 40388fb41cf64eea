// The widget host's board with widgets of every kind placed, and its gallery, as a screen reader
// reads them from the AT-SPI bus: no control is nameless, read by a type or read twice over.

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <map>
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
  static void TearDownTestSuite() {
    marker_.reset();
    bus_.reset();
  }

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

  // A window of the test's own, standing for another application's.
  static Gtk::Window& marker() {
    if (!marker_) {
      marker_ = std::make_unique<Gtk::Window>();
      marker_->set_default_size(1, 1);
      marker_->set_title("marca 0");
      marker_->set_visible(true);
      // Only a window on the bus says that its name changed.
      EXPECT_TRUE(bus_->window("marca 0")) << bus_->problem();
    }
    return *marker_;
  }

  // Waits until the probe has heard everything this process sent the bus so far: a window of
  // the test's own changes its title, and the probe hears that after all that went before.
  static bool drainBus() {
    const std::string title = "marca " + std::to_string(++markers_);
    marker().set_title(title);
    return bus_
        ->waitForEvent([&title](const gui::BusEvent& e) {
          return e.type == "object:property-change:accessible-name" && e.name == title;
        })
        .has_value();
  }

  // The focus events a screen reader hears since the last forgetEvents(): an element taking
  // the keyboard.
  static std::vector<gui::BusEvent> focusTaken() {
    std::vector<gui::BusEvent> taken;
    for (const auto& event : bus_->history()) {
      if (event.type == "object:state-changed:focused" && event.detail1 == 1 &&
          event.name.rfind("marca ", 0) != 0) {
        taken.push_back(event);
      }
    }
    return taken;
  }

  // What a screen reader hears of an element taking the keyboard, and where it sits.
  static std::string heard(const gui::BusEvent& event) {
    return event.role + " «" + event.name + "» " +
           (event.parentRole.empty() ? "without a parent" : "in " + event.parentRole);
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
  static inline std::unique_ptr<Gtk::Window> marker_;
  static inline int markers_ = 0;
  int criticalsBefore_ = 0;
};

// The application connected the widgets: it has every placed widget reload and the host
// (started anew) show its gallery over the board. The gallery ends with the keyboard on a named
// control: neither the board coming up behind it nor the widgets getting their data put it on
// a nameless pane or a drawing taken away, for an instant or twice over.
TEST_F(WidgetHostBus, TheWidgetsConnectingLeaveTheKeyboardOnTheGallerysFirstControl) {
  struct Case {
    const char* board;
    std::vector<std::pair<std::string, WidgetFamily>> placed;
  };
  for (const auto& [board, placed] : std::vector<Case>{
           {"empty", {}},
           {"with widgets",
            {{"QuorvelSummary.TASKS", WidgetFamily::systemMedium},
             {"QuorvelQuickActions", WidgetFamily::systemSmall}}},
       }) {
    SCOPED_TRACE(board);
    if (store_) store_->remove();
    host().activate();
    ASSERT_NE(host().board(), nullptr);
    ASSERT_TRUE(gui::focusWindow(host().board()->gobj()));
    // As a host just started while the application has the keyboard: nothing of the host
    // shown, the board's keyboard nowhere yet.
    ASSERT_TRUE(gui::focusWindow(marker().gobj()));
    while (!host().placed().empty()) host().removeWidget(0);
    for (auto* window : {host().board(), host().gallery()}) {
      if (window == nullptr) continue;
      window->set_visible(false);
      window->unset_focus();
    }
    for (const auto& [kind, family] : placed) ASSERT_TRUE(host().addWidget(kind, family));
    ASSERT_TRUE(gui::iterateUntil([] { return settled(); }));
    std::vector<int> shown;
    for (const auto& item : host().placed()) shown.push_back(item->shown);
    ASSERT_TRUE(drainBus()) << bus_->problem();
    bus_->forgetEvents();

    // The board behind the gallery never has the keyboard, not even for an instant.
    bool boardActive = false;
    auto watch = host().board()->property_is_active().signal_changed().connect(
        [&boardActive] { boardActive = boardActive || host().board()->is_active(); });
    connectDevice();
    host().reloadAllTimelines();
    host().setGalleryOnActivate(true);
    host().activate();
    auto* gallery = host().gallery();
    ASSERT_NE(gallery, nullptr);
    ASSERT_TRUE(gui::iterateUntil([gallery] { return gallery->is_active(); }));
    ASSERT_TRUE(gui::iterateUntil([&shown] {
      for (std::size_t i = 0; i < shown.size(); ++i) {
        if (host().placed().at(i)->shown <= shown[i]) return false;
      }
      return settled();
    }));
    EXPECT_TRUE(host().board()->get_visible());
    ASSERT_TRUE(drainBus()) << bus_->problem();
    watch.disconnect();
    EXPECT_FALSE(boardActive);

    // GTK 4.8 tells the bus where the board's keyboard is as it comes up, though the board
    // does not have it: a named control of the board, once. The gallery's first add button
    // has the keyboard last.
    const auto taken = focusTaken();
    std::map<std::string, int> heardTimes;
    for (const auto& event : taken) ++heardTimes[heard(event)];
    for (const auto& [element, times] : heardTimes) {
      EXPECT_EQ(times, 1) << element;
      EXPECT_TRUE(element == "push button «Añadir widgets» in panel" ||
                  element == "table cell «Mis tareas, Mediano» in table" ||
                  element == "push button «Añadir · Pequeño» in panel")
          << element;
    }
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(heard(taken.back()), "push button «Añadir · Pequeño» in panel")
        << gui::describeEvents(bus_->history());
    EXPECT_TRUE(gallery->is_active());
    // Back on the board, the keyboard is on its first widget, or on "Añadir widgets".
    auto* focus = host().board()->get_focus();
    ASSERT_NE(focus, nullptr);
    if (placed.empty()) {
      EXPECT_EQ(std::string(focus->get_name()), "widgets-add");
    } else {
      EXPECT_EQ(focus, host().placed().front()->slot->get_parent());
    }
    // Tab and Shift+Tab go round the board by named stops only, and never lose the keyboard.
    ASSERT_TRUE(gui::focusWindow(host().board()->gobj()));
    gui::saveWindowImage(GTK_WIDGET(host().board()->gobj()),
                         std::string("widgets-board-after-connecting-") +
                             (placed.empty() ? "empty" : "with-widgets"));
    ASSERT_TRUE(drainBus()) << bus_->problem();
    bus_->forgetEvents();
    for (const char* keys : {"Tab", "Tab", "<Shift>Tab", "<Shift>Tab", "<Shift>Tab"}) {
      gui::pressKeys(keys);
      EXPECT_NE(host().board()->get_focus(), nullptr) << keys << ": the keyboard is lost";
    }
    ASSERT_TRUE(drainBus()) << bus_->problem();
    const auto stops = focusTaken();
    EXPECT_FALSE(stops.empty()) << gui::describeEvents(bus_->history());
    for (const auto& event : stops) {
      EXPECT_TRUE(!event.name.empty() && !event.parentRole.empty()) << heard(event);
    }
  }
  host().gallery()->close();
  while (!host().placed().empty()) host().removeWidget(0);
}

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
  // What the board and the gallery said before the Return (a busy machine delivers it late)
  // is no part of what follows it.
  ASSERT_TRUE(drainBus()) << bus_->problem();
  bus_->forgetEvents();
  gui::pressKeys("Return");
  ASSERT_TRUE(gui::iterateUntil([] { return host().placed().size() == 1; }));
  // A desktop's window manager gives the board the keyboard as it comes forward.
  ASSERT_TRUE(gui::focusWindow(host().board()->gobj()));
  EXPECT_TRUE(bus_->waitForEvent([](const gui::BusEvent& e) {
    return e.type == "object:state-changed:focused" && e.detail1 == 1 &&
           e.name == "Mi jornada, Grande";
  })) << gui::describeEvents(bus_->history());
  ASSERT_TRUE(drainBus()) << bus_->problem();
  // The widget is the one thing of the board heard taking the keyboard, once.
  std::vector<std::string> board;
  for (const auto& event : focusTaken()) {
    if (event.name != "Añadir · Grande") board.push_back(heard(event));
  }
  EXPECT_EQ(board, (std::vector<std::string>{"table cell «Mi jornada, Grande» in table"}))
      << gui::describeEvents(bus_->history());
  auto shown = read("Widgets de Quorvel");
  ASSERT_TRUE(shown);
  const auto focused =
      gui::findAll(*shown, [](const BusNode& node) { return node.has("focused"); });
  ASSERT_EQ(focused.size(), 1u) << gui::dump(*shown);
  EXPECT_EQ(focused[0]->name, "Mi jornada, Grande");
  gallery->close();
  while (!host().placed().empty()) host().removeWidget(0);
}

}  // namespace
}  // namespace quorvel::widgets::testing
