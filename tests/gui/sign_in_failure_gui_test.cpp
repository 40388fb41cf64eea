// The sign-in screen in a window under Xvfb when the sign-in cannot be completed for reasons that
// are not the user's data: the keyring cannot keep the session, or the server cannot be reached.
// The error label shows the sentence that says so.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "app/gtk/screens/root_view.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "gui_support.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "platform/keychain/memory_keychain.h"
#include "standin/seed.h"
#include "store/backend/backend_client.h"
#include "store/backend/http_transport.h"
#include "store/backend/session_storage.h"
#include "store/secure_session_storage.h"
#include "store/workspace_store.h"
#include "test_environment.h"

namespace quorvel::app {
namespace {

using quorvel::testing::iterateUntil;
namespace demo = standin::demo;

GtkWidget* findMapped(GtkWidget* root, const std::string& name) {
  if (!root) return nullptr;
  if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findMapped(child, name)) return found;
  }
  return nullptr;
}

// The text of the first label inside `widget`.
std::string labelText(GtkWidget* widget) {
  // Depth first, the first label met with non-empty text wins. An empty label is passed over,
  // because an empty result is read as nothing found.
  if (!widget) return {};
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (auto text = labelText(child); !text.empty()) return text;
  }
  return {};
}

// A function-local static, built once on the first call and shared by every test; it is handed to
// the secure session storage as its settings.
const core::TableBuildSettings& keyringSettings() {
  static const core::TableBuildSettings settings({
      {std::string(core::setting::appIdentifier), "app.quorvel.desktop"},
      {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
      {std::string(core::setting::sessionAccessGroup), "app.quorvel.desktop"},
      {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets"},
  });
  return settings;
}

class SignInFailureGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (quorvel::testing::hasDisplay()) quorvel::testing::startGtk();
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    server_ = std::make_unique<quorvel::testing::StandinServer>();
    criticalsBefore_ = quorvel::testing::loggedCriticals();
  }

  // The window goes before the root view it shows, and the loop is drained so pending callbacks
  // run before the critical count is compared.
  void TearDown() override {
    window_.reset();
    root_.reset();
    quorvel::testing::drainMainLoop();
    if (!IsSkipped()) {
      EXPECT_EQ(quorvel::testing::loggedCriticals(), criticalsBefore_)
          << "GLib logged a critical message";
    }
  }

  // The screens on a store that keeps its session in `storage` and talks to the stand-in.
  void show(std::shared_ptr<store::SessionStorage> storage) {
    store::BackendConfig config;
    config.projectURL = server_->origin();
    config.publicKey = "standin-public-key";
    auto transport = std::make_shared<store::CurlHttpTransport>(
        core::HttpClient(quorvel::testing::localCerts() / "ca.pem"));
    store::WorkspaceStoreDependencies dependencies;
    // The clock is the process-wide system clock, so the shared_ptr gets a deleter that does
    // nothing and never frees it.
    dependencies.db = std::make_shared<store::BackendClient>(
        config, std::move(storage), transport,
        std::shared_ptr<const core::Clock>(&core::systemClock(), [](const core::Clock*) {}));
    dependencies.deviceOwner = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    dependencies.transport = transport;
    dependencies.workspaceOrigin = server_->origin();
    store_ = store::WorkspaceStore::create(std::move(dependencies));

    ScreenEnvironment environment;
    environment.links = SiteLinks{server_->origin(), "https://quorvel.es", "privacidad@quorvel.es"};
    root_ = std::make_unique<RootView>(
        store_, [] {}, std::move(environment));
    window_ = std::make_unique<quorvel::testing::ShownWindow>(GTK_WIDGET(root_->gobj()));
  }

  // Searches from the root view rather than the window, and finds only mapped widgets.
  GtkWidget* named(const std::string& name) { return findMapped(GTK_WIDGET(root_->gobj()), name); }

  // Types the second user's right address and password and presses the sign-in button.
  void signIn() {
    ASSERT_TRUE(iterateUntil([&] { return named("login-screen") != nullptr; }));
    GtkWidget* email = named("login-email");
    GtkWidget* password = named("login-password");
    ASSERT_NE(email, nullptr);
    ASSERT_NE(password, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(email), std::string(demo::anaEmail).c_str());
    gtk_editable_set_text(GTK_EDITABLE(password), std::string(demo::password).c_str());
    GtkWidget* button = named("login-sign-in");
    ASSERT_NE(button, nullptr);
    // Enabled once the screen has taken both texts.
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_is_sensitive(button); }));
    // The signal is emitted directly rather than through a pointer event, so the click does not
    // depend on where the button lies in the window.
    g_signal_emit_by_name(button, "clicked");
  }

  // The error label once it shows, and the picture of the window.
  std::string shownError(const std::string& screenshot) {
    // Both conditions are needed, since the label may be mapped before the store's busy flag
    // clears; 40 seconds leaves room for a slow failing request.
    EXPECT_TRUE(iterateUntil([&] { return named("login-error") != nullptr && !store_->busy.get(); },
                             std::chrono::seconds(40)));
    GtkWidget* error = named("login-error");
    // If the label never appeared, the expectation above has already failed, and the empty string
    // makes the test's comparison fail too.
    if (!error) return {};
    EXPECT_TRUE(gtk_widget_get_visible(error));
    EXPECT_TRUE(quorvel::testing::waitForFrame(error));
    EXPECT_TRUE(quorvel::testing::saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), screenshot));
    return labelText(error);
  }

  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<RootView> root_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
  int criticalsBefore_ = 0;
};

TEST_F(SignInFailureGuiTest, ALockedKeyringIsNamedInsteadOfTheCredentials) {
  auto keychain = std::make_shared<platform::MemoryKeychain>();
  // Each of the four keychain operations is given the interaction-not-allowed status, so reading,
  // adding, updating and removing the session all fail alike.
  for (auto operation :
       {platform::KeychainOperation::copyMatching, platform::KeychainOperation::add,
        platform::KeychainOperation::update, platform::KeychainOperation::remove}) {
    keychain->inject({.operation = operation, .status = platform::errSecInteractionNotAllowed});
  }
  show(std::make_shared<store::SecureBackendSessionStorage>(
      store::SecureSessionStorage(keychain, keyringSettings())));
  signIn();
  EXPECT_EQ(shownError("sign-in-keyring-locked"),
            "El llavero del sistema está bloqueado o no existe. Desbloquéalo o créalo y vuelve a "
            "intentarlo.");
  // After the failure, the user is still on the login screen.
  EXPECT_NE(named("login-screen"), nullptr);
}

TEST_F(SignInFailureGuiTest, AStoppedServerIsNamedInsteadOfTheCredentials) {
  show(std::make_shared<store::MemorySessionStorage>());
  ASSERT_TRUE(iterateUntil([&] { return named("login-screen") != nullptr; }));
  server_.reset();
  signIn();
  EXPECT_EQ(shownError("sign-in-server-stopped"),
            "No se pudo conectar con el despacho. Comprueba la conexión y vuelve a intentarlo.");
}

}  // namespace
}  // namespace quorvel::app
