// The scanner in the application's window, against the stand-in's workspace as a user reaches it:
// "Escanear documento" opens the firm's documents page, whose button asks for a scan; the sheet
// opens over the window, a document is brought in, reviewed and confirmed, and the page shows
// the "quorvel:scan-result" it heard. The clients page asks for an identity document; a
// cancelled scan is answered as such.

#include <gdkmm/contentprovider.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/textview.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/gui_support.h"
#include "platform/keychain/memory_keychain.h"
#include "services/scanner/gtk/document_scanner_view.h"
#include "services/scanner/scanner_fixtures.h"
#include "services/scanner/scanner_gui_support.h"
#include "standin/seed.h"
#include "store/backend/session_storage.h"
#include "store/widget_connection_store.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/gtk/shell_sheets.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::services::scanner {
namespace {

using namespace quorvel::testing;

// The window among this process's windows that shows the scanner sheet.
Gtk::Window* scannerWindow() {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* candidate = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
    g_object_unref(candidate);
    auto* window = Glib::wrap(candidate);
    if (window->get_visible() && findNamed(*window, "document-scan")) return window;
  }
  return nullptr;
}

// Links that leave the workspace are not part of these checks.
class IgnoringOpener final : public workspace::ExternalOpener {
 public:
  void open(const std::string&, std::function<void()>) override {}
};

class ScannerAppTest : public quorvel::testing::StandinSuiteTest {
 protected:
  void SetUp() override {
    StandinSuiteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ =
        std::make_shared<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_->origin()},
            {std::string(core::setting::extraCA),
             (quorvel::testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier),
             "app.quorvel.desktop.scanner-gui-" + std::to_string(getpid())},
        });
    workspace::WebKitGtkEngineOptions options;
    options.extensionsDirectory = workspace::webProcessExtensionsDirectory();
    options.extraCAPath = settings_->valueOr(core::setting::extraCA, "");
    workspace::WorkspaceEnvironment environment;
    environment.engine = std::make_shared<workspace::WebKitGtkEngine>(options);
    environment.sessionStorage = std::make_shared<store::MemorySessionStorage>();
    environment.widgetConnection = std::make_shared<store::KeychainWidgetConnectionStore>(
        std::make_shared<platform::MemoryKeychain>(), *settings_, core::systemClock());
    environment.clock = std::make_shared<core::SystemClock>();
    environment.userDefaults = std::make_shared<core::MemoryUserDefaults>();
    environment.buildSettings = settings_;
    environment.externalOpener = std::make_shared<IgnoringOpener>();
    // The application's scanner sheet; the other sheets are not part of these checks.
    workspace::ShellSheets sheets;
    sheets.scanner = services::scanner::makeScannerSheet;
    window_ =
        std::make_unique<app::WorkspaceWindow>(std::move(environment), nullptr, std::move(sheets));
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
    signIn();
  }

  void TearDown() override {
    window_.reset();
    quorvel::testing::drainMainLoop();
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  workspace::WebView& web() { return *model().web.get(); }
  std::string uri() { return web().uri().value_or(""); }

  std::string evaluate(const std::string& script) {
    auto result = std::make_shared<std::optional<workspace::JavaScriptResult>>();
    web().evaluateJavaScript(script, core::OnceCallback<workspace::JavaScriptResult>(
                                         [result](workspace::JavaScriptResult r) { *result = r; },
                                         workspace::JavaScriptResult{}));
    iterateUntil([&] { return result->has_value(); });
    const auto value = result->value_or(workspace::JavaScriptResult{}).value;
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  void signIn() {
    ASSERT_EQ(uri(), server_->origin() + "/login");
    evaluate("document.querySelector('input[name=email]').value = '" +
             std::string(standin::demo::demoEmail) +
             "'; document.querySelector('input[name=password]').value = '" +
             std::string(standin::demo::password) + "'; document.forms[0].submit();");
    ASSERT_TRUE(iterateUntil([&] {
      return uri().ends_with("/dashboard") && !model().loading.get();
    })) << uri();
  }

  // What the window's "Escanear documento" and "Escanear DNI o NIE" do.
  void openTool(workspace::NativeWorkspaceLink tool, const std::string& page) {
    model().openTool(tool);
    // The view's address changes when the load starts; the document, once it is there.
    ASSERT_TRUE(iterateUntil([&] {
      return !model().loading.get() &&
             evaluate(
                 "document.readyState === 'complete' ? location.pathname + location.search "
                 ": ''")
                 .ends_with(page);
    })) << uri();
  }

  // The page hears a scan's answer only while the window is neither locked nor shielded: the
  // focus goes back to the window before the sheet answers.
  void focusWindow() {
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get() && !model().locked.get(); }));
  }

  // What the page shows of the scan's answer.
  std::string pageResult() {
    return evaluate("document.getElementById('resultado-escaneo').innerText");
  }

  Gtk::Window* askForScan(const std::string& button) {
    evaluate("document.getElementById('" + button + "').click()");
    Gtk::Window* sheet = nullptr;
    iterateUntil([&] { return (sheet = scannerWindow()) != nullptr; });
    return sheet;
  }

  bool readFinished(Gtk::Widget& sheet) {
    return quorvel::testing::readFinished(
        dynamic_cast<DocumentScannerView*>(findNamed(sheet, "document-scan")));
  }

  std::shared_ptr<core::TableBuildSettings> settings_;
  std::unique_ptr<app::WorkspaceWindow> window_;
};

