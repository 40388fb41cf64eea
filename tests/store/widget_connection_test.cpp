#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "core/json.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/keychain_printing.h"
#include "standin/standin_fixture.h"
#include "store/widget_connection.h"
#include "store/widget_connection_store.h"

namespace quorvel::store {
namespace {

using namespace std::chrono_literals;
using platform::KeychainAccessibility;
using platform::KeychainItem;
using platform::KeychainOperation;
using platform::MemoryKeychain;
using SettingsTable = std::map<std::string, std::string, std::less<>>;

const std::string token = "Ab3_-xYz0123456789abcdefghijklmnopqrstuvwxy";  // 43 characters
const std::string firm = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
const std::string service = "group.app.quorvel.widgets.connection";
const std::string accessGroup = "TEAM42.group.app.quorvel.widgets";

// 2025-01-06 09:00:00 UTC, the fake clock's start.
const core::Clock::WallTime now = std::chrono::sys_days{std::chrono::January / 6 / 2025} + 9h;
const core::Timestamp nowStamp = std::chrono::time_point_cast<std::chrono::microseconds>(now);
constexpr double referenceOffset = 978307200.0;  // Unix time of 2001-01-01 00:00:00 UTC

SettingsTable validSettings() {
  return {{std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
          {std::string(core::setting::widgetAccessGroup), accessGroup}};
}

WidgetConnection connection(core::Timestamp expiresAt = nowStamp + 1h) {
  return {token, *core::Uuid::parse(firm), expiresAt};
}

double referenceSeconds(core::Timestamp time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceOffset;
}

KeychainItem item(std::string data, KeychainAccessibility accessibility =
                                        KeychainAccessibility::afterFirstUnlockThisDeviceOnly) {
  return {service, "counts", accessGroup, accessibility, std::move(data)};
}

std::string itemData(const std::string& itemToken, const std::string& firmId, double expiresAt) {
  return nlohmann::json{{"token", itemToken}, {"firmId", firmId}, {"expiresAt", expiresAt}}.dump();
}

class WidgetConnectionStoreTest : public ::testing::Test {
 protected:
  KeychainWidgetConnectionStore store() { return {keychain_, settings_, clock_}; }
  void useSettings(SettingsTable table) { settings_ = core::TableBuildSettings(std::move(table)); }

  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  core::TableBuildSettings settings_{validSettings()};
  core::FakeClock clock_{now, core::AwayClock::time_point{}};
};

// --- the item --------------------------------------------------------------------------------

TEST_F(WidgetConnectionStoreTest, SavingCreatesTheSharedItem) {
  const auto expiresAt = nowStamp + 86400s + 250ms;
  store().save(connection(expiresAt));
  auto items = keychain_->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].service, service);
  EXPECT_EQ(items[0].account, "counts");
  EXPECT_EQ(items[0].accessGroup, accessGroup);
  EXPECT_EQ(items[0].accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
  auto data = core::parseJson(items[0].data);
  EXPECT_EQ(data,
            (nlohmann::json{
                {"token", token}, {"firmId", firm}, {"expiresAt", referenceSeconds(expiresAt)}}));
  EXPECT_DOUBLE_EQ(data["expiresAt"].get<double>(), 757846800.25 + 86400);

  for (const auto& call : keychain_->calls()) {
    EXPECT_EQ(call.query.useDataProtectionKeychain, true);
    EXPECT_EQ(call.query.itemClass, platform::KeychainItemClass::genericPassword);
  }
}

TEST_F(WidgetConnectionStoreTest, SaveAndLoadRoundTrip) {
  for (auto expiresAt : {nowStamp + 1us, nowStamp + 3600s + 123456us, nowStamp + 24h * 3650}) {
    store().save(connection(expiresAt));
    EXPECT_EQ(store().load(), connection(expiresAt));
  }
}

TEST_F(WidgetConnectionStoreTest, SavingAgainReplacesOnlyTheData) {
  keychain_->putItem(item("{}", KeychainAccessibility::whenUnlockedThisDeviceOnly));
  store().save(connection());
  auto items = keychain_->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].accessibility, KeychainAccessibility::whenUnlockedThisDeviceOnly);
  EXPECT_EQ(store().load(), connection());
}

