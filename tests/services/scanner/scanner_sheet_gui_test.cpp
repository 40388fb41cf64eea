// The scanner sheet on its own, in a window under Xvfb: a photo pasted from the clipboard and
// a file chosen in the file chooser are read on the device, reviewed and handed back.

#include <gdkmm/contentprovider.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <functional>
#include <optional>

#include "gui/accessible_tree.h"
#include "gui/gui_support.h"
#include "services/scanner/gtk/document_scanner_view.h"
#include "services/scanner/scanner_fixtures.h"
#include "services/scanner/scanner_gui_support.h"
#include "test_environment.h"

namespace quorvel::services::scanner {
namespace {

using namespace quorvel::testing;

// A missing widget counts as not shown.
bool shown(Gtk::Widget* widget) {
  return widget && widget->is_drawable();
}

class ScannerSheetGuiTest : public ::testing::Test {
 protected:
  // If no display is present, the test is skipped and its body never runs. TearDown still runs,
  // which is why it checks window before using it.
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    quorvel::testing::startGtk();
    criticalsBefore_ = quorvel::testing::loggedCriticals();
  }

  // Builds the sheet in identity or document mode inside a 760×900 window. It returns only once
  // the view is mapped, so later visibility checks are meaningful.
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

  // Unsets the child before destroying the view. It then fails the test if any GTK critical
  // message was logged since SetUp.
  void TearDown() override {
    if (window) window->unset_child();
    view.reset();
    window.reset();
    EXPECT_EQ(quorvel::testing::loggedCriticals(), criticalsBefore_);
  }

  // Finds a widget by its name anywhere under the view.
  Gtk::Widget* named(std::string_view name) { return findNamed(*view, name); }
  bool readFinished() { return quorvel::testing::readFinished(view.get()); }

  std::unique_ptr<DocumentScannerView> view;
  std::unique_ptr<Gtk::Window> window;
  std::vector<std::optional<workspace::NativeScanResult>> completions;
  int criticalsBefore_ = 0;
};

// Identity mode: a pasted image with a DNI line is read, reviewed and confirmed. The review then
// shows one page, the original document and the detected number.
TEST_F(ScannerSheetGuiTest, APastedPhotoIsReadReviewedAndHandedBack) {
  open(/*identity=*/true);
  const auto labels = labelsUnder(*view);
  EXPECT_NE(labels.find("Escanear identificación"), std::string::npos);
  EXPECT_NE(labels.find("DNI o NIE, sin copiar a mano"), std::string::npos);
  // The accepted formats and limits are shown before anything is read.
  EXPECT_NE(labels.find("PDF, JPG, PNG o HEIC · hasta 15 MB y 20 páginas."), std::string::npos);
  EXPECT_FALSE(shown(named("document-scan-review")));

  const auto png =
      quorvel::testing::makeTextPng({"DOCUMENTO NACIONAL DE IDENTIDAD", "DNI 12345678Z"});
  view->get_clipboard()->set_content(
      Gdk::ContentProvider::create("image/png", Glib::Bytes::create(png.data(), png.size())));
  click(named("document-scan-paste-now"));
  ASSERT_TRUE(iterateUntil([this] { return readFinished(); }));
  ASSERT_EQ(view->model().error.get(), "");
  // Not asserted. The checks that follow fail if the review never appears.
  iterateUntil([this] { return shown(named("document-scan-review")); });
  EXPECT_TRUE(named("document-scan-confirm")->is_sensitive());
  // Checked once the review is on screen, so that its controls are included.
  const auto faults = accessibilityFaults(GTK_WIDGET(view->gobj()));
  EXPECT_TRUE(faults.empty()) << describe(faults);

  const auto reviewLabels = labelsUnder(*named("document-scan-review"));
  EXPECT_NE(reviewLabels.find("1 página"), std::string::npos) << reviewLabels;
  // The capture is a JPEG already: handed on as it is, not converted again.
  EXPECT_NE(reviewLabels.find("Documento original"), std::string::npos);
  EXPECT_NE(reviewLabels.find("DNI/NIE detectado: 12345678Z"), std::string::npos) << reviewLabels;
  // Let the preview land before the picture is taken.
  EXPECT_TRUE(iterateUntil([&] { return picturesUnder(*named("document-scan-preview")) == 1; }));
  // Waits for a rendered frame so that the snapshot shows the preview.
  EXPECT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(window->gobj())));
  EXPECT_TRUE(saveSnapshot(*window, "scanner-sheet-pasted-identity"));

  // An edit that breaks the number changes the line at once.
  auto* text = dynamic_cast<Gtk::TextView*>(named("document-scan-text"));
  ASSERT_TRUE(text);
  // The label is checked right after set_text without pumping, so the identity line follows buffer
  // changes synchronously.
  text->get_buffer()->set_text("DNI 12345678A revisado");
  EXPECT_NE(labelsUnder(*named("document-scan-review"))
                .find("No se ha reconocido un DNI/NIE válido. Puedes corregir el texto o volver "
                      "a capturarlo."),
            std::string::npos);
  click(named("document-scan-confirm"));
  ASSERT_EQ(completions.size(), 1u);
  ASSERT_TRUE(completions[0]);
  EXPECT_EQ(completions[0]->text, "DNI 12345678A revisado");
  // Although a PNG was pasted, the result goes back as a JPEG with a capture file name, and
  // convertedImage is false.
  EXPECT_EQ(completions[0]->fileName, "Captura de documento.jpg");
  EXPECT_EQ(completions[0]->mimeType, "image/jpeg");
  EXPECT_FALSE(completions[0]->convertedImage);
}