TEST_F(ScannerAppTest, AnImportedFileIsReviewedAndHandedToThePage) {
  ASSERT_NO_FATAL_FAILURE(openTool(workspace::NativeWorkspaceLink::scan, "/documentos?scan=1"));
  EXPECT_EQ(evaluate("document.getElementById('escanear').textContent"), "Escanear documento");
  Gtk::Window* sheet = askForScan("escanear");
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(model().scanRequest.get());

  quorvel::testing::ScratchFolder folder;
  const auto pdf = folder.write(
      "acta.pdf", quorvel::testing::makePdf({{{"ACTA DE LA JUNTA GENERAL DE ACCIONISTAS"}}}));
  click(findNamed(*sheet, "document-scan-import"));
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::chooseFile(
      pdf, [&] { return readFinished(*sheet); }, std::chrono::seconds(40)));

  auto* text = dynamic_cast<Gtk::TextView*>(findNamed(*sheet, "document-scan-text"));
  ASSERT_TRUE(text);
  text->get_buffer()->set_text("Acta revisada por el despacho");
  // The file chooser took the focus: the window is shielded, and the sheet with it, until the
  // focus comes back.
  focusWindow();
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  ASSERT_FALSE(model().shielded.get());
  auto* confirm = findNamed(*sheet, "document-scan-confirm");
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(confirm->is_drawable());
  EXPECT_TRUE(confirm->is_sensitive());
  EXPECT_NE(labelsUnder(*sheet).find("1 página"), std::string::npos) << labelsUnder(*sheet);
  saveSnapshot(*sheet, "scanner-app-sheet-reviewed");
  click(confirm);

  ASSERT_TRUE(iterateUntil([&] { return pageResult().find("Archivo") != std::string::npos; }));
  EXPECT_EQ(model().scanRequest.get(), std::nullopt);
  EXPECT_EQ(scannerWindow(), nullptr);
  const auto shown = pageResult();
  EXPECT_NE(shown.find("Archivo: acta.pdf"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Páginas: 1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Acta revisada por el despacho"), std::string::npos) << shown;
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  saveSnapshot(*window_, "scanner-app-page-received");
}

TEST_F(ScannerAppTest, AnIdentityScanShowsTheNumberAndCancelAnswersThePage) {
  ASSERT_NO_FATAL_FAILURE(
      openTool(workspace::NativeWorkspaceLink::identity, "/clientes?scan=identity"));
  EXPECT_EQ(evaluate("document.getElementById('escanear').textContent"), "Escanear DNI o NIE");
  Gtk::Window* sheet = askForScan("escanear");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->get_title(), "Escanear identificación");
  const auto png =
      quorvel::testing::makeTextPng({"DOCUMENTO NACIONAL DE IDENTIDAD", "DNI 12345678Z"});
  sheet->get_clipboard()->set_content(
      Gdk::ContentProvider::create("image/png", Glib::Bytes::create(png.data(), png.size())));
  click(findNamed(*sheet, "document-scan-paste-now"));
  ASSERT_TRUE(iterateUntil([&] { return readFinished(*sheet); }));
  focusWindow();
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_NE(labelsUnder(*sheet).find("DNI/NIE detectado: 12345678Z"), std::string::npos);
  saveSnapshot(*sheet, "scanner-app-sheet-identity");

  click(findNamed(*sheet, "document-scan-cancel"));
  ASSERT_TRUE(iterateUntil([&] { return pageResult() == "Escaneo cancelado."; })) << pageResult();
  EXPECT_EQ(scannerWindow(), nullptr);
}

// A shown window of this process by its widget name.
Gtk::Window* shownWindow(const char* name) {
  for (auto* window : Gtk::Window::list_toplevels()) {
    if (window->get_name() == name && window->get_visible()) return window;
  }
  return nullptr;
}