TEST_F(WidgetConnectionStoreTest, SaveRefusesBeforeTouchingTheKeyring) {
  struct Case {
    const char* name;
    WidgetConnection connection;
  };
  auto withToken = [](std::string text) {
    auto c = connection();
    c.token = std::move(text);
    return c;
  };
  const std::vector<Case> cases = {
      {"42 characters", withToken(token.substr(1))},
      {"44 characters", withToken(token + "a")},
      {"a plus sign", withToken("+" + token.substr(1))},
      {"padding", withToken(token.substr(1) + "=")},
      {"a space", withToken(" " + token.substr(1))},
      {"a line break", withToken(token.substr(2) + "\r\n")},
      {"43 bytes of 42 characters", withToken("\xc3\xb1" + token.substr(2))},
      {"empty", withToken("")},
      {"expiring now", connection(nowStamp)},
      {"expired", connection(nowStamp - 1s)},
  };
  keychain_->putItem(item(itemData(token, firm, referenceSeconds(nowStamp + 2h))));
  const auto before = keychain_->items();
  for (const auto& c : cases) {
    try {
      store().save(c.connection);
      ADD_FAILURE() << c.name << ": saved";
    } catch (const WidgetConnectionStorageError& error) {
      EXPECT_EQ(error.code(), WidgetConnectionStorageError::Code::unavailable) << c.name;
    }
  }
  EXPECT_TRUE(keychain_->calls().empty());
  EXPECT_EQ(keychain_->items(), before);
}

TEST_F(WidgetConnectionStoreTest, SaveFailsOnKeyringErrors) {
  struct Case {
    const char* name;
    bool stored;
    KeychainOperation operation;
    platform::KeychainStatus status;
  };
  const std::vector<Case> cases = {
      {"update fails", true, KeychainOperation::update, platform::errSecNotAvailable},
      {"update needs interaction", true, KeychainOperation::update,
       platform::errSecInteractionNotAllowed},
      {"add fails", false, KeychainOperation::add, platform::errSecNotAvailable},
      {"add finds a duplicate", false, KeychainOperation::add, platform::errSecDuplicateItem},
  };
  for (const auto& c : cases) {
    auto keychain = std::make_shared<MemoryKeychain>();
    if (c.stored) keychain->putItem(item("{}"));
    keychain->inject({.operation = c.operation, .status = c.status});
    KeychainWidgetConnectionStore store(keychain, settings_, clock_);
    EXPECT_THROW(store.save(connection()), WidgetConnectionStorageError) << c.name;
  }
}

TEST_F(WidgetConnectionStoreTest, LoadAnswersNoneForWhatCannotBeUsed) {
  struct Case {
    const char* name;
    std::string data;
  };
  const double later = referenceSeconds(nowStamp + 1h);
  const std::vector<Case> cases = {
      {"42-character token", itemData(token.substr(1), firm, later)},
      {"44-character token", itemData(token + "x", firm, later)},
      {"token with a dot", itemData(token.substr(1) + ".", firm, later)},
      {"expiring now", itemData(token, firm, referenceSeconds(nowStamp))},
      {"expired", itemData(token, firm, referenceSeconds(nowStamp) - 0.5)},
      {"not JSON", "token=" + token},
      {"a JSON list", "[]"},
      {"token missing", nlohmann::json{{"firmId", firm}, {"expiresAt", later}}.dump()},
      {"firm missing", nlohmann::json{{"token", token}, {"expiresAt", later}}.dump()},
      {"expiry missing", nlohmann::json{{"token", token}, {"firmId", firm}}.dump()},
      {"expiry as text",
       nlohmann::json{{"token", token}, {"firmId", firm}, {"expiresAt", "2030-01-01T00:00:00Z"}}
           .dump()},
      {"expiry null",
       nlohmann::json{{"token", token}, {"firmId", firm}, {"expiresAt", nullptr}}.dump()},
      {"firm not a UUID", itemData(token, "firm-1", later)},
      {"token as a number",
       nlohmann::json{{"token", 1}, {"firmId", firm}, {"expiresAt", later}}.dump()},
  };
  for (const auto& c : cases) {
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->putItem(item(c.data));
    KeychainWidgetConnectionStore store(keychain, settings_, clock_);
    EXPECT_EQ(store.load(), std::nullopt) << c.name;
    // What cannot be used stays where it is.
    EXPECT_EQ(keychain->items(), std::vector{item(c.data)}) << c.name;
  }
}

