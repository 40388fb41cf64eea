#include "standin_fixture.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>

namespace quorvel::standin::testing {
namespace {

using nlohmann::json;

const std::string kFactorPath = "/auth/v1/factors/" + std::string(demo::factorDemo);

class Auth : public StandinTest {
 protected:
  // The claims of an access token, after checking its HS256 signature with the data folder's
  // secret independently of the server's own code.
  json verifiedClaims(const std::string& token) {
    std::ifstream in(dataDir_ / "jwt-secret");
    std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto dot = token.rfind('.');
    auto input = token.substr(0, dot);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
    EXPECT_EQ(base64UrlEncode(std::string(reinterpret_cast<char*>(mac), length)),
              token.substr(dot + 1));
    auto header = json::parse(*base64UrlDecode(token.substr(0, token.find('.'))));
    EXPECT_EQ(header["alg"], "HS256");
    auto first = token.find('.');
    return json::parse(*base64UrlDecode(token.substr(first + 1, dot - first - 1)));
  }

  static void expectAuthError(const httplib::Result& res, int status, const std::string& code,
                              const std::string& msg = "") {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << res->body;
    auto body = bodyOf(res);
    EXPECT_EQ(body["code"], status);
    EXPECT_EQ(body["error_code"], code) << res->body;
    if (!msg.empty()) {
      EXPECT_EQ(body["msg"], msg);
    }
  }

  httplib::Result getUser(const std::string& token) {
    return client()->Get("/auth/v1/user", backendHeaders(token));
  }

  httplib::Result refresh(const std::string& refreshToken) {
    return postJson("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refreshToken}});
  }

  httplib::Result challenge(const std::string& token) {
    return postJson(kFactorPath + "/challenge", json::object(), token);
  }

  httplib::Result verify(const std::string& token, const std::string& challengeId,
                         const std::string& code) {
    return postJson(kFactorPath + "/verify", {{"challenge_id", challengeId}, {"code", code}},
                    token);
  }
};

TEST_F(Auth, EveryBackendRequestNeedsThePublicKey) {
  auto c = client();
  std::string body = json{{"email", demo::demoEmail}, {"password", demo::password}}.dump();
  struct Case {
    httplib::Headers headers;
    std::string path;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{}, "/auth/v1/token?grant_type=password", 401, "No API key found in request"},
      {{{"apikey", "other-key"}}, "/auth/v1/token?grant_type=password", 401, "Invalid API key"},
      {{}, "/auth/v1/token?grant_type=password&apikey=standin-public-key", 200, ""},
  };
  for (const auto& k : cases) {
    auto res = c->Post(k.path, k.headers, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << k.path;
    if (!k.message.empty()) {
      EXPECT_EQ(bodyOf(res)["message"], k.message);
    }
  }
  auto user = c->Get("/auth/v1/user");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 401);
}

TEST_F(Auth, PasswordGrantAnswersASignedSessionAtTheFirstLevel) {
  auto answer = passwordGrant();
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer["token_type"], "bearer");
  EXPECT_EQ(answer["expires_in"], 3600);
  EXPECT_EQ(answer["expires_at"], kStartTime + 3600);
  EXPECT_FALSE(answer["refresh_token"].get<std::string>().empty());
  const auto& user = answer["user"];
  EXPECT_EQ(user["id"], demo::userDemo);
  EXPECT_EQ(user["email"], demo::demoEmail);
  EXPECT_EQ(user["aud"], "authenticated");
  ASSERT_EQ(user["factors"].size(), 1u);
  EXPECT_EQ(user["factors"][0]["id"], demo::factorDemo);
  EXPECT_EQ(user["factors"][0]["factor_type"], "totp");
  EXPECT_EQ(user["factors"][0]["status"], "verified");

  auto claims = verifiedClaims(answer["access_token"]);
  EXPECT_EQ(claims["sub"], demo::userDemo);
  EXPECT_EQ(claims["email"], demo::demoEmail);
  EXPECT_EQ(claims["exp"], kStartTime + 3600);
  EXPECT_EQ(claims["role"], "authenticated");
  EXPECT_EQ(claims["aal"], "aal1");
  ASSERT_EQ(claims["amr"].size(), 1u);
  EXPECT_EQ(claims["amr"][0]["method"], "password");
  EXPECT_EQ(claims["amr"][0]["timestamp"], kStartTime);
  EXPECT_TRUE(canonicalUuid(claims["session_id"].get<std::string>()));

