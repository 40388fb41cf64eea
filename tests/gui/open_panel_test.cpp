// The desktop's file panel that a page's file input opens. Without a portal GTK shows its own
// file chooser dialog, which the test drives as a user would.

#include "app/gtk/gtk_open_panel.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <optional>

#include "gui/gui_support.h"
#include "test_environment.h"

namespace quorvel::app {
namespace {

using testing::iterateUntil;
using Files = std::optional<std::vector<std::string>>;

// Deleter that lets unique_ptr drop the GObject references taken below on every return path,
// including the early return inside the loop.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Walks GTK's list of top-level windows and returns the first visible file chooser, or nullptr
// when none shows. The pointer is returned after this function's own reference is released, so it
// stays usable only while GTK keeps the window.
GtkWindow* shownFileChooser() {
  // The model from gtk_window_get_toplevels is not owned by the caller, so a reference is taken
  // here for ObjectUnref to balance.
  std::unique_ptr<GListModel, ObjectUnref> toplevels(
      G_LIST_MODEL(g_object_ref(gtk_window_get_toplevels())));
  for (guint i = 0; i < g_list_model_get_n_items(toplevels.get()); ++i) {
    std::unique_ptr<GObject, ObjectUnref> window(
        G_OBJECT(g_list_model_get_item(toplevels.get(), i)));
    // Hidden choosers are skipped, so after a response the function turns nullptr once the dialog
    // hides.
    if (GTK_IS_FILE_CHOOSER(window.get()) && gtk_widget_get_visible(GTK_WIDGET(window.get()))) {
      return GTK_WINDOW(window.get());
    }
  }
  return nullptr;
}

class OpenPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::startGtk(); }
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    // Criticals already logged are recorded so TearDown blames this test only for new ones.
    criticalsBefore_ = testing::loggedCriticals();
  }
  void TearDown() override {
    // Pending main-loop work runs before the count, so criticals it logs still fail this test.
    testing::drainMainLoop();
    EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_) << "GLib logged a critical message";
  }

  // Opens the panel and waits for its dialog.
  GtkWindow* open(bool multiple) {
    // A fresh slot per open: an empty outer optional means no answer yet, and an inner nullopt
    // means a cancelled panel.
    answer_ = std::make_shared<std::optional<Files>>();
    auto answer = answer_;
    panel_.chooseFiles(multiple,
                       workspace::OnceCallback<Files>(
                           [answer](Files files) { *answer = std::move(files); }, std::nullopt));
    GtkWindow* dialog = nullptr;
    // The assignment inside the predicate keeps the dialog found by the final check.
    iterateUntil([&] { return (dialog = shownFileChooser()) != nullptr; });
    return dialog;
  }

  GtkOpenPanel panel_;
  std::shared_ptr<std::optional<Files>> answer_;
  int criticalsBefore_ = 0;
};

TEST_F(OpenPanelTest, StandsOnItsOwnAndHandsOverTheChosenFiles) {
  testing::TempDir folder;
  const auto file = folder.path() / "escrito.pdf";
  std::ofstream(file) << "%PDF-1.4\n";

  // The same panel is opened twice, so it must serve again after handing over files.
  for (const bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "several" : "one");
    GtkWindow* dialog = open(multiple);
    ASSERT_NE(dialog, nullptr);
    // Not attached to the window and not blocking it.
    EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);
    EXPECT_FALSE(gtk_window_get_modal(dialog));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_EQ(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)), multiple);

    std::unique_ptr<GFile, ObjectUnref> chosen(g_file_new_for_path(file.c_str()));
    ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(dialog), chosen.get(), nullptr));
    // Accepting is held back until the chooser reports exactly one selected file, not assumed
    // right after set_file.
    ASSERT_TRUE(iterateUntil([&] {
      std::unique_ptr<GListModel, ObjectUnref> files(
          gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
      return files && g_list_model_get_n_items(files.get()) == 1;
    }));
    EXPECT_FALSE(answer_->has_value());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(iterateUntil([&] { return answer_->has_value(); }));
    // Unwraps the shared_ptr, then the outer optional, leaving the list the callback received.
    EXPECT_EQ(**answer_, Files(std::vector<std::string>{file.string()}));
    // The dialog must hide, or the next open() would find this one again.
    EXPECT_TRUE(iterateUntil([] { return shownFileChooser() == nullptr; }));
  }
}

TEST_F(OpenPanelTest, ACancelledPanelHandsOverNothing) {
  GtkWindow* dialog = open(false);
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(iterateUntil([&] { return answer_->has_value(); }));
  // A cancel still answers, but with nullopt rather than a list.
  EXPECT_EQ(**answer_, std::nullopt);
}

}  // namespace
}  // namespace quorvel::app
