// The scanner sheet on its own, in a window under Xvfb: a photo pasted from the clipboard and
// a file chosen in the file chooser are read on the device, reviewed and handed back.

#include <gdkmm/contentprovider.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <optional>

#include "gui/gui_support.h"
#include "services/scanner/gtk/document_scanner_view.h"
#include "services/scanner/scanner_fixtures.h"

namespace quorvel::services::scanner {
namespace {

using quorvel::testing::iterateUntil;

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct NodeUnref {
  void operator()(GskRenderNode* node) const { gsk_render_node_unref(node); }
};

Gtk::Widget* findNamed(Gtk::Widget& root, std::string_view name) {
  if (root.get_name().raw() == name) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

// The texts of every label under `root`, in tree order.
std::string labelsUnder(Gtk::Widget& root) {
  std::string texts;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) texts += label->get_text() + "\n";
  if (auto* expander = dynamic_cast<Gtk::Expander*>(&root)) texts += expander->get_label() + "\n";
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    texts += labelsUnder(*child);
  }
  return texts;
}

bool shown(Gtk::Widget* widget) {
  return widget && widget->is_drawable();
}

void saveSnapshot(Gtk::Window& window, const std::string& name) {
  const auto folder = quorvel::testing::artifactsFolder();
  std::filesystem::create_directories(folder);
  const std::unique_ptr<GdkPaintable, Unref> paintable(
      gtk_widget_paintable_new(GTK_WIDGET(window.gobj())));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), snapshot, window.get_width(), window.get_height());
  const std::unique_ptr<GskRenderNode, NodeUnref> node(gtk_snapshot_free_to_node(snapshot));
  ASSERT_TRUE(node);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
  const std::unique_ptr<GdkTexture, Unref> texture(
      gsk_renderer_render_texture(renderer, node.get(), nullptr));
  EXPECT_TRUE(gdk_texture_save_to_png(texture.get(), (folder / (name + ".png")).c_str()));
}

void click(Gtk::Widget* widget) {
  ASSERT_TRUE(widget);
  g_signal_emit_by_name(widget->gobj(), "clicked");
}

class ScannerSheetGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorvel::testing::hasDisplay()) GTEST_SKIP() << "needs an X display";
    quorvel::testing::startGtk();
  }

  void open(bool identity) {
    view = std::make_unique<DocumentScannerView>(
        NativeScanRequest{"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", identity},
        [this](std::optional<workspace::NativeScanResult> result) {
          completions.push_back(std::move(result));
        });
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(760, 900);
    window->set_child(*view);
    window->present();
    ASSERT_TRUE(iterateUntil([this] { return view->get_mapped(); }));
  }

  void TearDown() override {
    if (window) window->unset_child();
    view.reset();
    window.reset();
  }

  Gtk::Widget* named(std::string_view name) { return findNamed(*view, name); }
  bool readFinished() {
    return !view->model().busy.get() &&
           (view->model().result.get() || !view->model().error.get().empty());
  }

  std::unique_ptr<DocumentScannerView> view;
  std::unique_ptr<Gtk::Window> window;
  std::vector<std::optional<workspace::NativeScanResult>> completions;
};

