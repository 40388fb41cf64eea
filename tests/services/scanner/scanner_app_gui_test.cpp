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

#include <memory>
#include <string>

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
#include "workspace/gtk/shell_sheets.h"
#include "workspace/web_script_values.h"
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
    web().evaluateJavaScript(script, workspace::OnceCallback<workspace::JavaScriptResult>(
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

}  // namespace
}  // namespace quorvel::services::scanner
