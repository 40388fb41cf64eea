// The keyboard the window tests type on: when pressKeys and typeKeys return, GTK has handled
// every key, wherever the keyboard was and whatever the keys did to their window.

#include "gui/gui_support.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "test_environment.h"

namespace quorvel::testing {
namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startGtk(); }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(hasDisplay());
    window_ = GTK_WINDOW(gtk_window_new());
    // Held past a destroy from a key, so that the test can still ask about it.
    g_object_ref(window_);
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    first_ = gtk_entry_new();
    second_ = gtk_entry_new();
    gtk_box_append(GTK_BOX(box), first_);
    gtk_box_append(GTK_BOX(box), second_);
    gtk_window_set_child(window_, box);
    // Every key release that reaches the window, whichever widget has the focus.
    auto* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-released",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint, guint, GdkModifierType,
                                    gpointer released) { ++*static_cast<int*>(released); }),
                     &released_);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);
    ASSERT_TRUE(focusWindow(window_));
    ASSERT_TRUE(gtk_widget_grab_focus(first_));
  }

  void TearDown() override {
    if (window_ == nullptr) return;
    gtk_window_destroy(window_);
    g_object_unref(window_);
    drainMainLoop();
  }

  GtkWidget* focus() const { return gtk_root_get_focus(GTK_ROOT(window_)); }
  std::string textOf(GtkWidget* entry) const { return gtk_editable_get_text(GTK_EDITABLE(entry)); }
  bool focusIn(GtkWidget* entry) const {
    return focus() == entry || (focus() != nullptr && gtk_widget_is_ancestor(focus(), entry));
  }

  GtkWindow* window_ = nullptr;
  GtkWidget* first_ = nullptr;
  GtkWidget* second_ = nullptr;
  int released_ = 0;
};

// Nothing after the call runs the main loop: what the keys do is there already.
TEST_F(KeyboardTest, KeysAreHandledWhenTheCallReturns) {
  typeKeys("Ab-1. z");
  EXPECT_EQ(textOf(first_), "Ab-1. z");

  released_ = 0;
  pressKeys("Tab");
  EXPECT_TRUE(focusIn(second_));
  EXPECT_EQ(released_, 1);

  pressKeys("<Shift>Tab");
  EXPECT_TRUE(focusIn(first_));
  // The Tab and then Shift, released in that order.
  EXPECT_EQ(released_, 3);

  pressKeys("<Control>a");
  pressKeys("BackSpace");
  EXPECT_EQ(textOf(first_), "");
}

// Keys that go to another application's window, or to a window they close, come back all the
// same.
TEST_F(KeyboardTest, KeysElsewhereOrClosingTheirWindowReturn) {
  focusAnotherApplication();
  ASSERT_TRUE(iterateUntil([&] { return !gtk_window_is_active(window_); }));
  typeKeys("abc");
  pressKeys("Return");
  EXPECT_EQ(textOf(first_), "");
  EXPECT_EQ(released_, 0);

  ASSERT_TRUE(focusWindow(window_));
  auto* shortcuts = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(shortcuts),
      gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>w"),
                       gtk_callback_action_new(
                           +[](GtkWidget* window, GVariant*, gpointer) -> gboolean {
                             gtk_window_destroy(GTK_WINDOW(window));
                             return TRUE;
                           },
                           nullptr, nullptr)));
  gtk_widget_add_controller(GTK_WIDGET(window_), shortcuts);
  pressKeys("<Control>w");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_)));
  pressKeys("a");
  g_object_unref(window_);
  window_ = nullptr;
}

}  // namespace
}  // namespace quorvel::testing
