#include "standin_fixture.h"

#include <fstream>
#include <regex>
#include <set>

namespace quorvel::standin::testing {
namespace {

using nlohmann::json;

const std::string kDevice = "5B0C4F7E-9A1D-4E6B-8C2F-3D7A1E9B0C44";

class Widgets : public StandinTest {
 protected:
  std::string webSignIn(std::string_view email = demo::demoEmail) {
    httplib::Params form = {{"email", std::string(email)},
                            {"password", std::string(demo::password)}};
    auto res = client()->Post("/login", form);
    EXPECT_EQ(res->status, 303);
    return cookiePair(res);
  }

  // Raises the web session with the authenticator code, as the verification page does.
  std::string webVerify(const std::string& cookie, const std::string& code) {
    httplib::Params form = {{"firm", std::string(demo::firmMartin)}, {"code", code}};
    auto res = client()->Post("/cuenta/verificar", httplib::Headers{{"Cookie", cookie}}, form);
    EXPECT_TRUE(res);
    if (!res || res->status != 303) return "";
    EXPECT_EQ(res->get_header_value("Location"),
              "/workspace/" + std::string(demo::firmMartin) + "/dashboard");
    return cookiePair(res);
  }

  httplib::Result connect(const std::string& cookie, std::string_view firm = demo::firmMartin,
                          const std::string& origin = "") {
    httplib::Headers headers = {{"Cookie", cookie}};
    if (!origin.empty()) headers.emplace("Origin", origin);
    std::string upperFirm(firm);
    for (auto& c : upperFirm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return client()->Post("/api/widgets/device", headers,
                          json{{"firmId", upperFirm}, {"deviceId", kDevice}}.dump(),
                          "application/json");
  }

  std::string connectedToken() {
    auto cookie = webVerify(webSignIn(), totp());
    auto res = connect(cookie);
    EXPECT_EQ(res->status, 200) << res->body;
    return bodyOf(res).value("token", "");
  }

  httplib::Result summary(const std::string& token) {
    return client()->Get("/api/widgets/device", {{"Authorization", "Bearer " + token}});
  }
  httplib::Result revoke(const std::string& token) {
    return client()->Delete("/api/widgets/device", {{"Authorization", "Bearer " + token}});
  }
};

TEST_F(Widgets, ConnectingNeedsASecondFactorSessionOfAMember) {
  auto cookie = webSignIn();
  auto refused = connect(cookie);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(bodyOf(refused)["code"], "MFA_REQUIRED");
  EXPECT_TRUE(bodyOf(refused)["error"].is_string());

  // The verification page refuses a wrong code and keeps the session as it was.
  auto page = client()->Get("/cuenta/verificar?firm=" + std::string(demo::firmMartin),
                            {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(webVerify(cookie, totp() == "000000" ? "111111" : "000000"), "");

  auto raised = webVerify(cookie, totp());
  ASSERT_FALSE(raised.empty());
  auto res = connect(raised);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto body = bodyOf(res);
  EXPECT_TRUE(std::regex_match(body["token"].get<std::string>(), std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(body["expiresAt"], "2025-04-02T11:06:40.000Z");  // thirty days on

  // A user without a second factor connects with the password session.
  auto ana = connect(webSignIn(demo::anaEmail), demo::firmCosta);
  ASSERT_TRUE(ana);
  EXPECT_EQ(ana->status, 200);
}

TEST_F(Widgets, ConnectingRefusesForeignRequests) {
  auto cookie = webVerify(webSignIn(), totp());
  struct Case {
    const char* name;
    httplib::Result res;
    int status;
  };
  auto c = client();
  Case cases[] = {
      {"no session", connect(""), 401},
      {"other site", connect(cookie, demo::firmMartin, "https://evil.test"), 403},
      {"not a member", connect(cookie, demo::firmCosta), 403},
      {"form post",
       c->Post("/api/widgets/device", httplib::Headers{{"Cookie", cookie}},
               "firmId=" + std::string(demo::firmMartin) + "&deviceId=" + kDevice,
               "application/x-www-form-urlencoded"),
       415},
      {"bad body",
       c->Post("/api/widgets/device", httplib::Headers{{"Cookie", cookie}},
               json{{"firmId", demo::firmMartin}, {"deviceId", "phone"}}.dump(),
               "application/json"),
       400},
  };
  for (auto& k : cases) {
    ASSERT_TRUE(k.res) << k.name;
    EXPECT_EQ(k.res->status, k.status) << k.name;
    EXPECT_TRUE(bodyOf(k.res)["error"].is_string()) << k.name;
  }
  auto same =
      connect(cookie, demo::firmMartin, "https://localhost:" + std::to_string(server_->port()));
  EXPECT_EQ(same->status, 200);
}

TEST_F(Widgets, SummaryCountsEveryKindOnceAndExpiresSoon) {
  auto res = summary(connectedToken());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto body = bodyOf(res);
  const std::vector<std::string> kinds = {"AGENDA", "DEADLINES", "TASKS", "MESSAGES",
                                          "RECENT", "DOCUMENTS", "NEWS"};
  ASSERT_EQ(body["counts"].size(), kinds.size());
  std::int64_t total = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(body["counts"][i]["kind"], kinds[i]);
    auto n = body["counts"][i]["count"].get<std::int64_t>();
    EXPECT_GE(n, 0);
    total += n;
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(body["updatedAt"], "2025-03-03T11:06:40.000Z");
  EXPECT_EQ(body["expiresAt"], "2025-03-03T11:16:40.000Z");  // within the 660 s widgets accept
  EXPECT_LE(res->body.size(), 16384u);
}

TEST_F(Widgets, RevokedReplacedAndExpiredTokensStopWorking) {
  auto token = connectedToken();
  ASSERT_EQ(summary(token)->status, 200);
  auto revoked = revoke(token);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 200);
  EXPECT_EQ(summary(token)->status, 401);
  EXPECT_EQ(revoke(token)->status, 401);
  EXPECT_EQ(revoke(std::string(43, 'A'))->status, 401);
  EXPECT_EQ(client()->Delete("/api/widgets/device")->status, 401);

  // Connecting the same device again replaces its token.
  advance(60);
  auto first = connectedToken();
  advance(60);
  auto second = connectedToken();
  EXPECT_EQ(summary(first)->status, 401);
  EXPECT_EQ(summary(second)->status, 200);

  advance(30 * 86400);
  EXPECT_EQ(summary(second)->status, 401);
}

TEST_F(Widgets, TestsScriptTheNextSummaryWholeWithTheAdminKey) {
  auto token = connectedToken();
  server_->answerNextWidgetSummary(302, "", "text/plain", {{"Location", "/elsewhere"}});
  auto moved = summary(token);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "/elsewhere");
  EXPECT_EQ(summary(token)->status, 200);  // once only

  std::ifstream in(dataDir_ / "admin-key");
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto c = client();
  const json script = {{"status", 200}, {"body", "{\"counts\":[]}"}};
  EXPECT_EQ(c->Post("/standin/admin/widget-summaries", {{"X-Standin-Admin-Key", "guess"}},
                    script.dump(), "application/json")
                ->status,
            403);
  EXPECT_EQ(c->Post("/standin/admin/widget-summaries", {{"X-Standin-Admin-Key", key}},
                    R"({"status":200})", "application/json")
                ->status,
            400);
  EXPECT_EQ(c->Post("/standin/admin/widget-summaries", {{"X-Standin-Admin-Key", key}},
                    script.dump(), "application/json")
                ->status,
            204);
  auto scripted = summary("not-even-a-token");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->status, 200);
  EXPECT_EQ(scripted->body, "{\"counts\":[]}");
  EXPECT_EQ(summary("not-even-a-token")->status, 401);
}

}  // namespace
}  // namespace quorvel::standin::testing
