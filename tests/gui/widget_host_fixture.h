#pragma once

// The widget host in this process on the session bus, against the in-process stand-in, with the
// widget connection in the session's real keyring, as the application would have stored it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/date_time.h"
#include "gui/gui_support.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "standin/seed.h"
#include "store/widget_connection_store.h"
#include "test_environment.h"
#include "widgets/gtk/widget_host.h"

namespace quorvel::widgets::testing {

namespace gui = quorvel::testing;

class WidgetHostTest : public ::testing::Test {
 protected:
  // One host for the process: it holds the bus name, which a second host could not take. The
  // suites built on this fixture share it, and it goes when all tests are done.
  static void SetUpTestSuite() {
    if (!gui::hasDisplay() || host_) return;
    ::testing::AddGlobalTestEnvironment(new Ending);
    gui::startGtk();
    server_ = std::make_unique<gui::StandinServer>();
    const std::string group = "group.app.quorvel.widgets.host-" + std::to_string(getpid());
    settings_ =
        std::make_unique<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_->origin()},
            {std::string(core::setting::extraCA), (gui::localCerts() / "ca.pem").string()},
            {std::string(core::setting::widgetGroup), group},
            {std::string(core::setting::widgetAccessGroup), group},
        });
    keychain_ = std::make_shared<platform::SecretServiceKeychain>();
    state_ = std::make_unique<gui::TempDir>();
    startHost();
  }

  // A host as the desktop starts it, remembering its widgets in the suite's state folder.
  static void startHost() {
    WidgetHostEnvironment environment;
    environment.settings = settings_.get();
    environment.keychain = keychain_;
    environment.clock = &core::systemClock();
    environment.stateFile = state_->path() / "widgets.json";
    environment.application = besideApplication();
    environment.openLink = [](const std::string& url) {
      opened_.push_back(url);
      return !throughDesktop_ || openLinkOnDesktop(url, besideApplication());
    };
    host_ = WidgetHostApp::create(std::move(environment));
    registered_ = host_->register_application() && !host_->is_remote();
  }

  // As the process ending would: the windows let go of the application, which leaves the bus.
  static void stopHost() {
    for (auto* window : host_->get_windows()) host_->remove_window(*window);
    host_.reset();
    gui::drainMainLoop();
  }

  struct Ending : ::testing::Environment {
    void TearDown() override {
      if (store_) store_->remove();
      host_.reset();
      gui::drainMainLoop();
      server_.reset();
    }
  };

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(gui::hasDisplay());
    ASSERT_TRUE(registered_) << "another host holds " << widgetHostBusName;
    opened_.clear();
  }

  // Connects a device of Ana's firm through the stand-in's widget device API, as the page does,
  // and stores the connection in the keyring.
  static store::WidgetConnection connectDevice() {
    httplib::SSLClient client("localhost", server_->port());
    client.set_ca_cert_path((gui::localCerts() / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    httplib::Params form = {{"email", std::string(standin::demo::anaEmail)},
                            {"password", std::string(standin::demo::password)}};
    auto signIn = client.Post("/login", form);
    EXPECT_TRUE(signIn);
    if (!signIn) return {};
    auto cookie = signIn->get_header_value("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));
    auto res = client.Post("/api/widgets/device", httplib::Headers{{"Cookie", cookie}},
                           nlohmann::json{{"firmId", std::string(standin::demo::firmCosta)},
                                          {"deviceId", "5B0C4F7E-9A1D-4E6B-8C2F-3D7A1E9B0C44"}}
                               .dump(),
                           "application/json");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    auto body = nlohmann::json::parse(res->body);
    store::WidgetConnection connection{
        body["token"].get<std::string>(), *core::Uuid::parse(standin::demo::firmCosta),
        *core::parseInternetDateTime(body["expiresAt"].get<std::string>())};
    connectionStore().save(connection);
    return connection;
  }

  static store::KeychainWidgetConnectionStore& connectionStore() {
    if (!store_) {
      store_ = std::make_unique<store::KeychainWidgetConnectionStore>(keychain_, *settings_,
                                                                      core::systemClock());
    }
    return *store_;
  }

  static WidgetHostApp& host() { return *host_; }

  // Stands for the quorvel beside the host: a test writes it as it needs.
  static std::filesystem::path besideApplication() { return state_->path() / "quorvel"; }

  // Every placed widget has an answer to its latest request.
  static bool settled() {
    for (const auto& item : host_->placed()) {
      if (item->runner->loading() || item->shown < 2) return false;
    }
    return true;
  }

  static const SummaryEntry* summaryShown(std::size_t index) {
    return std::get_if<SummaryEntry>(&host_->placed().at(index)->runner->current());
  }

  static std::string firmLink(std::string_view target) {
    return "quorvel://widget/" + std::string(standin::demo::firmCosta) + "/" + std::string(target);
  }

  static inline std::unique_ptr<gui::StandinServer> server_;
  static inline std::unique_ptr<core::TableBuildSettings> settings_;
  static inline std::shared_ptr<platform::SecretServiceKeychain> keychain_;
  static inline std::unique_ptr<store::KeychainWidgetConnectionStore> store_;
  static inline std::unique_ptr<gui::TempDir> state_;
  static inline Glib::RefPtr<WidgetHostApp> host_;
  static inline bool registered_ = false;
  static inline std::vector<std::string> opened_;
  static inline bool throughDesktop_ = false;
};

}  // namespace quorvel::widgets::testing