TEST_F(WidgetConnectionStoreTest, LoadAcceptsWhatOtherWritersMayProduce) {
  const double later = referenceSeconds(nowStamp + 1h);
  auto lowerCase = nlohmann::json{
      {"token", token}, {"firmId", core::Uuid::parse(firm)->lower()}, {"expiresAt", later}};
  auto whole = nlohmann::json{{"token", token}, {"firmId", firm}, {"expiresAt", 757850400}};
  auto extra =
      nlohmann::json{{"token", token}, {"firmId", firm}, {"expiresAt", later}, {"kind", "counts"}};
  for (const auto& data : {lowerCase, whole, extra}) {
    keychain_->putItem(item(data.dump()));
    EXPECT_EQ(store().load(), connection()) << data.dump();
  }
  // One microsecond before the expiry still loads.
  keychain_->putItem(item(itemData(token, firm, referenceSeconds(nowStamp + 1us))));
  EXPECT_EQ(store().load(), connection(nowStamp + 1us));
}

TEST_F(WidgetConnectionStoreTest, LoadAnswersNoneWhenNothingIsStoredOrTheKeyringFails) {
  EXPECT_EQ(store().load(), std::nullopt);
  keychain_->putItem(item(itemData(token, firm, referenceSeconds(nowStamp + 1h))));
  for (auto status : {platform::errSecNotAvailable, platform::errSecInteractionNotAllowed,
                      platform::errSecSuccess}) {
    keychain_->clearInjections();
    keychain_->inject({.operation = KeychainOperation::copyMatching, .status = status});
    EXPECT_EQ(store().load(), std::nullopt) << status;
  }
}

TEST_F(WidgetConnectionStoreTest, RemoveDeletesTheItemAndNeverFails) {
  store().save(connection());
  store().remove();
  EXPECT_TRUE(keychain_->items().empty());
  EXPECT_NO_THROW(store().remove());
  keychain_->putItem(item("{}"));
  keychain_->inject(
      {.operation = KeychainOperation::remove, .status = platform::errSecNotAvailable});
  EXPECT_NO_THROW(store().remove());
}

// An empty value, one that still holds a build variable, and a missing key all leave the store
// without a query: load answers none, save fails, remove does nothing, none of them calls the
// keyring.
TEST_F(WidgetConnectionStoreTest, WithoutAUsableAccessGroupNothingReachesTheKeyring) {
  const std::vector<std::optional<std::string>> values = {
      std::nullopt, "", "$(AppIdentifierPrefix)group.app.quorvel.widgets", "TEAM42.$(GROUP)"};
  keychain_->putItem(item(itemData(token, firm, referenceSeconds(nowStamp + 1h))));
  for (const auto& value : values) {
    auto table = validSettings();
    table.erase(std::string(core::setting::widgetAccessGroup));
    if (value) table[std::string(core::setting::widgetAccessGroup)] = *value;
    useSettings(table);
    EXPECT_EQ(store().load(), std::nullopt) << value.value_or("missing");
    EXPECT_THROW(store().save(connection()), WidgetConnectionStorageError);
    store().remove();
    EXPECT_TRUE(keychain_->calls().empty()) << value.value_or("missing");
    EXPECT_EQ(keychain_->items().size(), 1u);
  }
}

// The widget host reads with the reading half alone.
TEST_F(WidgetConnectionStoreTest, TheReaderSeesWhatTheStoreSaved) {
  store().save(connection());
  EXPECT_EQ(readWidgetConnection(*keychain_, settings_, clock_), connection());
  clock_.advance(1h);
  EXPECT_EQ(readWidgetConnection(*keychain_, settings_, clock_), std::nullopt);
}

// --- revoke ----------------------------------------------------------------------------------

struct SeenRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
};

// A loopback server answering the device endpoint with a chosen status, over https with the
// local test certificate.
class DeviceEndpoint {
 public:
  DeviceEndpoint()
      : server_((standin::testing::certDir() / "standin.pem").c_str(),
                (standin::testing::certDir() / "standin.key").c_str()) {
    server_.Delete("/api/widgets/device",
                   [this](const httplib::Request& request, httplib::Response& response) {
                     record(request);
                     if (status_ == 302) response.set_header("Location", "/moved");
                     response.status = status_;
                     response.set_content("{\"ok\":true}", "application/json");
                   });
    server_.Delete("/moved", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = 200;
    });
    // Each answer ends its connection: one the client kept for its next request would hold the
    // stop for the library's keep-alive time.
    server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
      response.set_header("Connection", "close");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~DeviceEndpoint() {
    server_.stop();
    thread_.join();
  }

  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  void answer(int status) { status_ = status; }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    seen_.push_back(
        {request.method, request.path, request.get_header_value("Authorization"), request.body});
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> status_ = 200;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

class RevokeTest : public ::testing::Test {
 protected:
  bool revokeWith(const WidgetConnection& revoked, const std::string& origin) {
    core::TableBuildSettings settings(
        SettingsTable{{std::string(core::setting::workspaceOrigin), origin}});
    return executor_->runTask(revoke(revoked, WidgetDeviceEndpoint::fromSettings(settings), http_));
  }

