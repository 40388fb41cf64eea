// The widget host on screen: the three families with the stand-in's counters, the gallery, a
// tap on a tile, and the placed widgets across a restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

  // Disconnected: every widget falls back to its presentation without data.
  connectionStore().remove();
  host().reloadAllTimelines();
  ASSERT_TRUE(gui::iterateUntil(settled));
  gui::iterateUntil([] { return false; }, std::chrono::seconds(1));
  ASSERT_NE(summaryShown(1), nullptr);
  EXPECT_TRUE(summaryShown(1)->counts.empty());
  EXPECT_TRUE(gui::saveWidgetScreenshot(GTK_WIDGET(host().board()->gobj()),
                                        "widget-host-board-disconnected"));

  // The placed widgets are remembered for the next start.
  std::ifstream saved(state_->path() / "widgets.json");
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("QuorvelSummary.TASKS:medium"), std::string::npos);
  EXPECT_NE(text.find("QuorvelOverview:large"), std::string::npos);
}

// The desktop hands quorvel: links to the application; here a stand-in handler writes down what
// it was given (the test's own data folder, set by the build, holds its desktop entry): the link,
// and the startup id that lets the application's window come forward for the tap.
TEST_F(WidgetHostGui, ATappedTileReachesTheDesktopsHandlerForQuorvelLinks) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  const std::filesystem::path applications = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(applications);
  const auto received = state_->path() / "received-links";
  const auto handler = state_->path() / "handler.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"$DESKTOP_STARTUP_ID\" >> '"
                         << received.string() << "'\n";
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::ofstream(applications / "quorvel-link-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/quorvel;\nNoDisplay=true\nStartupNotify=true\n";
  std::ofstream(applications / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/quorvel=quorvel-link-recorder.desktop\n";

  ASSERT_FALSE(host().placed().empty());
  throughDesktop_ = true;
  host().placed().front()->rendered->tap();
  throughDesktop_ = false;
  std::string text;
  ASSERT_TRUE(gui::iterateUntil(
      [&] {
        std::ifstream in(received);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return text.find('\n') != text.rfind('\n');
      },
      std::chrono::seconds(10)));
  const auto link = host().placed().front()->rendered->widgetURL();
  ASSERT_EQ(text.substr(0, link.size() + 1), link + "\n");
  // Not empty: the tap's launch context gave one.
  EXPECT_GT(text.size(), link.size() + 2) << text;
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