TEST_F(ScannerSheetGuiTest, AClipboardWithoutADocumentSaysSo) {
  // Document mode. A clipboard with only text shows the error line, and cancelling completes with
  // nullopt.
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

// A screen reader reads every control by its name, hears the error line when it shows, and the
// keyboard stays where the reading started while the sheet reads, the other way in disabled.
TEST_F(ScannerSheetGuiTest, AScreenReaderHearsTheErrorAndTheFocusWaitsWhileReading) {
  open(false);
  // The baseline accessibility check runs before anything is read.
  const auto before = accessibilityFaults(GTK_WIDGET(view->gobj()));
  EXPECT_TRUE(before.empty()) << describe(before);
  auto* import = named("document-scan-import");
  ASSERT_NE(import, nullptr);
  EXPECT_EQ(accessibleName(import->gobj()), "Abrir archivo");
  EXPECT_EQ(accessibleName(named("document-scan-paste")->gobj()), "Pegar documento copiado");

  const auto png = quorvel::testing::makeTextPng({"CONTRATO DE ARRENDAMIENTO"});
  view->get_clipboard()->set_content(
      Gdk::ContentProvider::create("image/png", Glib::Bytes::create(png.data(), png.size())));
  // Focus is put on the import button first, so the test can check that reading does not move it.
  ASSERT_TRUE(import->grab_focus());
  click(named("document-scan-paste-now"));
  ASSERT_TRUE(iterateUntil([this] { return view->model().busy.get() || readFinished(); }));
  ASSERT_TRUE(view->model().busy.get());
  // While busy, the paste control is disabled, yet the focus stays where it was.
  EXPECT_EQ(window->get_focus(), import);
  EXPECT_FALSE(named("document-scan-paste")->get_sensitive());
  ASSERT_TRUE(iterateUntil([this] { return readFinished(); }));
  EXPECT_EQ(window->get_focus(), import);
  EXPECT_TRUE(named("document-scan-paste")->get_sensitive());

  // Text alone on the clipboard makes the second paste fail with the "nothing copied" error.
  view->get_clipboard()->set_text("solo texto");
  click(named("document-scan-paste-now"));
  ASSERT_TRUE(
      iterateUntil([this] { return readFinished() && !view->model().error.get().empty(); }));

  auto* error = named("document-scan-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(shown(error));
  // The error line has the alert role, and its accessible name is the message.
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(error->gobj())),
            GTK_ACCESSIBLE_ROLE_ALERT);
  EXPECT_EQ(accessibleName(error->gobj()),
            "No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo.");
  const auto after = accessibilityFaults(GTK_WIDGET(view->gobj()));
  EXPECT_TRUE(after.empty()) << describe(after);
}

