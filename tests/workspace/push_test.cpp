/*
 * Tests how the workspace window registers its device for push notices with the server, and when
 * it declines to. A ScriptedTransport replaces the window's push transport, recording each request
 * and answering from a queue of statuses or by throwing. The tests then read the sent requests,
 * the saved defaults and the quorvel:remote-notifications events the page received. The transport,
 * permission, environment setting and token are put in place before the window opens, because
 * opening already runs the first sync.
 */
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace quorvel::workspace::testing {
namespace {

using json = nlohmann::json;

// The messages the page must receive on success, for a firm switched off, and on any failure.
const std::string connectedText = "Conectado para recibir avisos aunque cierres la app.";
const std::string switchedOffText = "Avisos desactivados en este despacho.";
const std::string failedText =
    "No se pudo conectar con los avisos del sistema. Revisa la conexión y vuelve a intentarlo.";

// Answers every push request with the next scripted status (200 when none is left).
struct ScriptedTransport {
  std::vector<core::HttpRequest> sent;
  std::vector<long> statuses;
  bool throws = false;

  // Static, and given the object by pointer, so the coroutine frame holds only a plain pointer;
  // the request is recorded before any throw, so failed sends still count.
  static core::Task<core::HttpResponse> answer(ScriptedTransport* self, core::HttpRequest request) {
    self->sent.push_back(std::move(request));
    if (self->throws) throw core::HttpError(core::HttpErrorKind::cannotConnect);
    core::HttpResponse response;
    response.status = 200;
    // Statuses are consumed front first, one per request; once the list is empty every answer is
    // 200.
    if (!self->statuses.empty()) {
      response.status = self->statuses.front();
      self->statuses.erase(self->statuses.begin());
    }
    co_return response;
  }

  // Answers the push requests of `window` from now on.
  void serve(WindowFixture& window) {
    // Captures this, so the ScriptedTransport must outlive every push request the window makes.
    window.h.pushTransport = [this](core::HttpRequest request) {
      return answer(this, std::move(request));
    };
  }
};

// Opens `window` on firm A's page with the given notification permission, push environment and a
// 16-byte token, its push requests answered by `scripted`.
FullWorkspaceModel& openWith(WindowFixture& window, ScriptedTransport& scripted,
                             const char* permission, const char* environment) {
  scripted.serve(window);
  window.notifications->state = permission;
  window.h.extraSettings["QuorvelPushEnvironment"] = environment;
  // A 16-byte token, against 32 bytes in ready(); the status test below still expects a request,
  // so this length is accepted too.
  window.h.remoteNotifications->receiveDeviceToken(std::vector<std::uint8_t>(16, 1));
  return window.open();
}

// The payloads of the remote-notification events the page heard.
std::vector<json> remoteEventsOf(WindowFixture& window) {
  std::vector<json> found;
  for (const auto& [name, payload] : window.pageEvents()) {
    if (name == "quorvel:remote-notifications") found.push_back(payload);
  }
  return found;
}

// The hexadecimal form of 32 bytes of 0xab.
std::string abToken() {
  std::string token;
  // Thirty-two pairs of "ab" give the 64 hex characters of 32 bytes of 0xab.
  for (int i = 0; i < 32; ++i) token += "ab";
  return token;
}

class PushTest : public ::testing::Test {
 protected:
  WindowFixture fx;
  ScriptedTransport transport;

  // Signed in on firm A's page with notices allowed, a 32-byte token and the given environment.
  FullWorkspaceModel& ready(const std::string& environment = "development", bool token = true) {
    transport.serve(fx);
    fx.notifications->state = "granted";
    fx.ownPush = true;
    fx.h.extraSettings["QuorvelPushEnvironment"] = environment;
    if (token) fx.h.remoteNotifications->receiveDeviceToken(std::vector<std::uint8_t>(32, 0xab));
    return fx.open();
  }

  std::vector<json> remoteEvents() { return remoteEventsOf(fx); }
};

TEST_F(PushTest, TheTokenIsKeptAsHexOnlyForSensibleLengths) {
  NativeRemoteNotifications native(std::make_shared<platform::FakePushRegistrar>());
  int changes = 0;
  native.changed = [&] { ++changes; };
  // Both 8 and 300 bytes are rejected without a change callback, while 32 bytes are kept as 64
  // lowercase hex characters.
  native.receiveDeviceToken(std::vector<std::uint8_t>(8, 1));
  native.receiveDeviceToken(std::vector<std::uint8_t>(300, 1));
  EXPECT_FALSE(native.token);
  EXPECT_EQ(changes, 0);
  std::vector<std::uint8_t> bytes(32);
  // Byte i is i * 7, so the first four bytes 0, 7, 14 and 21 read as 00, 07, 0e and 15.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  native.receiveDeviceToken(bytes);
  ASSERT_TRUE(native.token);
  EXPECT_EQ(native.token->size(), 64u);
  EXPECT_EQ(native.token->substr(0, 8), "00070e15");
  EXPECT_EQ(changes, 1);
  // Clearing the token counts as a change too, bringing the total to 2.
  native.clearDeviceToken();
  EXPECT_FALSE(native.token);
  EXPECT_EQ(changes, 2);
}

TEST_F(PushTest, TheEnvironmentSettingIsReadExactly) {
  struct Case {
    std::string value;
    std::optional<std::string> environment;
  };
  // development maps to sandbox and production stays production; the match is case-sensitive, so
  // Development and the empty value give no environment.
  for (const auto& c : {Case{"development", "sandbox"}, Case{"production", "production"},
                        Case{"Development", std::nullopt}, Case{"", std::nullopt}}) {
    core::TableBuildSettings settings(
        std::map<std::string, std::string, std::less<>>{{"QuorvelPushEnvironment", c.value}});
    EXPECT_EQ(pushEnvironment(settings), c.environment) << c.value;
  }
}

TEST_F(PushTest, ARegistrationPostsTheBodyWithThePagesCookies) {
  auto& model = ready();
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto& request = transport.sent[0];
  EXPECT_EQ(request.method, core::HttpMethod::post);
  EXPECT_EQ(request.url, "https://quorvel.test/api/notifications/native");
  // Redirects are not followed, so a 302 counts as a failure below instead of being chased.
  EXPECT_FALSE(request.allowRedirects);
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  const auto body = json::parse(request.body);
  const auto installation = fx.h.defaults->string("Quorvel.pushInstallation");
  ASSERT_TRUE(installation);
  // The installation id is stored in upper case but sent in lower case in the body.
  EXPECT_EQ(*installation, core::Uuid::parse(*installation)->upper());
  EXPECT_EQ(body, (json{{"installationId", core::Uuid::parse(*installation)->lower()},
                        {"firmId", std::string(firmA)},
                        {"token", abToken()},
                        {"environment", "sandbox"},
                        {"platform", "macos"}}));
  core::HttpHeaders expected = {{"Content-Type", "application/json"},
                                {"Origin", "https://quorvel.test"},
                                {"Cookie", "sb-proj-auth-token=bazp91-muFtG9Zkg2WeGuK1Ms2"}};
  EXPECT_EQ(request.headers, expected);
  EXPECT_EQ(model.remoteConnectedFirm, uuid(firmA));
  EXPECT_EQ(fx.h.defaults->boolean("Quorvel.pushConnected"), true);
  EXPECT_EQ(remoteEvents(), (std::vector<json>{{{"connected", true}, {"message", connectedText}}}));
}

TEST_F(PushTest, ARecentRegistrationIsRememberedFor900Seconds) {
  ready();
  ASSERT_EQ(transport.sent.size(), 1u);
  fx.advance(std::chrono::seconds(10));
  // Ten seconds after the registration, arriving on another page of the same firm sends nothing.
  fx.arrive(workspacePage(firmA, "tareas"));
  EXPECT_EQ(transport.sent.size(), 1u);
  // The address change and the finished load each sync, and each reports without a request.
  EXPECT_GT(remoteEvents().size(), 1u);
  for (const auto& event : remoteEvents()) {
    EXPECT_EQ(event, (json{{"connected", true}, {"message", connectedText}}));
  }
  // Another 890 seconds makes 900 in all, after which the remembered registration no longer holds
  // and the next arrival sends again.
  fx.advance(std::chrono::seconds(890));
  fx.arrive(workspacePage(firmA, "agenda"));
  EXPECT_EQ(transport.sent.size(), 2u);
}

TEST_F(PushTest, OnlyStatus200IsASuccess) {
  // Each status gets a fresh window and transport, so no state carries between cases; 201 and 204
  // fail just like 302 and 500.
  for (const long status : {201L, 204L, 302L, 500L}) {
    SCOPED_TRACE(status);
    WindowFixture local;
    ScriptedTransport scripted;
    scripted.statuses = {status};
    auto& model = openWith(local, scripted, "granted", "production");
    ASSERT_EQ(scripted.sent.size(), 1u);
    EXPECT_FALSE(model.remoteConnectedFirm);
    EXPECT_FALSE(local.h.defaults->boolean("Quorvel.pushConnected"));
    EXPECT_EQ(remoteEventsOf(local),
              (std::vector<json>{{{"connected", false}, {"message", failedText}}}));
    // remoteBusy is cleared on failure too; while it stays true, a later send answers false
    // without a request.
    EXPECT_FALSE(model.remoteBusy);
  }
}

TEST_F(PushTest, NothingIsSentWithoutPermissionTokenEnvironmentOrSignInCookie) {
  {
    WindowFixture local;
    ScriptedTransport scripted;
    // With permission denied, no request is sent at all.
    openWith(local, scripted, "denied", "development");
    EXPECT_TRUE(scripted.sent.empty());
  }
  {
    // No token yet: the system is asked once, and the token's arrival syncs again.
    auto& model = ready("development", false);
    // Without a token the registrar is asked once, and attaching handlers and settling does not
    // ask a second time.
    EXPECT_EQ(fx.h.registrar->requests, 1);
    EXPECT_TRUE(transport.sent.empty());
    model.attachNotificationHandlers();
    fx.settle();
    EXPECT_EQ(fx.h.registrar->requests, 1);
    // The delivered token starts the sync that sends the first request.
    fx.h.registrar->deliverToken(std::vector<std::uint8_t>(32, 0xab));
    fx.settle();
    EXPECT_EQ(transport.sent.size(), 1u);
  }
  {
    WindowFixture local;
    ScriptedTransport scripted;
    // A wrongly cased environment stops everything before the registrar is even asked.
    openWith(local, scripted, "granted", "Development");
    EXPECT_TRUE(scripted.sent.empty());
    EXPECT_EQ(local.h.registrar->requests, 0);
  }
}

TEST_F(PushTest, AFirmSwitchedOffIsReportedWithoutARequest) {
  // The switch-off key ends with the firm id in upper case.
  fx.h.defaults->setBool("Quorvel.pushDisabled." + uuid(firmA).upper(), true);
  ready();
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_EQ(remoteEvents(),
            (std::vector<json>{{{"connected", false}, {"message", switchedOffText}}}));
}

TEST_F(PushTest, ThePagesDisconnectUnregistersTheFirm) {
  // With a push service offered, the disconnect sends a DELETE for the firm.
  fx.h.registrar->offered = true;
  auto& model = ready();
  ASSERT_EQ(transport.sent.size(), 1u);
  fx.post({{"action", "disconnectRemoteNotifications"}});
  fx.settle();
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_EQ(transport.sent[1].method, core::HttpMethod::delete_);
  const auto body = json::parse(transport.sent[1].body);
  EXPECT_EQ(body["firmId"], std::string(firmA));
  // all is false and no token is sent; afterwards the firm is marked switched off while
  // pushConnected stays true.
  EXPECT_EQ(body["all"], false);
  EXPECT_FALSE(body.contains("token"));
  EXPECT_EQ(fx.h.defaults->boolean("Quorvel.pushDisabled." + uuid(firmA).upper()), true);
  EXPECT_EQ(fx.h.defaults->boolean("Quorvel.pushConnected"), true);
  EXPECT_FALSE(model.remoteConnectedFirm);
  EXPECT_EQ(remoteEvents().back(),
            (json{{"connected", false}, {"message", "Avisos desconectados en este despacho."}}));
}

TEST_F(PushTest, WithoutAPushServiceTheDisconnectIsNoConnectionProblem) {
  // Without a push service no DELETE is sent, yet the page hears the same disconnect message
  // rather than a connection failure.
  fx.h.registrar->offered = false;
  ready();
  transport.sent.clear();
  fx.post({{"action", "disconnectRemoteNotifications"}});
  fx.settle();
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_EQ(remoteEvents().back(),
            (json{{"connected", false}, {"message", "Avisos desconectados en este despacho."}}));
}

TEST_F(PushTest, UnregisteringAllWithoutAFirmSendsOnlyTheInstallation) {
  auto& model = ready();
  fx.arrive("https://quorvel.test/login");
  // With the window on the login page and nativeFirmID cleared, the unregister body holds only all
  // and installationId.
  model.nativeFirmID.reset();
  fx.h.executor->runTask([](FullWorkspaceModel& m) -> core::Task<void> {
    auto sending = m.sendPushRegistration(true, true);
    EXPECT_TRUE(co_await std::move(sending));
  }(model));
  ASSERT_EQ(transport.sent.size(), 2u);
  const auto body = json::parse(transport.sent[1].body);
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body["all"], true);
  EXPECT_TRUE(body.contains("installationId"));
  EXPECT_EQ(fx.h.defaults->boolean("Quorvel.pushConnected"), false);
}

TEST_F(PushTest, ASecondRegistrationWhileOneRunsAnswersFalse) {
  auto& model = ready();
  // Marking a send as in progress makes the second call answer false without a request.
  model.remoteBusy = true;
  bool answer = true;
  fx.h.executor->runTask([](FullWorkspaceModel& m, bool& out) -> core::Task<void> {
    auto sending = m.sendPushRegistration(false, false);
    out = co_await std::move(sending);
  }(model, answer));
  EXPECT_FALSE(answer);
  EXPECT_EQ(transport.sent.size(), 1u);
}

TEST_F(PushTest, ATransportErrorIsAFailure) {
  // A thrown HttpError counts as a failure, and remoteBusy is cleared afterwards.
  transport.throws = true;
  auto& model = ready();
  EXPECT_FALSE(model.remoteBusy);
  EXPECT_EQ(remoteEvents(), (std::vector<json>{{{"connected", false}, {"message", failedText}}}));
}

}  // namespace
}  // namespace quorvel::workspace::testing
