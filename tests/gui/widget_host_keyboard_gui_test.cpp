// The widget host for a screen-reader and keyboard user: every control of the board and the
// gallery is read by a Spanish name, a placed widget opens, offers its menu and goes away from
// the keyboard, and a redacted drawing keeps its figures to itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/accessible_tree.h"
#include "gui/widget_host_fixture.h"

namespace quorvel::widgets::testing {
namespace {

class WidgetHostKeyboard : public WidgetHostTest {
 protected:
  void SetUp() override {
    WidgetHostTest::SetUp();
    criticalsBefore_ = gui::loggedCriticals();
  }
  void TearDown() override { EXPECT_EQ(gui::loggedCriticals(), criticalsBefore_); }

  static Gtk::Widget* cellOf(std::size_t index) {
    return host().placed().at(index)->slot->get_parent();
  }

  static Gtk::Widget* focused() { return host().board()->get_focus(); }

  // Presses keys in `window` once it has the keyboard focus.
  static void pressIn(Gtk::Window& window, const std::string& keys) {
    ASSERT_TRUE(gui::focusWindow(window.gobj())) << keys;
    gui::pressKeys(keys);
  }

  // The link buttons drawn inside a rendered widget, in drawing order.
  static void linksIn(Gtk::Widget& widget, std::vector<Gtk::Widget*>& into) {
    if (widget.get_name() == "widget-link") into.push_back(&widget);
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
      linksIn(*child, into);
    }
  }

  static void clearBoard() {
    while (!host().placed().empty()) host().removeWidget(0);
  }