  std::shared_ptr<core::ManualExecutor> executor_ = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor scope_{executor_};
  core::HttpClient http_{standin::testing::certDir() / "ca.pem"};
  DeviceEndpoint endpoint_;
};

TEST_F(RevokeTest, OnlyAnAnswerWithStatus200ConfirmsTheRevocation) {
  const std::vector<std::pair<int, bool>> answers = {{200, true},  {204, false}, {302, false},
                                                     {401, false}, {404, false}, {500, false}};
  for (const auto& [status, confirmed] : answers) {
    endpoint_.answer(status);
    EXPECT_EQ(revokeWith(connection(), endpoint_.origin()), confirmed) << status;
  }
  // Every request went to the device endpoint with the bearer token, and the redirect was not
  // followed.
  auto seen = endpoint_.seen();
  ASSERT_EQ(seen.size(), answers.size());
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.path, "/api/widgets/device");
    EXPECT_EQ(request.authorization, "Bearer " + token);
    EXPECT_EQ(request.body, "");
  }
}

TEST_F(RevokeTest, TheTokenTravelsOnlyOverHttpsToTheOrigin) {
  // The same server reached over plain http: nothing is sent.
  const std::string plain = "http://localhost:" + endpoint_.origin().substr(18);
  EXPECT_FALSE(revokeWith(connection(), plain));
  EXPECT_TRUE(endpoint_.seen().empty());
  EXPECT_TRUE(revokeWith(connection(), endpoint_.origin() + "/"));
  EXPECT_EQ(endpoint_.seen().size(), 1u);
}

TEST(WidgetDeviceEndpointTest, OnlyAnHttpsOriginGivesTheEndpoint) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://app.quorvel.es", "https://app.quorvel.es/api/widgets/device"},
      {"https://localhost:8443/", "https://localhost:8443/api/widgets/device"},
      {"HTTPS://App.Quorvel.es", "https://app.quorvel.es/api/widgets/device"},
      {"http://app.quorvel.es", ""},
      {"https://user@app.quorvel.es", ""},
      {"https://app.quorvel.es/despacho", ""},
      {"https://app.quorvel.es?x=1", ""},
      {"https://app.quorvel.es#f", ""},
      {"https://", ""},
      {"no es una dirección", ""},
      {"", ""},
  };
  for (const auto& [origin, expected] : cases) {
    core::TableBuildSettings settings(
        SettingsTable{{std::string(core::setting::workspaceOrigin), origin}});
    const auto endpoint = WidgetDeviceEndpoint::fromSettings(settings);
    EXPECT_EQ(endpoint ? endpoint->url() : "", expected) << origin;
  }
}

TEST(WidgetDeviceEndpointTest, TheProcessBuildsItsEndpointOnce) {
  core::TableBuildSettings first(
      SettingsTable{{std::string(core::setting::workspaceOrigin), "https://uno.quorvel.es"}});
  core::TableBuildSettings second(
      SettingsTable{{std::string(core::setting::workspaceOrigin), "https://dos.quorvel.es"}});
  const auto& endpoint = widgetDeviceEndpoint(first);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url(), "https://uno.quorvel.es/api/widgets/device");
  EXPECT_EQ(&widgetDeviceEndpoint(second), &endpoint);
}

TEST_F(RevokeTest, AnExpiredConnectionIsStillRevoked) {
  EXPECT_TRUE(revokeWith(connection(nowStamp - 24h), endpoint_.origin()));
}

TEST_F(RevokeTest, AMalformedTokenIsNeverSent) {
  for (std::string bad : {token.substr(1), token + "a", token.substr(2) + "\r\n",
                          token.substr(0, 21) + " " + token.substr(22), std::string()}) {
    auto revoked = connection();
    revoked.token = bad;
    EXPECT_FALSE(revokeWith(revoked, endpoint_.origin())) << bad;
  }
  EXPECT_TRUE(endpoint_.seen().empty());
}

TEST_F(RevokeTest, FailuresAnswerFalse) {
  // A port nobody listens on: take one from a server that has gone again.
  std::string closedOrigin;
  {
    DeviceEndpoint gone;
    closedOrigin = gone.origin();
  }
  EXPECT_FALSE(revokeWith(connection(), closedOrigin));
  EXPECT_FALSE(revokeWith(connection(), ""));
  EXPECT_FALSE(revokeWith(connection(), "not an origin"));
  EXPECT_TRUE(endpoint_.seen().empty());
}

}  // namespace
}  // namespace quorvel::store
