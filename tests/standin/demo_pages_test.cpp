#include "standin/web_session.h"
#include "standin_fixture.h"

namespace quorvel::standin::testing {
namespace {

class DemoPages : public StandinTest {
 protected:
  std::string signedInCookie() {
    httplib::Params form = {{"email", std::string(demo::demoEmail)},
                            {"password", std::string(demo::password)}};
    auto res = client()->Post("/login", form);
    EXPECT_TRUE(res);
    return res ? cookiePair(res) : std::string();
  }

  static std::string checksPath(std::string_view firm) {
    return "/workspace/" + std::string(firm) + "/pruebas";
  }
};

TEST(SessionCookiePieces, ALongValueIsSplitIntoNumberedPiecesThatJoinBack) {
  const std::string limit(kSessionCookiePieceLength, 'a');
  EXPECT_EQ(sessionCookiePieces(limit),
            (std::vector<std::pair<std::string, std::string>>{{kSessionCookie, limit}}));

  std::string longValue;
  for (std::size_t i = 0; i < 2 * kSessionCookiePieceLength + 5; ++i) {
    longValue.push_back(static_cast<char>('a' + i % 26));
  }
  const auto pieces = sessionCookiePieces(longValue);
  ASSERT_EQ(pieces.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].first, std::string(kSessionCookie) + "." + std::to_string(i));
    EXPECT_LE(pieces[i].second.size(), kSessionCookiePieceLength);
    joined += pieces[i].second;
  }
  EXPECT_EQ(joined, longValue);
}

TEST_F(DemoPages, ASessionSentInPiecesIsTheSameSession) {
  auto cookie = signedInCookie();
  const auto value = cookie.substr(cookie.find('=') + 1);
  // Split as a browser would send it back had it been set in pieces, out of order.
  const auto half = value.size() / 2;
  const std::string pieces = std::string(kSessionCookie) + ".1=" + value.substr(half) + "; " +
                             kSessionCookie + ".0=" + value.substr(0, half);
  auto res = client()->Get(checksPath(demo::firmMartin), {{"Cookie", pieces}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // A missing first piece is no session.
  res = client()->Get(checksPath(demo::firmMartin),
                      {{"Cookie", std::string(kSessionCookie) + ".1=" + value.substr(half)}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
}

TEST_F(DemoPages, SignInAndSignOutLeaveNoStalePiecesBehind) {
  httplib::Params form = {{"email", std::string(demo::demoEmail)},
                          {"password", std::string(demo::password)}};
  auto signIn = client()->Post("/login", form);
  ASSERT_TRUE(signIn);
  auto signOut = client()->Post("/logout", {{"Cookie", cookiePair(signIn)}}, "",
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(signOut);
  for (const auto* res : {&signIn, &signOut}) {
    bool firstPieceCleared = false;
    const auto count = (*res)->get_header_value_count("Set-Cookie");
    for (std::size_t i = 0; i < count; ++i) {
      const auto header = (*res)->get_header_value("Set-Cookie", i);
      if (header.rfind(std::string(kSessionCookie) + ".0=;", 0) == 0) {
        firstPieceCleared = header.find("Max-Age=0") != std::string::npos;
      }
    }
    EXPECT_TRUE(firstPieceCleared);
  }
}

TEST_F(DemoPages, TheChecksPageBelongsToTheSignedInMembersOfTheFirm) {
  auto anonymous = client()->Get(checksPath(demo::firmMartin));
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 303);
  EXPECT_EQ(anonymous->get_header_value("Location"), "/login");

  const auto cookie = signedInCookie();
  auto page = client()->Get(checksPath(demo::firmMartin), {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The other origin is the same server by address; it may be framed, nothing else.
  const std::string other = "https://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_NE(page->body.find("src=\"" + other + "/pruebas/marco?nombre=ajeno\""), std::string::npos);
  const auto policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("frame-src 'self' " + other + ";"), std::string::npos) << policy;
  EXPECT_EQ(page->get_header_value_count("Content-Security-Policy"), 1u);

  auto stranger =
      client()->Get(checksPath("00000000-0000-4000-8000-000000000000"), {{"Cookie", cookie}});
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 403);
}

TEST_F(DemoPages, TheMessagesScriptPostsEveryActionOfTheApplication) {
  auto res = client()->Get("/pruebas/mensajes.js");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (const char* action :
       {"appearance", "openDeviceTools", "scanDocument", "requestNotificationPermission",
        "queryNotificationPermission", "disconnectRemoteNotifications", "showNotification",
        "scheduleNotification", "syncDeadlineNotifications", "clearNotifications"}) {
    SCOPED_TRACE(action);
    EXPECT_NE(res->body.find(std::string("action: '") + action + "'"), std::string::npos);
  }
  for (const char* event :
       {"quorvel:scan-result", "quorvel:notification-permission", "quorvel:remote-notifications"}) {
    EXPECT_NE(res->body.find(event), std::string::npos) << event;
  }

  // Every button the script binds is on the page.
  auto page = client()->Get(checksPath(demo::firmMartin), {{"Cookie", signedInCookie()}});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  std::size_t bound = 0;
  for (std::size_t at = res->body.find("\n    '"); at != std::string::npos;
       at = res->body.find("\n    '", at + 1)) {
    const auto start = at + 6;
    const auto id = res->body.substr(start, res->body.find('\'', start) - start);
    EXPECT_NE(page->body.find("id=\"mensaje-" + id + "\""), std::string::npos) << id;
    ++bound;
  }
  EXPECT_GE(bound, 10u);
}

}  // namespace
}  // namespace quorvel::standin::testing
