/*
 * Drives the workspace protection panel in a real GTK window. A locked workspace must be hidden
 * and disabled behind a panel that takes every pointer pick. The panel's column must keep a
 * clamped, centred width. An unlock attempt must disable its button until the owner answers. The
 * shield must replace the panel with one that has no actions, and a successful unlock must remove
 * it. GTK starts once per suite; each test skips without a display, and snapshots are written only
 * when an artefacts folder is configured.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "gui/gui_support.h"
#include "test_environment.h"
#include "workspace/gtk/protected_workspace_view.h"
#include "workspace/gtk/width_clamp.h"
#include "workspace/window_fixture.h"

namespace quorvel::workspace {
namespace {

using testing::Answer;
using testing::WindowFixture;

// Deleter for unique_ptr holding GObject references, so every early return in saveSnapshot still
// drops them.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Render nodes are not GObjects and need their own unref call.
struct NodeUnref {
  void operator()(GskRenderNode* node) const { gsk_render_node_unref(node); }
};

using quorvel::testing::iterateUntil;

// Depth-first search by widget name, root first; returns the first match in child order, or
// nullptr when none matches.
Gtk::Widget* findNamed(Gtk::Widget& root, std::string_view name) {
  if (root.get_name().raw() == name) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

// The same depth-first walk as findNamed, matching by dynamic type instead of by name.
WidthClamp* findClamp(Gtk::Widget& root) {
  if (auto* clamp = dynamic_cast<WidthClamp*>(&root)) return clamp;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findClamp(*child)) return found;
  }
  return nullptr;
}

// Walks up the parent chain; a null widget, as when nothing was picked, gives false.
bool isInside(Gtk::Widget* widget, const Gtk::Widget& ancestor) {
  for (; widget; widget = widget->get_parent()) {
    if (widget == &ancestor) return true;
  }
  return false;
}

// Renders the window through its own renderer into a PNG named `name` in the folder given by
// QUORVEL_TEST_ARTIFACTS; with the variable unset or empty no file is written.
void saveSnapshot(Gtk::Window& window, const std::string& name) {
  const char* configured = std::getenv("QUORVEL_TEST_ARTIFACTS");
  if (!configured || !*configured) return;
  std::filesystem::create_directories(configured);
  const std::unique_ptr<GdkPaintable, Unref> paintable(
      gtk_widget_paintable_new(GTK_WIDGET(window.gobj())));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), snapshot, window.get_width(), window.get_height());
  const std::unique_ptr<GskRenderNode, NodeUnref> node(gtk_snapshot_free_to_node(snapshot));
  if (!node) return;
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
  const std::unique_ptr<GdkTexture, Unref> texture(
      gsk_renderer_render_texture(renderer, node.get(), nullptr));
  gdk_texture_save_to_png(texture.get(), (std::filesystem::path(configured) / name).c_str());
}

class ProtectionPanelGuiTest : public ::testing::Test {
 protected:
  // Starts GTK only when DISPLAY is set, and records in `opened` whether a default display exists,
  // so every test's SetUp can fail with a message instead of crashing later.
  static void SetUpTestSuite() {
    if (hasDisplay()) {
      quorvel::testing::startGtk();
      opened = gdk_display_get_default() != nullptr;
    }
  }
  static bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
  }
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(hasDisplay());
    ASSERT_TRUE(opened) << "the display could not be opened";
  }
  static inline bool opened = false;
};

TEST_F(ProtectionPanelGuiTest, ThePanelCoversTheWorkspaceWhileLockedOrShielded) {
  WindowFixture fx;
  auto& model = fx.open();
  // Counts calls of the view's callback; a failed unlock answer must leave it at zero.
  int forgets = 0;
  Gtk::Window window;
  window.set_default_size(900, 700);
  Gtk::Label workspace("Expediente 2025/118: datos reservados del cliente");
  {
    ProtectedWorkspaceView view(model, [&] { ++forgets; });
    view.setWorkspace(&workspace);
    window.set_child(view);
    window.present();
    ASSERT_TRUE(iterateUntil([&] { return workspace.get_mapped(); }));
    EXPECT_FALSE(view.panel());
    EXPECT_EQ(workspace.get_opacity(), 1);

    fx.lockCommand();
    ASSERT_TRUE(view.panel());
    EXPECT_EQ(view.panel()->get_name(), "workspace-protection");
    EXPECT_EQ(workspace.get_opacity(), 0);
    EXPECT_FALSE(workspace.get_sensitive());
    // Laid out with the panel before the pointer looks.
    ASSERT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(window.gobj())));
    // Wherever the pointer goes, it reaches the panel, never the workspace.
    for (const auto& [x, y] : {std::pair{450.0, 350.0}, std::pair{5.0, 5.0}}) {
      auto* picked = view.pick(x, y);
      EXPECT_TRUE(isInside(picked, *view.panel())) << x << "," << y;
      EXPECT_FALSE(isInside(picked, workspace)) << x << "," << y;
    }
    saveSnapshot(window, "protection-panel-locked.png");

    // However wide the window, the column stays 420 pt wide, centred in the space it has.
    auto* clamp = findClamp(*view.panel());
    ASSERT_TRUE(clamp);
    auto* column = clamp->get_first_child();
    ASSERT_TRUE(column);
    EXPECT_GT(clamp->get_width(), 420);
    EXPECT_EQ(column->get_width(), 420);
    double left = 0;
    double top = 0;
    ASSERT_TRUE(column->translate_coordinates(*clamp, 0, 0, left, top));
    // The column is centred: in a clamp 900 wide, for example, its left edge must sit at (900 -
    // 420) / 2 = 240, give or take one pixel.
    EXPECT_NEAR(left, (clamp->get_width() - 420) / 2.0, 1.0);

    auto* unlock = dynamic_cast<Gtk::Button*>(findNamed(*view.panel(), "workspace-unlock"));
    ASSERT_TRUE(unlock);
    unlock->activate();
    // The unlock request reaches the owner only once the fixture's executor runs its queued work,
    // so each loop turn drains it before checking the count.
    EXPECT_TRUE(iterateUntil([&] {
      fx.h.executor->runUntilIdle();
      return fx.owner.asked == 1;
    }));
    ASSERT_TRUE(model.unlocking.get());
    EXPECT_FALSE(unlock->get_sensitive());
    // The appearance changes while the check runs; waiting for a frame lets the dark snapshot show
    // the restyled panel.
    model.darkAppearance = true;
    EXPECT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(window.gobj())));
    saveSnapshot(window, "protection-panel-checking-dark.png");

    // A failed answer re-enables the unlock button and does not count as a forget.
    fx.answerOwner(Answer::fails);
    EXPECT_TRUE(unlock->get_sensitive());
    EXPECT_EQ(forgets, 0);

    // The shield is a new panel without actions.
    model.sceneBecameInactive();
    ASSERT_TRUE(view.panel());
    EXPECT_TRUE(view.panel()->panel().shielded());
    EXPECT_FALSE(findNamed(*view.panel(), "workspace-unlock"));
    EXPECT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(window.gobj())));
    saveSnapshot(window, "protection-panel-shielded.png");

    // The scene must be active again before the unlock press; a yes answer then removes the panel
    // and restores the workspace's opacity and sensitivity.
    model.sceneBecameActive();
    fx.pressUnlock();
    fx.answerOwner(Answer::yes);
    EXPECT_FALSE(view.panel());
    EXPECT_EQ(workspace.get_opacity(), 1);
    EXPECT_TRUE(workspace.get_sensitive());
    fx.advance(std::chrono::milliseconds(240));
    window.unset_child();
  }
  window.destroy();
  // Runs the work queued by the destroy before the test ends.
  quorvel::testing::drainMainLoop();
}

}  // namespace
}  // namespace quorvel::workspace
