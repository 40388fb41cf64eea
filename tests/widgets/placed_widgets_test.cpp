/*
 * Checks the placed-widgets store against a real file in a fresh temporary folder. A store saves
 * an ordered list of widget kinds and sizes, and a second store on the same path loads the
 * identical list back. A hand-written file then shows two things. If the list holds any non-text
 * item, load returns nothing. Otherwise an entry is kept only when its kind matches exactly and it
 * names a known size after a colon.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/clock.h"
#include "widgets/placed_widgets.h"

namespace quorvel::widgets {
namespace {

class PlacedWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array, and
    // the created path is read back from it.
    char pattern[] = "/tmp/quorvel-placed-widgets.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The file sits in a subfolder that does not exist yet, so the first save must create the
  // folder, and the first load must cope with a missing file.
  std::filesystem::path file() const { return folder_ / "quorvel" / "widgets.json"; }

  core::FakeClock clock_;
  std::filesystem::path folder_;
};

TEST_F(PlacedWidgets, AreRememberedInOrderAcrossARestart) {
  const std::vector<PlacedWidget> placed = {
      {"QuorvelOverview", WidgetFamily::systemLarge},
      {"QuorvelSummary.TASKS", WidgetFamily::systemMedium},
      {"QuorvelOverview", WidgetFamily::systemSmall},
      {"QuorvelQuickActions", WidgetFamily::systemSmall},
  };
  {
    // The inner scope ends this store before the second one is built, so the second can only learn
    // the list from the file.
    PlacedWidgetsStore store(file(), clock_);
    EXPECT_TRUE(store.load().empty());
    EXPECT_TRUE(store.save(placed));
  }
  PlacedWidgetsStore again(file(), clock_);
  EXPECT_EQ(again.load(), placed);
}

TEST_F(PlacedWidgets, SkipEntriesOfUnknownWidgetsOrSizes) {
  std::filesystem::create_directories(file().parent_path());
  // Lowercase news, the unknown size huge, a kind with no size, and the number 7 are mixed with
  // two valid entries.
  std::ofstream(file()) << R"({"Quorvel.desktopWidgets": ["QuorvelSummary.NEWS:large",
      "QuorvelSummary.news:large", "QuorvelOverview:huge", "QuorvelOverview", 7,
      "QuorvelQuickActions:medium"]})";
  PlacedWidgetsStore store(file(), clock_);
  // A list with a non-text item is not a list of texts: nothing comes back rather than a guess.
  EXPECT_TRUE(store.load().empty());
  std::ofstream(file()) << R"({"Quorvel.desktopWidgets": ["QuorvelSummary.NEWS:large",
      "QuorvelSummary.news:large", "QuorvelOverview:huge", "QuorvelOverview",
      "QuorvelQuickActions:medium"]})";
  PlacedWidgetsStore reread(file(), clock_);
  EXPECT_EQ(reread.load(),
            (std::vector<PlacedWidget>{{"QuorvelSummary.NEWS", WidgetFamily::systemLarge},
                                       {"QuorvelQuickActions", WidgetFamily::systemMedium}}));
}

}  // namespace
}  // namespace quorvel::widgets