// Whether `widget` lies wholly inside `window`'s visible area.
bool inView(Gtk::Widget& widget, Gtk::Window& window) {
  graphene_rect_t bounds;
  if (!widget.is_drawable() ||
      !gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window.gobj()), &bounds))
    return false;
  return bounds.origin.y >= 0 && bounds.origin.x >= 0 &&
         bounds.origin.y + bounds.size.height <= window.get_height() &&
         bounds.origin.x + bounds.size.width <= window.get_width();
}

// The sheet opens nearly as large as the window, as "Vista de consulta" does. Once a document is
// read, "Usar documento revisado" shows without scrolling, and the wheel over the pages scrolls
// the sheet. A size the user gives the sheet holds for the next scan.
TEST_F(ScannerAppTest, TheSheetIsSizedFromTheWindowAndKeepsItsActionInView) {
  ASSERT_NO_FATAL_FAILURE(openTool(workspace::NativeWorkspaceLink::scan, "/documentos?scan=1"));
  const int windowWidth = window_->get_width();
  const int windowHeight = window_->get_height();
  ASSERT_GT(windowWidth, 0);
  Gtk::Window* sheet = askForScan("escanear");
  ASSERT_TRUE(sheet);
  int width = 0;
  int height = 0;
  sheet->get_default_size(width, height);
  EXPECT_EQ(width, windowWidth - 80);
  EXPECT_EQ(height, windowHeight - 48);

  const auto bring = [&](Gtk::Window& shown) {
    // A tall document: its text runs far below the sheet's fold.
    std::vector<std::string> lines;
    for (int i = 1; i <= 14; ++i)
      lines.push_back("CLAUSULA " + std::to_string(i) + " DEL CONTRATO");
    const auto png = quorvel::testing::makeTextPng(lines);
    shown.get_clipboard()->set_content(
        Gdk::ContentProvider::create("image/png", Glib::Bytes::create(png.data(), png.size())));
    click(findNamed(shown, "document-scan-paste-now"));
    ASSERT_TRUE(iterateUntil([&] { return readFinished(shown); }));
    focusWindow();
    iterateUntil([] { return false; }, std::chrono::seconds(1));
  };
  ASSERT_NO_FATAL_FAILURE(bring(*sheet));
  auto* confirm = findNamed(*sheet, "document-scan-confirm");
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(confirm->is_sensitive());
  EXPECT_TRUE(inView(*confirm, *sheet));
  saveSnapshot(*sheet, "scanner-app-sheet-sized");

  // The wheel over the preview moves the sheet, not the preview alone.
  auto* preview = findNamed(*sheet, "document-scan-preview");
  ASSERT_TRUE(preview);
  GtkWidget* outer =
      gtk_widget_get_ancestor(gtk_widget_get_parent(preview->gobj()), GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_TRUE(outer);
  GtkAdjustment* sheetScroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(outer));
  ASSERT_GT(gtk_adjustment_get_upper(sheetScroll), gtk_adjustment_get_page_size(sheetScroll));
  const double before = gtk_adjustment_get_value(sheetScroll);
  bool handled = false;
  GListModel* controllers = gtk_widget_observe_controllers(preview->gobj());
  for (guint i = 0; i < g_list_model_get_n_items(controllers) && !handled; ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_SCROLL(controller) &&
        gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE) {
      g_signal_emit_by_name(controller, "scroll", 0.0, 2.0, &handled);
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  EXPECT_TRUE(handled);
  EXPECT_GT(gtk_adjustment_get_value(sheetScroll), before);

  // The user makes the sheet smaller; the next scan opens at that size, its action in view.
  sheet->set_default_size(700, 540);
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  click(findNamed(*sheet, "document-scan-cancel"));
  ASSERT_TRUE(iterateUntil([&] { return pageResult() == "Escaneo cancelado."; })) << pageResult();
  ASSERT_TRUE(iterateUntil([&] { return scannerWindow() == nullptr; }));
  sheet = askForScan("escanear");
  ASSERT_TRUE(sheet);
  sheet->get_default_size(width, height);
  EXPECT_EQ(width, 700);
  EXPECT_EQ(height, 540);
  ASSERT_NO_FATAL_FAILURE(bring(*sheet));
  confirm = findNamed(*sheet, "document-scan-confirm");
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(inView(*confirm, *sheet));
  saveSnapshot(*sheet, "scanner-app-sheet-smaller");
  click(findNamed(*sheet, "document-scan-cancel"));
  ASSERT_TRUE(iterateUntil([&] { return scannerWindow() == nullptr; }));
}

// Escape, like "Cancelar", throws away a review whose text was edited only once the user says
// so; an unedited review goes at once.
TEST_F(ScannerAppTest, EscapeAsksBeforeThrowingAwayAnEditedReview) {
  ASSERT_NO_FATAL_FAILURE(openTool(workspace::NativeWorkspaceLink::scan, "/documentos?scan=1"));
  const auto readInto = [&](Gtk::Window& sheet) {
    const auto png = quorvel::testing::makeTextPng({"ESCRITURA DE PODER GENERAL"});
    sheet.get_clipboard()->set_content(
        Gdk::ContentProvider::create("image/png", Glib::Bytes::create(png.data(), png.size())));
    click(findNamed(sheet, "document-scan-paste-now"));
    ASSERT_TRUE(iterateUntil([&] { return readFinished(sheet); }));
    focusWindow();
  };
  const auto escapeIn = [](Gtk::Window& window) {
    ASSERT_TRUE(testing::focusWindow(window.gobj()));
    testing::pressKeys("Escape");
  };
  Gtk::Window* sheet = askForScan("escanear");
  ASSERT_TRUE(sheet);
  ASSERT_NO_FATAL_FAILURE(readInto(*sheet));
  auto* text = dynamic_cast<Gtk::TextView*>(findNamed(*sheet, "document-scan-text"));
  ASSERT_TRUE(text);
  text->get_buffer()->set_text("Escritura revisada a mano");

  // Escape asks; Escape in the question keeps the review as it was.
  ASSERT_NO_FATAL_FAILURE(escapeIn(*sheet));
  Gtk::Window* question = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (question = shownWindow("document-scan-discard")); }));
  const auto texts = labelsUnder(*question);
  EXPECT_NE(texts.find("¿Descartar el documento revisado?"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Se perderán los cambios que has hecho en el texto reconocido."),
            std::string::npos)
      << texts;
  EXPECT_NE(texts.find("Seguir revisando"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Descartar"), std::string::npos) << texts;
  EXPECT_TRUE(model().scanRequest.get());
  saveSnapshot(*question, "scanner-app-discard-question");
  ASSERT_NO_FATAL_FAILURE(escapeIn(*question));
  ASSERT_TRUE(iterateUntil([&] { return !shownWindow("document-scan-discard"); }));
  // Nothing to wait for: this second only bounds how long we look for a discard that must not
  // come.
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(model().scanRequest.get());
  EXPECT_EQ(scannerWindow(), sheet);
  EXPECT_EQ(std::string(text->get_buffer()->get_text()), "Escritura revisada a mano");

  // "Cancelar" asks too; "Descartar" ends the scan as cancelled.
  click(findNamed(*sheet, "document-scan-cancel"));
  ASSERT_TRUE(iterateUntil([&] { return (question = shownWindow("document-scan-discard")); }));
  const std::function<GtkWidget*(GtkWidget*)> button = [&](GtkWidget* root) -> GtkWidget* {
    if (GTK_IS_BUTTON(root) && gtk_button_get_label(GTK_BUTTON(root)) &&
        std::string(gtk_button_get_label(GTK_BUTTON(root))) == "Descartar")
      return root;
    for (auto* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
      if (auto* found = button(child)) return found;
    }
    return nullptr;
  };
  GtkWidget* discard = button(GTK_WIDGET(question->gobj()));
  ASSERT_TRUE(discard);
  // The question has the keyboard: the window behind is not shielded, the page hears the answer.
  ASSERT_TRUE(testing::focusWindow(question->gobj()));
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(model().shielded.get());
  g_signal_emit_by_name(discard, "clicked");
  ASSERT_TRUE(iterateUntil([&] { return pageResult() == "Escaneo cancelado."; })) << pageResult();
  EXPECT_TRUE(iterateUntil([&] { return scannerWindow() == nullptr; }));

  // Unedited, Escape closes at once.
  evaluate("document.getElementById('resultado-escaneo').innerText = ''");
  focusWindow();
  sheet = askForScan("escanear");
  ASSERT_TRUE(sheet);
  ASSERT_NO_FATAL_FAILURE(readInto(*sheet));
  ASSERT_NO_FATAL_FAILURE(escapeIn(*sheet));
  focusWindow();
  ASSERT_TRUE(iterateUntil([&] { return pageResult() == "Escaneo cancelado."; })) << pageResult();
  EXPECT_EQ(shownWindow("document-scan-discard"), nullptr);
  EXPECT_TRUE(iterateUntil([&] { return scannerWindow() == nullptr; }));
}

}  // namespace
}  // namespace quorvel::services::scanner
