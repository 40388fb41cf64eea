// The push registration request as the workspace host's API takes it, over loopback.

#include <gtest/gtest.h>

#include "standin/standin_fixture.h"
#include "workspace/window_fixture.h"

namespace quorvel::workspace::testing {
namespace {

namespace demo = standin::demo;
using json = nlohmann::json;

class PushAgainstStandin : public standin::testing::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    // After a fatal failure in the base setup there is no usable server, so the origin is not
    // built from its port.
    if (HasFatalFailure()) return;
    origin_ = "https://localhost:" + std::to_string(server_->port());
  }

  // The demo user's sign-in cookies as the stand-in sets them on the web sign-in.
  std::vector<WebCookie> webSignIn() {
    httplib::Params form = {{"email", std::string(demo::demoEmail)},
                            {"password", std::string(demo::password)}};
    auto res = client()->Post("/login", form);
    EXPECT_TRUE(res && res->status == 303);
    std::vector<WebCookie> cookies;
    if (!res) return cookies;
    for (const auto& [name, value] : res->headers) {
      if (name != "Set-Cookie") continue;
      // Attributes after the first ';' are dropped and the pair is split at the first '='; a pair
      // without '=' gets the whole text as both name and value, because npos + 1 wraps to 0.
      const auto pair = value.substr(0, value.find(';'));
      const auto equals = pair.find('=');
      WebCookie cookie;
      cookie.name = pair.substr(0, equals);
      cookie.value = pair.substr(equals + 1);
      // Domain, path and secure are set here rather than read from the header, so the cookies fit
      // the loopback origin.
      cookie.domain = "localhost";
      cookie.path = "/";
      cookie.secure = true;
      cookies.push_back(cookie);
    }
    return cookies;
  }

  // A window signed in on `firm`'s page with notices allowed and a token; every request goes
  // to the stand-in.
  void openOn(WindowFixture& fx, std::string_view firm, std::vector<WebCookie> cookies) {
    const core::HttpClient http(standin::testing::certDir() / "ca.pem");
    fx.h.pushTransport = [http](core::HttpRequest request) {
      return http.send(std::move(request));
    };
    fx.notifications->state = "granted";
    fx.h.extraSettings["QuorvelPushEnvironment"] = "development";
    // The 32-byte token is in place before the model is made, so the first sync already has one.
    fx.h.remoteNotifications->receiveDeviceToken(std::vector<std::uint8_t>(32, 0x5a));
    fx.h.authenticate = fx.owner.function();
    fx.h.notifications = fx.notifications;
    auto& model = fx.h.make(origin_);
    fx.h.run(model.restoreSavedSignIn());
    fx.h.settle();
    // Cookies are set after the saved sign-in is restored and before arrival, so the registration
    // request sent on arrival can carry them.
    for (const auto& cookie : cookies) fx.h.cookies().pageSetCookie(cookie);
    fx.arrive(origin_ + "/workspace/" + std::string(firm) + "/dashboard");
    // The request runs on a worker: wait for its answer.
    ASSERT_TRUE(fx.h.executor->runUntil(
        [&] {
          fx.answerScripts();
          return !model.remoteBusy && fx.h.model->pendingTasks() == 0;
        },
        std::chrono::seconds(20)));
  }

  std::vector<json> remoteEvents(WindowFixture& fx) {
    std::vector<json> found;
    for (const auto& [name, payload] : fx.pageEvents()) {
      if (name == "quorvel:remote-notifications") found.push_back(payload);
    }
    return found;
  }

  std::string origin_;
};

TEST_F(PushAgainstStandin, TheServerTakesTheRegistrationAndItsWithdrawal) {
  WindowFixture fx;
  openOn(fx, demo::firmMartin, webSignIn());
  auto& model = fx.model();
  EXPECT_EQ(model.remoteConnectedFirm, core::Uuid::parse(demo::firmMartin));
  EXPECT_EQ(fx.h.defaults->boolean("Quorvel.pushConnected"), true);
  ASSERT_FALSE(remoteEvents(fx).empty());
  EXPECT_EQ(remoteEvents(fx).back()["connected"], true);

  bool withdrawn = false;
  // The coroutine lambda takes the model and the result as parameters rather than captures:
  // captures die with the temporary lambda, while parameters live in the coroutine frame.
  fx.h.executor->runTask([](FullWorkspaceModel& m, bool& out) -> core::Task<void> {
    auto sending = m.sendPushRegistration(true, true);
    out = co_await std::move(sending);
  }(model, withdrawn));
  EXPECT_TRUE(withdrawn);
  EXPECT_EQ(fx.h.defaults->boolean("Quorvel.pushConnected"), false);
}

TEST_F(PushAgainstStandin, AFirmOfAnotherUserIsRefused) {
  WindowFixture fx;
  // firmCosta belongs to another demo user, so the server refuses it and nothing is marked
  // connected.
  openOn(fx, demo::firmCosta, webSignIn());
  EXPECT_FALSE(fx.model().remoteConnectedFirm);
  EXPECT_FALSE(fx.h.defaults->boolean("Quorvel.pushConnected"));
  ASSERT_FALSE(remoteEvents(fx).empty());
  EXPECT_EQ(remoteEvents(fx).back()["connected"], false);
}

TEST_F(PushAgainstStandin, TheRedirectToTheSignInPageIsNotFollowed) {
  WindowFixture fx;
  WebCookie stale;
  stale.name = "sb-standin-auth-token";
  stale.value = "not-a-session";
  stale.domain = "localhost";
  stale.path = "/";
  // The stale cookie is no valid session; because the redirect is not followed, the page receives
  // the generic failure message rather than a sign-in page.
  openOn(fx, demo::firmMartin, {stale});
  EXPECT_FALSE(fx.model().remoteConnectedFirm);
  ASSERT_FALSE(remoteEvents(fx).empty());
  EXPECT_EQ(remoteEvents(fx).back(),
            (json{{"connected", false},
                  {"message",
                   "No se pudo conectar con los avisos del sistema. Revisa la conexión y vuelve a "
                   "intentarlo."}}));
}

}  // namespace
}  // namespace quorvel::workspace::testing
