#include "app/gtk/workspace_window.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include "gui_support.h"
#include "https_page_server.h"
#include "standin_process.h"
#include "test_certificates.h"
#include "test_environment.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

// How the window's first load ended, as its model tells.
enum class LoadResult { loaded, failed };

// Set by the build; `SetUp` requires `ca.pem` to be here before any test runs.
const std::filesystem::path localCerts = QUORVEL_LOCAL_CERTS;
// Bounds every wait in this file: the first load, the title and the snapshot.
constexpr auto loadLimit = std::chrono::seconds(60);

// Served when a certificate is wrongly accepted.
constexpr const char* page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Despacho de prueba</title></head>"
    "<body style=\"margin:0;background:#1e6b52;color:#fff;font:24px sans-serif\">"
    "<h1 style=\"margin:40px\">Espacio de trabajo</h1></body></html>";

// Deleter for `unique_ptr`s that hold a GObject reference, such as the snapshot's `GdkTexture`.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

using quorvel::testing::artifactsFolder;
using quorvel::testing::iterateUntil;

core::TableBuildSettings settingsFor(int port, const std::filesystem::path& extraCA) {
  // Keyring items of this run only.
  const std::string app = "app.quorvel.desktop.window-test-" + std::to_string(getpid());
  // Used both as the widget group and as the widget access group.
  const std::string widgets = "group.app.quorvel.widgets";
  return core::TableBuildSettings({
      {std::string(core::setting::workspaceOrigin), "https://localhost:" + std::to_string(port)},
      {std::string(core::setting::extraCA), extraCA.string()},
      {std::string(core::setting::appIdentifier), app},
      {std::string(core::setting::widgetGroup), widgets},
      {std::string(core::setting::sessionAccessGroup), app},
      {std::string(core::setting::widgetAccessGroup), widgets},
  });
}

class WorkspaceWindowTest : public ::testing::Test {
 protected:
  // Without a display GTK is not started, and `SetUp` then skips every test.
  static void SetUpTestSuite() {
    if (hasDisplay()) quorvel::testing::startGtk();
  }

  // An unset `DISPLAY` and an empty `DISPLAY` both count as no display.
  static bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(hasDisplay());
    ASSERT_TRUE(std::filesystem::exists(localCerts / "ca.pem")) << "run scripts/setup first";
  }

  // Opens the window as the application does and waits for its first load to end: the
  // opening panel goes once the first load finished or failed.
  std::optional<LoadResult> openAndLoad(const core::BuildSettings& settings) {
    // Replaces any earlier window; the old one is destroyed only after the new one is built.
    window_ = std::make_unique<WorkspaceWindow>(settings);
    window_->present();
    auto& model = window_->model();
    // A timeout yields `nullopt`, which fails the callers' `ASSERT_EQ` against either result.
    if (!iterateUntil([&] { return !model.opening.get(); }, loadLimit)) return std::nullopt;
    // An empty message means the load finished without error.
    if (model.message.get().empty()) return LoadResult::loaded;
    if (model.message.get() == workspace::workspace_text::loadFailed) return LoadResult::failed;
    // Any other message is neither outcome, so it is recorded as a failure and no result is
    // returned.
    ADD_FAILURE() << model.message.get();
    return std::nullopt;
  }

  WebKitWebView* webView() {
    // Reaches the WebKit view through the engine held by the window's model.
    return WEBKIT_WEB_VIEW(workspace::webViewWidget(*window_->model().web.get()));
  }

  std::unique_ptr<GdkTexture, Unref> snapshot() {
    // Static: a reply that comes after the wait gave up must still find it.
    static struct {
      std::unique_ptr<GdkTexture, Unref> texture;
      bool done = false;
    } reply;
    // Clears whatever a previous call, or a late reply to it, left behind.
    reply.texture.reset();
    reply.done = false;
    webkit_web_view_get_snapshot(
        webView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          reply.texture.reset(
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
          // On error, `reply.texture` is empty and the caller's non-null assertion fails after
          // this failure has been recorded.
          if (error != nullptr) {
            ADD_FAILURE() << "snapshot: " << error->message;
            g_error_free(error);
          }
          reply.done = true;
        },
        nullptr);
    // A timeout is not reported here; the caller then receives an empty texture.
    iterateUntil([&] { return reply.done; }, loadLimit);
    // Moving the texture out leaves `reply.texture` empty until the next reply arrives.
    return std::move(reply.texture);
  }

  testing::HttpsPageServer& startServer(const std::filesystem::path& certificate,
                                        const std::filesystem::path& key) {
    // Every request to this server is answered with `page`, so a title showing up would mean a
    // refused certificate was accepted.
    server_ = std::make_unique<testing::HttpsPageServer>(certificate, key, page);
    return *server_;
  }

  void TearDown() override {
    // The window goes before the server it talks to.
    window_.reset();
    // Runs pending main-loop events without blocking until none are left, so the window's teardown
    // work finishes while the server still exists.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    server_.reset();
    standin_.reset();
  }

  std::unique_ptr<testing::StandinProcess> standin_;
  std::unique_ptr<testing::HttpsPageServer> server_;
  std::unique_ptr<WorkspaceWindow> window_;
};

