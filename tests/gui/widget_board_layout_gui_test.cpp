// The board of the widget host: each placed widget keeps its family's size beside larger ones,
// and a removed widget leaves the board, which says it is empty once the last one has gone.

#include <gtest/gtest.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>

#include <chrono>
#include <string>

#include "gui/widget_host_fixture.h"

namespace quorvel::widgets::testing::board_layout {
namespace {

// Depth-first search that returns the first FlowBox at or under root, root itself checked first,
// or nullptr if there is none.
Gtk::FlowBox* boardFlow(Gtk::Widget& root) {
  if (auto* flow = dynamic_cast<Gtk::FlowBox*>(&root)) return flow;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = boardFlow(*child)) return found;
  }
  return nullptr;
}

// Depth-first search for the first Label whose text matches exactly, byte for byte; nullptr if no
// label shows it.
Gtk::Widget* labelShowing(Gtk::Widget& root, const std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_text().raw() == text) {
    return label;
  }
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = labelShowing(*child, text)) return found;
  }
  return nullptr;
}

// Counts only the flow box's direct children, which are the board's cells; each slot sits one
// level down, inside a cell.
int cellCount(Gtk::FlowBox& flow) {
  int count = 0;
  for (auto* child = flow.get_first_child(); child; child = child->get_next_sibling()) ++count;
  return count;
}

class WidgetBoardLayout : public WidgetHostTest {};

TEST_F(WidgetBoardLayout, PlacedWidgetsKeepTheirSizeAndARemovedOneLeavesTheBoard) {
  host().activate();
  ASSERT_NE(host().board(), nullptr);
  auto& board = *host().board();
  while (!host().placed().empty()) host().removeWidget(0);
  ASSERT_TRUE(gui::iterateUntil([&] { return board.get_mapped(); }));
  auto* flow = boardFlow(board);
  ASSERT_NE(flow, nullptr);
  const std::string empty = "Añade widgets desde la galería para ver tu despacho de un vistazo.";
  auto* emptyLabel = labelShowing(board, empty);
  ASSERT_NE(emptyLabel, nullptr);
  EXPECT_TRUE(emptyLabel->get_visible());

  // A small one beside a large one, then a medium one.
  ASSERT_TRUE(host().addWidget("QuorvelSummary.TASKS", WidgetFamily::systemSmall));
  ASSERT_TRUE(host().addWidget("QuorvelSummary.DOCUMENTS", WidgetFamily::systemLarge));
  ASSERT_TRUE(host().addWidget("QuorvelQuickActions", WidgetFamily::systemMedium));
  // Sizes are read only once every placed widget has rendered and its slot is mapped, so they are
  // allocated sizes rather than zeros.
  ASSERT_TRUE(gui::iterateUntil([&] {
    for (const auto& item : host().placed())
      if (!item->rendered || !item->slot->get_mapped()) return false;
    return true;
  }));
  ASSERT_TRUE(gui::waitForFrame(GTK_WIDGET(host().board()->gobj())));
  EXPECT_FALSE(emptyLabel->get_visible());
  EXPECT_EQ(cellCount(*flow), 3);
  struct Size {
    int width;
    int height;
  };
  // Expected sizes in placement order: small is 170 by 170, large 364 by 382, and medium takes
  // large's width with small's height.
  const Size sizes[] = {{170, 170}, {364, 382}, {364, 170}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto& slot = *host().placed().at(i)->slot;
    EXPECT_EQ(slot.get_width(), sizes[i].width);
    EXPECT_EQ(slot.get_height(), sizes[i].height);
  }
  // Side by side in their order, tops aligned.
  double smallX = 0, smallY = 0, largeX = 0, largeY = 0;
  ASSERT_TRUE(host().placed().at(0)->slot->translate_coordinates(*flow, 0, 0, smallX, smallY));
  ASSERT_TRUE(host().placed().at(1)->slot->translate_coordinates(*flow, 0, 0, largeX, largeY));
  EXPECT_EQ(smallY, largeY);
  // Equal tops, with the large one starting at least 170 (the small width) to the right, mean both
  // sit on one row, small first, without overlap.
  EXPECT_GE(largeX, smallX + 170);

  // The large one goes: its cell leaves the board, the others stay in order.
  const auto* small = host().placed().at(0).get();
  const auto* medium = host().placed().at(2).get();
  host().removeWidget(1);
  // The main loop is run dry so the removal's pending work finishes before cells are counted.
  gui::drainMainLoop();
  ASSERT_EQ(host().placed().size(), 2U);
  EXPECT_EQ(host().placed().at(0).get(), small);
  EXPECT_EQ(host().placed().at(1).get(), medium);
  EXPECT_EQ(cellCount(*flow), 2);
  for (const auto& item : host().placed()) {
    auto* cell = item->slot->get_parent();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->get_parent(), flow);
  }
  EXPECT_FALSE(emptyLabel->get_visible());

  while (!host().placed().empty()) host().removeWidget(0);
  gui::drainMainLoop();
  EXPECT_EQ(cellCount(*flow), 0);
  EXPECT_TRUE(emptyLabel->get_visible());
}

}  // namespace
}  // namespace quorvel::widgets::testing::board_layout
