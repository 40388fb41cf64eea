// The scanner sheet's state while it reads and while the user reviews: what can be pressed, and
// the reading line, follow the model.

#include <gdkmm/contentprovider.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "services/scanner/gtk/document_scanner_view.h"
#include "services/scanner/scanner_fixtures.h"
#include "services/scanner/scanner_gui_support.h"
#include "test_environment.h"

namespace quorvel::services::scanner::review_state {
namespace {

// The shown label whose text is `text`, under `root`.
Gtk::Widget* labelShowing(Gtk::Widget& root, const std::string& text) {
  // Matches on the text alone and ignores visibility, so callers pass the result to drawn(). The
  // search is depth-first and returns the first match.
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_text().raw() == text) {
    return label;
  }
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = labelShowing(*child, text)) return found;
  }
  return nullptr;
}

// A missing widget counts as not drawn, so an absent reading line and a hidden one read the same.
bool drawn(Gtk::Widget* widget) {
  return widget && widget->is_drawable();
}

TEST(ScannerReviewStateGuiTest, ControlsFollowTheReadingAndTheReviewedText) {
  QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
  quorvel::testing::startGtk();
  // Baseline of GTK critical messages, compared at the end so that any critical message logged
  // during the test fails it.
  const int criticals = quorvel::testing::loggedCriticals();
  std::vector<std::optional<workspace::NativeScanResult>> completions;
  auto view = std::make_unique<DocumentScannerView>(
      NativeScanRequest{"0f6b2c1d-3e4a-4b5c-8d9e-a1b2c3d4e5f6", false},
      [&](std::optional<workspace::NativeScanResult> result) {
        completions.push_back(std::move(result));
      });
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(760, 900);
  window->set_child(*view);
  window->present();
  // Drawable state is only meaningful once the view is mapped.
  ASSERT_TRUE(quorvel::testing::iterateUntil([&] { return view->get_mapped(); }));
  auto named = [&](std::string_view name) { return quorvel::testing::findNamed(*view, name); };
  const std::string reading = "Leyendo las páginas en este dispositivo…";

  // Before anything is read: no reading line, no review.
  EXPECT_FALSE(drawn(labelShowing(*view, reading)));
  EXPECT_FALSE(drawn(named("document-scan-review")));
  EXPECT_TRUE(named("document-scan-import")->is_sensitive());
  EXPECT_TRUE(named("document-scan-paste")->is_sensitive());

  // The PNG goes on the view's own clipboard, which is where "paste now" reads from.
  const auto png = quorvel::testing::makeTextPng({"ESCRITO DE ALEGACIONES", "Juzgado de Vigo"});
  view->get_clipboard()->set_content(
      Gdk::ContentProvider::create("image/png", Glib::Bytes::create(png.data(), png.size())));
  quorvel::testing::click(named("document-scan-paste-now"));
  // Waits for either state, because the read might already be over by the first check. The next
  // line then asserts that it was caught while busy.
  ASSERT_TRUE(quorvel::testing::iterateUntil(
      [&] { return view->model().busy.get() || quorvel::testing::readFinished(view.get()); }));
  ASSERT_TRUE(view->model().busy.get());
  // While it reads: the reading line shows, and nothing else can be brought in.
  auto* readingLine = labelShowing(*view, reading);
  ASSERT_NE(readingLine, nullptr);
  // The reading line is visible through its parent, the container shown while reading.
  EXPECT_TRUE(readingLine->get_parent()->get_visible());
  EXPECT_FALSE(named("document-scan-import")->is_sensitive());
  EXPECT_FALSE(named("document-scan-paste")->is_sensitive());
  ASSERT_TRUE(
      quorvel::testing::iterateUntil([&] { return quorvel::testing::readFinished(view.get()); }));
  ASSERT_EQ(view->model().error.get(), "");
  ASSERT_TRUE(quorvel::testing::iterateUntil([&] { return drawn(named("document-scan-review")); }));
  EXPECT_FALSE(drawn(labelShowing(*view, reading)));
  EXPECT_TRUE(named("document-scan-import")->is_sensitive());
  EXPECT_TRUE(named("document-scan-paste")->is_sensitive());
  auto* confirm = named("document-scan-confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(confirm->is_sensitive());

  // A reviewed text over 120,000 characters cannot be used; back within, it can.
  auto* text = dynamic_cast<Gtk::TextView*>(named("document-scan-text"));
  ASSERT_NE(text, nullptr);
  // Short lines: a text view lays out one long word very slowly.
  std::string limit;
  while (limit.size() < 120000) limit += "123456789\n";
  // 12,000 lines of 10 characters make exactly 120,000. The extra "a" makes 120,001, so confirming
  // is disabled.
  text->get_buffer()->set_text(limit + "a");
  // Lets the buffer change reach the model and the confirm button's sensitivity before checking.
  quorvel::testing::drainMainLoop();
  EXPECT_FALSE(confirm->is_sensitive());
  text->get_buffer()->set_text(limit);
  quorvel::testing::drainMainLoop();
  EXPECT_TRUE(confirm->is_sensitive());
  text->get_buffer()->set_text("ESCRITO DE ALEGACIONES revisado");
  // The completion arrives during the click, with the text from the view rather than the text as
  // read.
  quorvel::testing::click(confirm);
  ASSERT_EQ(completions.size(), 1U);
  ASSERT_TRUE(completions[0]);
  EXPECT_EQ(completions[0]->text, "ESCRITO DE ALEGACIONES revisado");

  // The window lets go of the view before the view is destroyed. The loop is then drained so that
  // any critical message from teardown is counted.
  window->unset_child();
  view.reset();
  window.reset();
  quorvel::testing::drainMainLoop();
  EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals);
}

}  // namespace
}  // namespace quorvel::services::scanner::review_state
