#pragma once

// What the scanner's window tests share: finding the sheet's parts by name, reading its labels,
// pressing its buttons, picking a file in GTK's chooser and keeping pictures of a window.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/gui_support.h"
#include "services/scanner/gtk/document_scanner_view.h"

namespace quorvel::testing {

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct NodeUnref {
  void operator()(GskRenderNode* node) const { gsk_render_node_unref(node); }
};

inline Gtk::Widget* findNamed(Gtk::Widget& root, std::string_view name) {
  if (root.get_name().raw() == name) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

// The texts of every label under `root`, in tree order.
inline std::string labelsUnder(Gtk::Widget& root) {
  std::string texts;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) texts += label->get_text() + "\n";
  if (auto* expander = dynamic_cast<Gtk::Expander*>(&root)) texts += expander->get_label() + "\n";
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    texts += labelsUnder(*child);
  }
  return texts;
}

// How many pictures there are under `root` (a preview shows one a page once it has drawn it).
inline int picturesUnder(Gtk::Widget& root) {
  int count = GTK_IS_PICTURE(root.gobj()) ? 1 : 0;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    count += picturesUnder(*child);
  }
  return count;
}

inline void click(Gtk::Widget* widget) {
  ASSERT_TRUE(widget);
  g_signal_emit_by_name(widget->gobj(), "clicked");
}

// Whether the sheet has read what it was given: it is no longer busy and holds a result or an
// error.
inline bool readFinished(services::scanner::DocumentScannerView* view) {
  return view && !view->model().busy.get() &&
         (view->model().result.get() || !view->model().error.get().empty());
}

// Saves what `window` draws as "<name>.png" among the artefacts. A window between two frames can
// give no picture: then nothing is saved and the answer is false.
inline bool saveSnapshot(Gtk::Window& window, const std::string& name) {
  const auto folder = artifactsFolder();
  const std::unique_ptr<GdkPaintable, Unref> paintable(
      gtk_widget_paintable_new(GTK_WIDGET(window.gobj())));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), snapshot, window.get_width(), window.get_height());
  const std::unique_ptr<GskRenderNode, NodeUnref> node(gtk_snapshot_free_to_node(snapshot));
  if (!node) return false;
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
  const std::unique_ptr<GdkTexture, Unref> texture(
      gsk_renderer_render_texture(renderer, node.get(), nullptr));
  EXPECT_TRUE(gdk_texture_save_to_png(texture.get(), (folder / (name + ".png")).c_str()));
  return true;
}

// Picks `file` in the file chooser the sheet opened and accepts it until `taken` holds. Without a
// desktop portal the chooser is GTK's own dialog, a window of this process; it takes "Abrir" only
// once its folder has loaded and the file is selected, so the answer is given once the file is
// selected, and again on each of its frames while it stays.
inline void chooseFile(const std::filesystem::path& file, const std::function<bool()>& taken,
                       std::chrono::seconds limit) {
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(iterateUntil(
      [&] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
          auto* candidate = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
          g_object_unref(candidate);
          if (GTK_IS_FILE_CHOOSER(candidate) && gtk_widget_get_visible(candidate))
            chooser = candidate;
        }
        return chooser != nullptr;
      },
      std::chrono::seconds(20)));
  std::unique_ptr<GFile, Unref> chosen(g_file_new_for_path(file.c_str()));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), chosen.get(), nullptr));
  // Kept while it is used here, should the sheet drop it with the answer.
  const std::unique_ptr<GtkWidget, Unref> held(GTK_WIDGET(g_object_ref(chooser)));
  const auto selected = [&] {
    const std::unique_ptr<GFile, Unref> shown(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)));
    return shown && g_file_equal(shown.get(), chosen.get());
  };
  ASSERT_TRUE(iterateUntil(
      [&] {
        if (taken()) return true;
        if (gtk_widget_get_visible(chooser) && selected()) {
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        }
        if (gtk_widget_get_mapped(chooser)) quorvel::testing::waitForFrame(chooser);
        return false;
      },
      limit));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace quorvel::testing