  // The e-mail is matched in any letter case; a user without a factor has none listed.
  EXPECT_FALSE(passwordGrant("DEMO@QUORVEL.TEST").empty());
  auto ana = passwordGrant(demo::anaEmail);
  ASSERT_FALSE(ana.empty());
  EXPECT_FALSE(ana["user"].contains("factors"));
}

TEST_F(Auth, RefusedGrantsUseGoTrueErrorShapes) {
  const std::string password = "/auth/v1/token?grant_type=password";
  struct Case {
    std::string path;
    std::string body;
    std::string code;
    std::string msg;
  };
  const Case cases[] = {
      {password, R"({"email":"demo@quorvel.test","password":"wrong"})", "invalid_credentials",
       "Invalid login credentials"},
      {password, R"({"email":"nobody@quorvel.test","password":"demo-password"})",
       "invalid_credentials", "Invalid login credentials"},
      {password, R"({"email":"demo@quorvel.test"})", "invalid_credentials",
       "Invalid login credentials"},
      {password, R"({"email":"demo@quorvel.test","password":"demo-password")", "bad_json", ""},
      {password, R"(["demo@quorvel.test"])", "bad_json", ""},
      {"/auth/v1/token?grant_type=magic", "{}", "validation_failed", ""},
      {"/auth/v1/token?grant_type=refresh_token", "{}", "validation_failed",
       "refresh_token required"},
      {"/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":"unknown"})",
       "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    expectAuthError(client()->Post(c.path, backendHeaders(), c.body, "application/json"), 400,
                    c.code, c.msg);
  }
}

TEST_F(Auth, UserNeedsAValidUnexpiredTokenOfALiveSession) {
  auto answer = passwordGrant();
  std::string token = answer["access_token"];
  auto ok = getUser(token);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(bodyOf(ok)["factors"][0]["status"], "verified");

  expectAuthError(client()->Get("/auth/v1/user", backendHeaders()), 401, "no_authorization",
                  "This endpoint requires a Bearer token");
  auto tampered = token;
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  for (const std::string& bad :
       {std::string("standin-public-key"), std::string("a.b.c"), tampered}) {
    SCOPED_TRACE(bad);
    expectAuthError(getUser(bad), 403, "bad_jwt");
  }
  // Another server's secret signs tokens this one refuses.
  auto header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  auto claims = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  expectAuthError(getUser(header + "." + claims + "." + base64UrlEncode(std::string(32, 'x'))), 403,
                  "bad_jwt");
  auto none = base64UrlEncode(R"({"alg":"none","typ":"JWT"})");
  expectAuthError(getUser(none + "." + claims + "."), 403, "bad_jwt");

  advance(3600);
  auto expired = getUser(token);
  expectAuthError(expired, 403, "bad_jwt");
  EXPECT_NE(bodyOf(expired)["msg"].get<std::string>().find("token is expired"), std::string::npos);
}

TEST_F(Auth, RefreshRotatesTokensAndTreatsReuseAsTheft) {
  auto first = passwordGrant();
  std::string original = first["refresh_token"];
  advance(60);
  auto rotated = refresh(original);
  ASSERT_TRUE(rotated);
  ASSERT_EQ(rotated->status, 200);
  auto second = bodyOf(rotated);
  EXPECT_NE(second["refresh_token"], original);
  EXPECT_EQ(second["expires_at"], kStartTime + 60 + 3600);
  auto claims = verifiedClaims(second["access_token"]);
  EXPECT_EQ(claims["session_id"], verifiedClaims(first["access_token"])["session_id"]);

  // Presenting the used token again fails, and takes the whole session's tokens with it.
  expectAuthError(refresh(original), 400, "refresh_token_already_used",
                  "Invalid Refresh Token: Already Used");
  expectAuthError(refresh(second["refresh_token"]), 400, "refresh_token_already_used");
}

TEST_F(Auth, SecondFactorRaisesTheSessionToTheSecondLevel) {
  auto first = passwordGrant();
  std::string token = first["access_token"];
  auto started = challenge(token);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200);
  auto c = bodyOf(started);
  EXPECT_EQ(c["type"], "totp");
  EXPECT_EQ(c["expires_at"], kStartTime + 300);

  auto verified = verify(token, c["id"], totp());
  ASSERT_TRUE(verified);
  ASSERT_EQ(verified->status, 200) << verified->body;
  auto answer = bodyOf(verified);
  auto claims = verifiedClaims(answer["access_token"]);
  EXPECT_EQ(claims["aal"], "aal2");
  ASSERT_EQ(claims["amr"].size(), 2u);
  EXPECT_EQ(claims["amr"][0]["method"], "totp");
  EXPECT_EQ(claims["amr"][1]["method"], "password");
  EXPECT_EQ(claims["session_id"], verifiedClaims(token)["session_id"]);
  EXPECT_EQ(answer["user"]["id"], demo::userDemo);

  // The session keeps its level through a refresh; the password-level refresh token is spent.
  auto refreshed = refresh(answer["refresh_token"]);
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->status, 200);
  EXPECT_EQ(verifiedClaims(bodyOf(refreshed)["access_token"])["aal"], "aal2");
  EXPECT_EQ(refresh(first["refresh_token"])->status, 400);
}