TEST_F(ScannerSheetGuiTest, APastedPhotoIsReadReviewedAndHandedBack) {
  open(/*identity=*/true);
  const auto labels = labelsUnder(*view);
  EXPECT_NE(labels.find("Escanear identificación"), std::string::npos);
  EXPECT_NE(labels.find("DNI o NIE, sin copiar a mano"), std::string::npos);
  EXPECT_NE(labels.find("PDF, JPG, PNG o HEIC · hasta 15 MB y 20 páginas."), std::string::npos);
  EXPECT_FALSE(shown(named("document-scan-review")));

  const auto png =
      quorvel::testing::makeTextPng({"DOCUMENTO NACIONAL DE IDENTIDAD", "DNI 12345678Z"});
  view->get_clipboard()->set_content(
      Gdk::ContentProvider::create("image/png", Glib::Bytes::create(png.data(), png.size())));
  click(named("document-scan-paste-now"));
  ASSERT_TRUE(iterateUntil([this] { return readFinished(); }));
  ASSERT_EQ(view->model().error.get(), "");
  iterateUntil([this] { return shown(named("document-scan-review")); });
  EXPECT_TRUE(named("document-scan-confirm")->is_sensitive());

  const auto reviewLabels = labelsUnder(*named("document-scan-review"));
  EXPECT_NE(reviewLabels.find("1 página"), std::string::npos) << reviewLabels;
  // The capture is a JPEG already: handed on as it is, not converted again.
  EXPECT_NE(reviewLabels.find("Documento original"), std::string::npos);
  EXPECT_NE(reviewLabels.find("DNI/NIE detectado: 12345678Z"), std::string::npos) << reviewLabels;
  // Let the preview land before the picture is taken.
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  saveSnapshot(*window, "scanner-sheet-pasted-identity");

  // An edit that breaks the number changes the line at once.
  auto* text = dynamic_cast<Gtk::TextView*>(named("document-scan-text"));
  ASSERT_TRUE(text);
  text->get_buffer()->set_text("DNI 12345678A revisado");
  EXPECT_NE(labelsUnder(*named("document-scan-review"))
                .find("No se ha reconocido un DNI/NIE válido. Puedes corregir el texto o volver "
                      "a capturarlo."),
            std::string::npos);
  click(named("document-scan-confirm"));
  ASSERT_EQ(completions.size(), 1u);
  ASSERT_TRUE(completions[0]);
  EXPECT_EQ(completions[0]->text, "DNI 12345678A revisado");
  EXPECT_EQ(completions[0]->fileName, "Captura de documento.jpg");
  EXPECT_EQ(completions[0]->mimeType, "image/jpeg");
  EXPECT_FALSE(completions[0]->convertedImage);
}

TEST_F(ScannerSheetGuiTest, AClipboardWithoutADocumentSaysSo) {
  open(false);
  view->get_clipboard()->set_text("solo texto");
  click(named("document-scan-paste-now"));
  ASSERT_TRUE(iterateUntil([this] { return readFinished(); }));
  EXPECT_TRUE(shown(named("document-scan-error")));
  EXPECT_NE(labelsUnder(*named("document-scan-error"))
                .find("No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo."),
            std::string::npos);
  click(named("document-scan-cancel"));
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], std::nullopt);
}

TEST_F(ScannerSheetGuiTest, AFileChosenInTheChooserIsRead) {
  open(false);
  quorvel::testing::ScratchFolder folder;
  const auto pdf = folder.write(
      "acta.pdf", quorvel::testing::makePdf({{{"ACTA DE LA JUNTA GENERAL DE ACCIONISTAS"}},
                                             {{"Segunda página del acta de la junta"}}}));
  click(named("document-scan-import"));
  // Without a desktop portal the chooser is GTK's own dialog, a window of this process.
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(iterateUntil(
      [&] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
          auto* candidate = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
          g_object_unref(candidate);
          if (GTK_IS_FILE_CHOOSER(candidate) && gtk_widget_get_visible(candidate))
            dialog = candidate;
        }
        return dialog != nullptr;
      },
      std::chrono::seconds(20)));
  std::unique_ptr<GFile, Unref> file(g_file_new_for_path(pdf.c_str()));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(dialog), file.get(), nullptr));
  // The dialog takes "Abrir" only once its folder has loaded and the file is selected.
  ASSERT_TRUE(iterateUntil(
      [&] {
        if (readFinished() || view->model().busy.get()) return true;
        if (gtk_widget_get_visible(dialog))
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        iterateUntil([] { return false; }, std::chrono::seconds(1));
        return false;
      },
      std::chrono::seconds(30)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  ASSERT_TRUE(iterateUntil([this] { return readFinished(); }));
  ASSERT_EQ(view->model().error.get(), "");
  iterateUntil([this] { return shown(named("document-scan-review")); });
  const auto labels = labelsUnder(*named("document-scan-review"));
  EXPECT_NE(labels.find("2 páginas"), std::string::npos) << labels;
  EXPECT_NE(labels.find("Documento original"), std::string::npos);
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  saveSnapshot(*window, "scanner-sheet-imported-pdf");
  click(named("document-scan-confirm"));
  ASSERT_EQ(completions.size(), 1u);
  ASSERT_TRUE(completions[0]);
  EXPECT_EQ(completions[0]->fileName, "acta.pdf");
  EXPECT_EQ(completions[0]->mimeType, "application/pdf");
  EXPECT_EQ(completions[0]->pages, 2);
  EXPECT_EQ(completions[0]->text.rfind("[Página 1]\nACTA DE LA JUNTA GENERAL DE ACCIONISTAS", 0),
            0u);
}

}  // namespace
}  // namespace quorvel::services::scanner