// "Pegar del portapapeles" with nothing to paste: the menu goes and the keyboard is on the button
// that opened it. The error line is in the tree before it shows, so that its text comes as a
// change a screen reader hears (GTK reports nothing for a widget never realised).
TEST_F(ScannerSheetGuiTest, AFailedPasteLeavesTheKeyboardOnItsButtonAndIsHeard) {
  open(false);
  auto* error = named("document-scan-error");
  ASSERT_NE(error, nullptr);
  // Already realised but zero high before any error. An error therefore arrives as a change to a
  // widget that GTK already reports.
  EXPECT_TRUE(error->get_realized());
  EXPECT_EQ(error->get_height(), 0);
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(error->gobj())),
            GTK_ACCESSIBLE_ROLE_ALERT);
  struct Case {
    const char* what;
    std::function<void()> copy;
  };
  // Two ways a paste finds no document: an empty clipboard, and a clipboard with text only.
  const Case cases[] = {
      {"nothing copied", [this] { view->get_clipboard()->unset_content(); }},
      {"only text copied", [this] { view->get_clipboard()->set_text("solo texto"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.copy();
    auto* paste = dynamic_cast<Gtk::MenuButton*>(named("document-scan-paste"));
    ASSERT_NE(paste, nullptr);
    // Opens the paste menu and waits until its popover is mapped before focusing "paste now"
    // inside it.
    paste->popup();
    ASSERT_TRUE(iterateUntil([&] { return paste->get_popover()->get_mapped(); }));
    auto* pasteNow = named("document-scan-paste-now");
    ASSERT_NE(pasteNow, nullptr);
    ASSERT_TRUE(pasteNow->grab_focus());
    click(pasteNow);
    ASSERT_TRUE(
        iterateUntil([this] { return readFinished() && !view->model().error.get().empty(); }));
    // Waits up to 5 s for the menu to close. The next line asserts that it did.
    iterateUntil([&] { return !paste->get_popover()->get_mapped(); }, std::chrono::seconds(5));
    EXPECT_FALSE(paste->get_popover()->get_mapped());
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->gobj()));
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(gtk_widget_is_drawable(focus));
    EXPECT_TRUE(gtk_widget_is_sensitive(focus));
    // Focus must be on the paste button or on a widget inside it. The type name is printed on
    // failure.
    EXPECT_TRUE(focus == GTK_WIDGET(paste->gobj()) ||
                gtk_widget_is_ancestor(focus, GTK_WIDGET(paste->gobj())))
        << G_OBJECT_TYPE_NAME(focus);

    EXPECT_TRUE(shown(error));
    // The line grows from its earlier zero height once it holds the message.
    EXPECT_TRUE(iterateUntil([&] { return error->get_height() > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(accessibleName(error->gobj()),
              "No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo.");
    EXPECT_NE(labelsUnder(*error).find(
                  "No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo."),
              std::string::npos);
  }
}

// A second failure in a row replaces the error line's text, word for word, on screen and for a
// screen reader: a failed paste, then a file the chooser could not give, then the paste again.
TEST_F(ScannerSheetGuiTest, ASecondFailureInARowReplacesTheErrorLine) {
  open(false);
  auto* error = named("document-scan-error");
  ASSERT_NE(error, nullptr);
  const std::string nothingCopied =
      "No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo.";
  const std::string noFile = "No se pudo abrir el archivo elegido.";
  // says is the exact text the error line must hold after the step. gone is an earlier text that
  // must no longer appear, with "" meaning there is nothing to check.
  struct Step {
    const char* what;
    std::function<void()> fail;
    std::string says;
    std::string gone;
  };
  const Step steps[] = {
      {"paste without a document",
       [&] {
         view->get_clipboard()->set_text("solo texto");
         click(named("document-scan-paste-now"));
       },
       nothingCopied, ""},
      {"no file from the chooser", [&] { view->model().importFailed(noFile); }, noFile,
       nothingCopied},
      {"paste again",
       [&] {
         view->get_clipboard()->set_text("solo texto");
         click(named("document-scan-paste-now"));
       },
       nothingCopied, noFile},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.fail();
    ASSERT_TRUE(
        iterateUntil([&] { return readFinished() && view->model().error.get() == step.says; }));
    iterateUntil([&] { return error->get_height() > 0; }, std::chrono::seconds(5));
    EXPECT_TRUE(shown(error));
    EXPECT_GT(error->get_height(), 0);
    // The whole text under the error line must equal the message plus one newline, so no part of
    // an earlier message is left beside it.
    EXPECT_EQ(labelsUnder(*error), step.says + "\n");
    EXPECT_EQ(accessibleName(error->gobj()), step.says);
    if (!step.gone.empty()) {
      EXPECT_EQ(labelsUnder(*error).find(step.gone), std::string::npos);
    }
  }
}

TEST_F(ScannerSheetGuiTest, AFileChosenInTheChooserIsRead) {
  open(false);
  // A scratch folder that holds the generated two-page PDF.
  quorvel::testing::ScratchFolder folder;
  const auto pdf = folder.write(
      "acta.pdf", quorvel::testing::makePdf({{{"ACTA DE LA JUNTA GENERAL DE ACCIONISTAS"}},
                                             {{"Segunda página del acta de la junta"}}}));
  click(named("document-scan-import"));
  // Drives the file chooser to pick the PDF. It waits up to 30 s until the read has started or
  // finished.
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::chooseFile(
      pdf, [&] { return readFinished() || view->model().busy.get(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(iterateUntil([this] { return readFinished(); }));
  ASSERT_EQ(view->model().error.get(), "");
  iterateUntil([this] { return shown(named("document-scan-review")); });
  const auto labels = labelsUnder(*named("document-scan-review"));
  EXPECT_NE(labels.find("2 páginas"), std::string::npos) << labels;
  EXPECT_NE(labels.find("Documento original"), std::string::npos);
  // One preview picture per page.
  EXPECT_TRUE(iterateUntil([&] { return picturesUnder(*named("document-scan-preview")) == 2; }));
  EXPECT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(window->gobj())));
  EXPECT_TRUE(saveSnapshot(*window, "scanner-sheet-imported-pdf"));
  click(named("document-scan-confirm"));
  ASSERT_EQ(completions.size(), 1u);
  ASSERT_TRUE(completions[0]);
  EXPECT_EQ(completions[0]->fileName, "acta.pdf");
  EXPECT_EQ(completions[0]->mimeType, "application/pdf");
  EXPECT_EQ(completions[0]->pages, 2);
  // rfind(…, 0) == 0 checks that the text starts with the page-1 marker followed by the first
  // page's line.
  EXPECT_EQ(completions[0]->text.rfind("[Página 1]\nACTA DE LA JUNTA GENERAL DE ACCIONISTAS", 0),
            0u);
}

}  // namespace
}  // namespace quorvel::services::scanner
