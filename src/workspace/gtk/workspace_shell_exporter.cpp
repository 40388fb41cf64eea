#include "workspace/gtk/workspace_shell_view.h"

#include <gio/gio.h>
#include <giomm/application.h>
#include <giomm/themedicon.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>
#include <gtkmm/settings.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "store/widget_connection.h"
#include "workspace/downloads/downloads.h"
#include "workspace/gtk/brand_style.h"
#include "workspace/gtk/workspace_shell_view_parts.h"
#include "workspace/shell/shell_symbols.h"

// The file exporter: the desktop's save dialog for what the model offers to export.

namespace quorvel::workspace {

using namespace shell_view;

void WorkspaceShellView::refreshExporter() {
  const auto closeExporter = [this] {
    if (!exporter_) return;
    g_signal_handlers_disconnect_by_data(exporter_->chooser.get(), exporter_.get());
    retireChooser(exporter_->chooser.release());
    exporter_.reset();
  };
  if (!model_.showExport.get()) {
    closeExporter();
    return;
  }
  // One dialog at a time: a download that finishes meanwhile waits in the model for its turn.
  if (exporter_) return;
  exporter_ = std::make_unique<Exporter>();
  exporter_->view = this;
  exporter_->name = model_.exportName.get();
  exporter_->file = model_.exportFile.get();
  // The desktop's own button texts.
  exporter_->chooser.reset(gtk_file_chooser_native_new(
      "Guardar descarga", window_.gobj(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  auto* dialog = GTK_NATIVE_DIALOG(exporter_->chooser.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  // Not the folder the program happened to be started from.
  GFile* folder = g_file_new_for_path(userDownloadFolder().c_str());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder, nullptr);
  g_object_unref(folder);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), exporter_->name.c_str());
  // Saved as the type its extension names, described in the desktop's own words.
  if (const auto type = exportContentType(exporter_->name)) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_add_mime_type(filter, type->c_str());
    gchar* description = g_content_type_get_description(type->c_str());
    gtk_file_filter_set_name(filter, description);
    g_free(description);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
    g_object_unref(filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(&Exporter::responded), exporter_.get());
  gtk_native_dialog_show(dialog);
}

// GTK's file chooser destroyed while it still reads the folder it opens in (a dialog closed by
// a lock or a minimise just as it came up) puts up an error window of its own, "No se pudo
// mostrar el contenido de la carpeta", which stays on screen with no parent. Such a dialog is
// hidden at once, reads on unseen and is destroyed once it knows its folder; one that knows it
// already goes at once.
void WorkspaceShellView::retireChooser(GtkFileChooserNative* chooser) {
  constexpr gint64 longestRead = 30 * G_USEC_PER_SEC;
  std::unique_ptr<GtkFileChooserNative, ClosingChooser> retired(chooser);
  if (GFile* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))) {
    g_object_unref(folder);
    return;
  }
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
  retiredChoosers_.push_back(
      RetiredChooser{std::move(retired), g_get_monotonic_time() + longestRead});
  if (!chooserCheck_) chooserCheck_ = g_timeout_add(20, &destroyRetiredChoosers, this);
}

gboolean WorkspaceShellView::destroyRetiredChoosers(gpointer self) {
  auto* view = static_cast<WorkspaceShellView*>(self);
  const gint64 now = g_get_monotonic_time();
  std::erase_if(view->retiredChoosers_, [now](const RetiredChooser& retired) {
    GFile* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(retired.chooser.get()));
    if (folder) g_object_unref(folder);
    return folder != nullptr || now >= retired.deadline;
  });
  if (!view->retiredChoosers_.empty()) return G_SOURCE_CONTINUE;
  view->chooserCheck_ = 0;
  return G_SOURCE_REMOVE;
}

void WorkspaceShellView::endExport(int response) {
  if (!exporter_) return;
  std::optional<bool> written;
  if (response == GTK_RESPONSE_ACCEPT) {
    written = false;
    GFile* chosen = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(exporter_->chooser.get()));
    if (chosen && exporter_->file) {
      char* uri = g_file_get_uri(chosen);
      written = saveExportCopy(*exporter_->file, uri);
      g_free(uri);
    }
    if (chosen) g_object_unref(chosen);
  }
  // Released once its own signal has returned.
  g_signal_handlers_disconnect_by_data(exporter_->chooser.get(), exporter_.get());
  g_idle_add(
      [](gpointer chooser) {
        g_object_unref(chooser);
        return G_SOURCE_REMOVE;
      },
      exporter_->chooser.release());
  exporter_.reset();
  shell_.exportEnded(written);
}

}  // namespace quorvel::workspace