TEST_F(WorkspaceWindowTest, LoadsTheStandinWorkspaceTrustedThroughTheExtraCA) {
  standin_ = std::make_unique<testing::StandinProcess>(
      QUORVEL_STANDIN_PATH, localCerts / "standin.pem", localCerts / "standin.key");
  auto settings = settingsFor(standin_->port(), localCerts / "ca.pem");

  auto result = openAndLoad(settings);

  ASSERT_EQ(result, LoadResult::loaded);
  // Signed out, the origin sends the browser on to the sign-in page.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(webView())),
            "https://localhost:" + std::to_string(standin_->port()) + "/login");
  // The title can reach the view just after the load's last event.
  iterateUntil(
      [&] {
        const char* title = webkit_web_view_get_title(webView());
        return title != nullptr && *title != '\0';
      },
      loadLimit);
  EXPECT_STREQ(webkit_web_view_get_title(webView()), "Quorvel — Iniciar sesión");
  // An ephemeral network session keeps no website data on disk.
  EXPECT_TRUE(webkit_network_session_is_ephemeral(webkit_web_view_get_network_session(webView())));
  EXPECT_STREQ(window_->get_title().c_str(), "Quorvel");
  int width = 0, height = 0;
  window_->get_default_size(width, height);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 800);

  auto texture = snapshot();
  ASSERT_NE(texture, nullptr);
  auto png = artifactsFolder() / "workspace-window.png";
  EXPECT_TRUE(gdk_texture_save_to_png(texture.get(), png.c_str())) << png;

  // The page was drawn: the view shows more than one colour.
  int w = gdk_texture_get_width(texture.get());
  int h = gdk_texture_get_height(texture.get());
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  // One 32-bit value per pixel; the stride is four bytes per pixel, so a width of 1180 gives 4720
  // bytes per row.
  std::vector<guint32> pixels(static_cast<size_t>(w) * h);
  gdk_texture_download(texture.get(), reinterpret_cast<guchar*>(pixels.data()),
                       static_cast<size_t>(w) * 4);
  // Counting distinct pixel values: a single value would mean the view drew one flat colour.
  std::set<guint32> colours(pixels.begin(), pixels.end());
  EXPECT_GT(colours.size(), 1u);
}

// One refused-certificate scenario; `name` becomes both the test-name suffix and the printed
// parameter.
struct RefusedCase {
  const char* name;
  // Which certificate the server shows and which authority the build trusts.
  enum class Server { otherAuthority, wrongHost, extraAuthority } server;
  bool buildHasExtraCA;

  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedCertificateTest : public WorkspaceWindowTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCertificateTest, LoadsNoPage) {
  // Both authorities and the issued files live in this temporary folder for the duration of the
  // test.
  testing::TempDir folder;
  testing::TestAuthority extra(folder.path(), "extra-ca");
  testing::TestAuthority other(folder.path(), "other-ca");
  const long day = 86400;
  testing::CertificateFiles served;
  switch (GetParam().server) {
    case RefusedCase::Server::otherAuthority:
      served = other.issue("server", {{"localhost"}, {"127.0.0.1"}, -3600, day});
      break;
    case RefusedCase::Server::wrongHost:
      served = extra.issue("server", {{"elsewhere.test"}, {}, -3600, day});
      break;
    case RefusedCase::Server::extraAuthority:
      served = extra.issue("server", {{"localhost"}, {"127.0.0.1"}, -3600, day});
      break;
  }
  auto& server = startServer(served.certificate, served.key);
  // An empty path gives the build no extra authority at all.
  auto settings = settingsFor(server.port(), GetParam().buildHasExtraCA ? extra.files().certificate
                                                                        : std::filesystem::path());

  auto result = openAndLoad(settings);

  ASSERT_EQ(result, LoadResult::failed);
  // A zero count shows that the refusal happened during the handshake, before any HTTP request was
  // made.
  EXPECT_EQ(server.requests(), 0) << "a request went past the TLS handshake";
  const char* title = webkit_web_view_get_title(webView());
  // `title` may be null here; the message only matters when it is not.
  EXPECT_TRUE(title == nullptr || *title == '\0') << title;
}

// Three cases, each named by its `name` field through the generator lambda.
INSTANTIATE_TEST_SUITE_P(
    Certificates, RefusedCertificateTest,
    ::testing::Values(RefusedCase{"OtherAuthority", RefusedCase::Server::otherAuthority, true},
                      RefusedCase{"WrongHost", RefusedCase::Server::wrongHost, true},
                      RefusedCase{"BuildWithoutExtraCA", RefusedCase::Server::extraAuthority,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::app