TEST_F(Auth, CodesWorkOnceAndOnlyNearTheCurrentStep) {
  struct Case {
    int offset;
    bool accepted;
  };
  for (const auto& c :
       {Case{0, true}, Case{-1, true}, Case{1, true}, Case{-2, false}, Case{2, false}}) {
    SCOPED_TRACE(c.offset);
    advance(600);  // well past the steps of earlier cases
    std::string token = passwordGrant()["access_token"];
    auto id = bodyOf(challenge(token))["id"].get<std::string>();
    auto res = verify(token, id, totp(c.offset));
    if (c.accepted) {
      EXPECT_EQ(res->status, 200) << res->body;
    } else {
      expectAuthError(res, 422, "mfa_verification_failed", "Invalid TOTP code entered");
    }
  }

  // The code just accepted is refused on a new challenge, even from a new session.
  advance(600);
  std::string token = passwordGrant()["access_token"];
  auto code = totp();
  auto firstId = bodyOf(challenge(token))["id"].get<std::string>();
  ASSERT_EQ(verify(token, firstId, code)->status, 200);
  std::string other = passwordGrant()["access_token"];
  auto secondId = bodyOf(challenge(other))["id"].get<std::string>();
  expectAuthError(verify(other, secondId, code), 422, "mfa_verification_failed");
  // A verified challenge cannot be used again either.
  expectAuthError(verify(token, firstId, totp(1)), 422, "mfa_ip_address_mismatch");
}

TEST_F(Auth, RefusedVerificationsUseGoTrueErrorShapes) {
  advance(900);
  std::string token = passwordGrant()["access_token"];
  auto id = bodyOf(challenge(token))["id"].get<std::string>();
  for (const char* code : {"12345", "1234567", "abcdef", " 123456", ""}) {
    SCOPED_TRACE(code);
    expectAuthError(verify(token, id, code), 422, "mfa_verification_failed");
  }
  expectAuthError(verify(token, std::string(demo::factorDemo), totp()), 422,
                  "mfa_factor_not_found");
  expectAuthError(verify(token, "not-a-uuid", totp()), 400, "bad_json");
  expectAuthError(postJson("/auth/v1/factors/" + std::string(demo::userDemo) + "/challenge",
                           json::object(), token),
                  404, "mfa_factor_not_found");
  // Another user cannot challenge the demo user's factor.
  std::string ana = passwordGrant(demo::anaEmail)["access_token"];
  expectAuthError(challenge(ana), 404, "mfa_factor_not_found");
  expectAuthError(postJson(kFactorPath + "/challenge", json::object()), 401, "no_authorization");

  advance(301);
  expectAuthError(verify(token, id, totp()), 422, "mfa_challenge_expired");
}

TEST_F(Auth, LogoutEndsOneSessionOrAllOfThem) {
  auto kept = passwordGrant();
  auto local = passwordGrant();
  auto res = client()->Post("/auth/v1/logout?scope=local", backendHeaders(local["access_token"]),
                            "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(res->body.empty());
  expectAuthError(getUser(local["access_token"]), 403, "session_not_found");
  expectAuthError(refresh(local["refresh_token"]), 400, "refresh_token_not_found");
  EXPECT_EQ(getUser(kept["access_token"])->status, 200);

  auto bad = client()->Post("/auth/v1/logout?scope=everything",
                            backendHeaders(kept["access_token"]), "", "application/json");
  expectAuthError(bad, 400, "validation_failed");

  auto another = passwordGrant();
  auto global = client()->Post("/auth/v1/logout", backendHeaders(another["access_token"]), "",
                               "application/json");
  ASSERT_TRUE(global);
  EXPECT_EQ(global->status, 204);
  expectAuthError(getUser(kept["access_token"]), 403, "session_not_found");
  expectAuthError(refresh(kept["refresh_token"]), 400, "refresh_token_not_found");
}

}  // namespace
}  // namespace quorvel::standin::testing
