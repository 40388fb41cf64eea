/*
 * Opens the desktop's file chooser as a non-modal native dialog and reports the chosen local paths
 * through a one-shot callback. chooseFiles bundles the dialog and the callback into a heap
 * OpenChoice and passes its raw pointer to the "response" signal. onResponse takes that pointer
 * back, answers exactly once, and defers the dialog's final unref to an idle callback.
 */
#include "app/gtk/gtk_open_panel.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace quorvel::app {

namespace {

// Deleters that let unique_ptr release GObject references and GLib allocations.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};

// The panel and its answer, alive until the user ends the panel.
struct OpenChoice {
  std::unique_ptr<GtkFileChooserNative, ObjectUnref> panel;
  core::OnceCallback<std::optional<std::vector<std::string>>> done;
};

void onResponse(GtkNativeDialog* dialog, int response, gpointer data) {
  // Taking back ownership of the OpenChoice frees it on every return path below.
  std::unique_ptr<OpenChoice> choice(static_cast<OpenChoice*>(data));
  // Disconnecting first means no later emission can reach the OpenChoice that is freed here.
  g_signal_handlers_disconnect_by_data(dialog, data);
  // Released once its own signal has returned.
  g_idle_add(
      [](gpointer panel) {
        g_object_unref(panel);
        return G_SOURCE_REMOVE;
      },
      choice->panel.release());
  // Cancel, close and any other non-accept response all answer "no choice".
  if (response != GTK_RESPONSE_ACCEPT) {
    choice->done(std::nullopt);
    return;
  }
  std::vector<std::string> paths;
  std::unique_ptr<GListModel, ObjectUnref> files(
      gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
  // A null file list counts as zero files.
  const guint count = files ? g_list_model_get_n_items(files.get()) : 0;
  for (guint i = 0; i < count; ++i) {
    std::unique_ptr<GFile, ObjectUnref> file(G_FILE(g_list_model_get_item(files.get(), i)));
    // Only files with a local path can go to the page.
    std::unique_ptr<char, Free> path(file ? g_file_get_path(file.get()) : nullptr);
    if (path) paths.emplace_back(path.get());
  }
  // A selection in which no file has a local path is reported like a cancel.
  if (paths.empty()) {
    choice->done(std::nullopt);
    return;
  }
  choice->done(std::move(paths));
}

}  // namespace

void GtkOpenPanel::chooseFiles(bool allowsMultipleSelection,
                               core::OnceCallback<std::optional<std::vector<std::string>>> done) {
  auto choice = std::make_unique<OpenChoice>();
  // The desktop's own title and button texts.
  choice->panel.reset(gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  nullptr, nullptr));
  choice->done = std::move(done);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(choice->panel.get());
  // Not modal, so the window stays usable while the chooser is open.
  gtk_native_dialog_set_modal(dialog, FALSE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), allowsMultipleSelection);
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), choice.get());
  gtk_native_dialog_show(dialog);
  // Ownership now rests with the signal handler, which deletes the OpenChoice in onResponse.
  choice.release();
}

}  // namespace quorvel::app
