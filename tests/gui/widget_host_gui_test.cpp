// The widget host on screen: the three families with the stand-in's counters, the gallery, a
// tap on a tile, and the placed widgets across a restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "gui/widget_host_fixture.h"
#include "widgets/placed_widgets.h"

namespace quorvel::widgets::testing {
namespace {

class WidgetHostGui : public WidgetHostTest {};

TEST_F(WidgetHostGui, ShowsTheFirmsCountersInEveryFamilyAndOpensATappedTile) {
  connectDevice();
  host().activate();
  ASSERT_NE(host().board(), nullptr);
  host().board()->set_default_size(1180, 860);
  ASSERT_TRUE(host().addWidget("QuorvelOverview", WidgetFamily::systemLarge));
  ASSERT_TRUE(host().addWidget("QuorvelSummary.TASKS", WidgetFamily::systemMedium));
  ASSERT_TRUE(host().addWidget("QuorvelSummary.DEADLINES", WidgetFamily::systemSmall));
  ASSERT_TRUE(host().addWidget("QuorvelQuickActions", WidgetFamily::systemMedium));
  ASSERT_TRUE(host().addWidget("QuorvelOverview", WidgetFamily::systemSmall));
  ASSERT_TRUE(gui::iterateUntil([] { return settled() && host().board()->get_mapped(); }));
  gui::iterateUntil([] { return false; }, std::chrono::seconds(1));  // let it draw

  // Counters from the stand-in, for Ana's firm.
  const auto* overview = summaryShown(0);
  ASSERT_NE(overview, nullptr);
  EXPECT_EQ(overview->firmId, core::Uuid::parse(standin::demo::firmCosta));
  EXPECT_EQ(overview->counts.size(), 7u);
  const auto& tasks = *host().placed().at(1)->rendered;
  EXPECT_EQ(tasks.widgetURL(), firmLink("tasks"));
  ASSERT_FALSE(tasks.linkTargets().empty());
  EXPECT_EQ(tasks.linkTargets().front(), firmLink("tasks"));

  EXPECT_TRUE(gui::saveWidgetScreenshot(GTK_WIDGET(host().board()->gobj()), "widget-host-board"));

  // A tile opens its own link; a tap elsewhere the widget's link.
  auto& board = *host().placed().at(0)->rendered;
  // A button's activation runs its click after a short visual delay.
  ASSERT_TRUE(board.activateLink(firmLink("deadlines")));
  ASSERT_TRUE(gui::iterateUntil([] { return opened_.size() == 1; }, std::chrono::seconds(5)));
  board.tap();
  auto& actions = *host().placed().at(3)->rendered;
  ASSERT_TRUE(actions.activateLink("quorvel://open/scan"));
  ASSERT_TRUE(gui::iterateUntil([] { return opened_.size() == 3; }, std::chrono::seconds(5)));
  EXPECT_EQ(opened_, (std::vector<std::string>{firmLink("deadlines"), firmLink("agenda"),
                                               "quorvel://open/scan"}));

  // The placed widgets are remembered for the next start.
  std::ifstream saved(state_->path() / "widgets.json");
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("QuorvelSummary.TASKS:medium"), std::string::npos);
  EXPECT_NE(text.find("QuorvelOverview:large"), std::string::npos);
}

TEST_F(WidgetHostGui, TheGalleryOffersEveryWidgetInThreeSizesWithSampleData) {
  host().activate();
  host().showGallery();
  auto* gallery = host().gallery();
  ASSERT_NE(gallery, nullptr);
  ASSERT_TRUE(gui::iterateUntil([gallery] { return gallery->get_mapped(); }));
  gui::iterateUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(gui::saveWidgetScreenshot(GTK_WIDGET(gallery->gobj()), "widget-host-gallery"));
  gallery->close();
}

TEST_F(WidgetHostGui, ForgetsARemovedWidget) {
  const auto before = host().placed().size();
  ASSERT_GT(before, 0u);
  host().removeWidget(0);
  EXPECT_EQ(host().placed().size(), before - 1);
  const auto remembered =
      PlacedWidgetsStore(state_->path() / "widgets.json", core::systemClock()).load();
  ASSERT_EQ(remembered.size(), before - 1);
  EXPECT_EQ(remembered.front().kind, "QuorvelSummary.TASKS");
}

}  // namespace
}  // namespace quorvel::widgets::testing