  int criticalsBefore_ = 0;
};

TEST_F(WidgetHostKeyboard, EveryControlOfTheBoardAndTheGalleryIsReadByASpanishName) {
  connectDevice();
  host().activate();
  ASSERT_NE(host().board(), nullptr);
  clearBoard();
  for (const auto& [kind, family] : std::vector<std::pair<std::string, WidgetFamily>>{
           {"QuorvelOverview", WidgetFamily::systemLarge},
           {"QuorvelOverview", WidgetFamily::systemSmall},
           {"QuorvelQuickActions", WidgetFamily::systemLarge},
           {"QuorvelSummary.TASKS", WidgetFamily::systemMedium},
           {"QuorvelSummary.DEADLINES", WidgetFamily::systemLarge},
       }) {
    ASSERT_TRUE(host().addWidget(kind, family)) << kind;
  }
  ASSERT_TRUE(gui::iterateUntil([] { return settled() && host().board()->get_mapped(); }));

  const auto board = gui::accessibilityFaults(GTK_WIDGET(host().board()->gobj()));
  EXPECT_TRUE(board.empty()) << gui::describe(board);

  // A placed widget reads as its name and size, and says it has a menu.
  EXPECT_EQ(gui::accessibleName(cellOf(0)->gobj()), "Mi jornada, Grande");
  EXPECT_EQ(gui::accessibleName(cellOf(3)->gobj()), "Mis tareas, Mediano");

  // A tile of the overview reads its figure with its title, and says where it goes.
  const auto* overview = summaryShown(0);
  ASSERT_NE(overview, nullptr);
  const auto deadlines = overview->count(SummaryKind::deadlines, currentTime(core::systemClock()));
  ASSERT_TRUE(deadlines.has_value());
  std::vector<Gtk::Widget*> links;
  linksIn(host().placed().at(0)->rendered->widget(), links);
  ASSERT_EQ(links.size(), 7u);
  EXPECT_EQ(gui::accessibleName(links.at(1)->gobj()), std::to_string(*deadlines) + ", Plazos");
  EXPECT_EQ(gui::accessibleDescription(links.at(1)->gobj()), "Abrir Plazos");

  // A shortcut reads its title with the hint the widget gives it.
  links.clear();
  linksIn(host().placed().at(2)->rendered->widget(), links);
  ASSERT_EQ(links.size(), 6u);
  EXPECT_EQ(gui::accessibleName(links.at(3)->gobj()), "DNI / NIE");
  EXPECT_EQ(gui::accessibleDescription(links.at(3)->gobj()), "Abre Quorvel");

  host().showGallery();
  auto* gallery = host().gallery();
  ASSERT_NE(gallery, nullptr);
  ASSERT_TRUE(gui::iterateUntil([gallery] { return gallery->get_mapped(); }));
  const auto shown = gui::accessibilityFaults(GTK_WIDGET(gallery->gobj()));
  EXPECT_TRUE(shown.empty()) << gui::describe(shown);

  // Tab moves between the add buttons only: the previews open nothing.
  int added = 0;
  for (int i = 0; i < 6; ++i) {
    ASSERT_NO_FATAL_FAILURE(pressIn(*gallery, "Tab"));
    auto* focus = gallery->get_focus();
    ASSERT_NE(focus, nullptr);
    const std::string name = focus->get_name();
    if (name.starts_with("gallery-add-")) ++added;
    EXPECT_NE(name, "widget-link");
  }
  EXPECT_GE(added, 5);
  gallery->close();
  clearBoard();
}

TEST_F(WidgetHostKeyboard, APlacedWidgetOpensOffersItsMenuAndGoesAwayFromTheKeyboard) {
  host().activate();
  ASSERT_NE(host().board(), nullptr);
  clearBoard();
  ASSERT_TRUE(host().addWidget("QuorvelQuickActions", WidgetFamily::systemMedium));
  for (const char* kind :
       {"QuorvelSummary.NEWS", "QuorvelSummary.RECENT", "QuorvelSummary.DOCUMENTS"}) {
    ASSERT_TRUE(host().addWidget(kind, WidgetFamily::systemSmall));
  }
  auto& board = *host().board();
  ASSERT_TRUE(gui::iterateUntil([] { return settled() && host().board()->get_mapped(); }));

  // Return opens the focused widget, as a tap on it does.
  ASSERT_TRUE(cellOf(0)->grab_focus());
  ASSERT_NO_FATAL_FAILURE(pressIn(board, "Return"));
  EXPECT_TRUE(gui::iterateUntil([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, (std::vector<std::string>{host().placed().at(0)->rendered->widgetURL()}));

  // The Menu key and Shift+F10 open the widget's menu; Escape closes it and the focus is back.
  for (const char* keys : {"Menu", "<Shift>F10"}) {
    SCOPED_TRACE(keys);
    auto& menu = *host().placed().at(1)->menu;
    ASSERT_TRUE(cellOf(1)->grab_focus());
    ASSERT_NO_FATAL_FAILURE(pressIn(board, keys));
    EXPECT_TRUE(gui::iterateUntil([&] { return menu.get_visible(); }));
    ASSERT_NO_FATAL_FAILURE(pressIn(board, "Escape"));
    EXPECT_TRUE(gui::iterateUntil([&] { return !menu.get_visible() && focused() == cellOf(1); }));
    EXPECT_FALSE(menu.get_visible());
    EXPECT_EQ(focused(), cellOf(1));
  }

  // A new entry draws the widget anew: the focus on a link inside goes back to its cell.
  std::vector<Gtk::Widget*> links;
  linksIn(host().placed().at(0)->rendered->widget(), links);
  ASSERT_FALSE(links.empty());
  ASSERT_TRUE(links.front()->grab_focus());
  const auto shown = host().placed().at(0)->shown;
  host().reloadAllTimelines();
  ASSERT_TRUE(gui::iterateUntil([&] { return settled() && host().placed().at(0)->shown > shown; }));
  EXPECT_EQ(focused(), cellOf(0));

  // "Quitar widget" from the keyboard: the next widget takes the focus.
  const auto* news = host().placed().at(1).get();
  const auto* recent = host().placed().at(2).get();
  ASSERT_TRUE(cellOf(1)->grab_focus());
  ASSERT_NO_FATAL_FAILURE(pressIn(board, "Menu"));
  EXPECT_TRUE(gui::iterateUntil(
      [&] { return focused() && focused()->is_ancestor(*host().placed().at(1)->menu); }));
  auto* inMenu = focused();
  ASSERT_NE(inMenu, nullptr);
  EXPECT_TRUE(inMenu->is_ancestor(*host().placed().at(1)->menu));
  ASSERT_NO_FATAL_FAILURE(pressIn(board, "Return"));
  ASSERT_TRUE(
      gui::iterateUntil([&] { return host().placed().size() == 3; }, std::chrono::seconds(5)));
  EXPECT_NE(host().placed().at(1).get(), news);
  EXPECT_TRUE(gui::iterateUntil([&] { return focused() == cellOf(1); }));
  EXPECT_EQ(focused(), cellOf(1));
  EXPECT_EQ(host().placed().at(1).get(), recent);

  // Delete removes the focused widget at once; the last one hands the focus to the one before.
  ASSERT_TRUE(cellOf(2)->grab_focus());
  ASSERT_NO_FATAL_FAILURE(pressIn(board, "Delete"));
  ASSERT_TRUE(gui::iterateUntil([&] { return host().placed().size() < 3; }));
  ASSERT_EQ(host().placed().size(), 2u);
  EXPECT_TRUE(gui::iterateUntil([&] { return focused() == cellOf(1); }));
  EXPECT_EQ(focused(), cellOf(1));
  ASSERT_NO_FATAL_FAILURE(pressIn(board, "Delete"));
  ASSERT_TRUE(gui::iterateUntil([&] { return host().placed().size() < 2; }));
  ASSERT_NO_FATAL_FAILURE(pressIn(board, "Delete"));
  EXPECT_TRUE(gui::iterateUntil([&] {
    return host().placed().empty() && focused() && focused()->get_name() == "widgets-add";
  }));
  auto* add = focused();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(std::string(add->get_name()), "widgets-add");
  const auto remembered =
      PlacedWidgetsStore(state_->path() / "widgets.json", core::systemClock()).load();
  EXPECT_TRUE(remembered.empty());
}

// A drawing that hides private figures hides them from a screen reader too; the gallery's
// sample figures are read.
TEST_F(WidgetHostKeyboard, ARedactedDrawingReadsNoFigure) {
  const auto* widget = QuorvelWidgets::configuration("QuorvelSummary.TASKS");
  ASSERT_NE(widget, nullptr);
  const auto now = currentTime(core::systemClock());
  SummaryEntry entry;
  entry.date = now;
  entry.expiry = now + std::chrono::hours(1);
  entry.counts = {{"TASKS", 1234}};
  const ViewEnvironment environment{WidgetFamily::systemSmall, true, now};

  struct Case {
    bool redacted;
    std::string reads;
  };
  for (const auto& c : {Case{true, "•••"}, Case{false, "1234"}}) {
    SCOPED_TRACE(c.reads);
    RenderedWidget drawn(QuorvelWidgets::view(*widget, entry, environment),
                         WidgetFamily::systemSmall, c.redacted, nullptr);
    gui::ShownWindow window(GTK_WIDGET(drawn.widget().gobj()), 400, 400);
    gui::drainMainLoop();
    std::vector<std::string> names;
    for (const auto& element : gui::accessibleTree(GTK_WIDGET(drawn.widget().gobj()))) {
      names.push_back(element.name);
    }
    const auto reads = [&](const std::string& part) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return name.find(part) != std::string::npos;
      });
    };
    EXPECT_TRUE(reads(c.reads)) << ::testing::PrintToString(names);
    if (c.redacted) {
      EXPECT_FALSE(reads("1234")) << ::testing::PrintToString(names);
    }
  }
}

}  // namespace
}  // namespace quorvel::widgets::testing
