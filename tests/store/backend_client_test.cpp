#include "store/backend/backend_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "core/executor.h"
#include "core/http_client.h"
#include "core/json.h"
#include "store/backend/backend_error.h"
#include "store/backend/session_storage.h"
#include "store/fake_backend_service.h"
#include "store/store_test_support.h"

namespace quorvel::store {
namespace {

using nlohmann::json;
using testing::FakeBackendService;
using testing::start;

constexpr const char* kUserId = "4f1c2a8e-1111-4b2c-9d3e-aaaaaaaaaaaa";
constexpr const char* kFactorId = "9b0d7c6e-2222-4f1a-8e2d-bbbbbbbbbbbb";

class BackendClientTest : public ::testing::Test {
 protected:
  BackendClientTest()
      : executor_(std::make_shared<core::ManualExecutor>()),
        scope_(executor_),
        service_(std::make_shared<FakeBackendService>(executor_->clock(), executor_)),
        storage_(std::make_shared<MemorySessionStorage>()) {
    service_->addUser({kUserId, "ana@despacho.test", "secreta 123"});
    client_ = makeClient();
  }

  std::shared_ptr<BackendClient> makeClient() {
    BackendConfig config;
    config.projectURL = FakeBackendService::origin;
    config.publicKey = FakeBackendService::publicKey;
    return std::make_shared<BackendClient>(config, storage_, service_, executor_->clock());
  }

  template <typename T>
  T run(core::Task<T> task) {
    return executor_->runTask(std::move(task));
  }

  std::optional<json> stored() const {
    auto bytes = storage_->peek(BackendConfig{}.storageKey);
    if (!bytes) return std::nullopt;
    return core::parseJson(*bytes);
  }

  void addVerifiedFactor() {
    service_->addUser({kUserId, "ana@despacho.test", "secreta 123",
                       json::array({{{"id", kFactorId},
                                     {"factor_type", "totp"},
                                     {"status", "verified"},
                                     {"friendly_name", "Autenticador"}}})});
  }

  std::shared_ptr<core::ManualExecutor> executor_;
  core::ScopedMainExecutor scope_;
  std::shared_ptr<FakeBackendService> service_;
  std::shared_ptr<MemorySessionStorage> storage_;
  std::shared_ptr<BackendClient> client_;
};

BackendErrorKind kindOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const BackendError& backend) {
    return backend.kind();
  }
}

TEST_F(BackendClientTest, SignInStoresTheSessionAndEveryRequestCarriesTheKeys) {
  AuthSession session = run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
  EXPECT_EQ(session.user.id.lower(), kUserId);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->at("refresh_token"), session.refreshToken);

  AuthUser user = run(client_->user());
  EXPECT_EQ(user.email, "ana@despacho.test");

  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path(), "/auth/v1/token?grant_type=password");
  EXPECT_EQ(json::parse(requests[0].body),
            json({{"email", "ana@despacho.test"}, {"password", "secreta 123"}}));
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + session.accessToken);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("apikey"), FakeBackendService::publicKey);
    EXPECT_FALSE(request.allowRedirects);
    EXPECT_GT(request.timeout.count(), 0);
  }
}

TEST_F(BackendClientTest, RefusedSignInsKeepNothing) {
  struct Case {
    const char* name;
    std::function<void(FakeBackendService&)> arrange;
    std::optional<BackendErrorKind> kind;  // none: the transport's own error
  };
  const Case cases[] = {
      {"wrong password", [](FakeBackendService&) {}, BackendErrorKind::invalidCredentials},
      {"server error",
       [](FakeBackendService& s) {
         s.failNext("/auth/v1/token", 500, {{"msg", "boom"}});
       },
       BackendErrorKind::refused},
      {"no connection", [](FakeBackendService& s) { s.failNext("/auth/v1/token"); }, std::nullopt},
      {"unreadable answer",
       [](FakeBackendService& s) {
         s.failNext("/auth/v1/token", 200, {{"access_token", 1}});
       },
       BackendErrorKind::invalidResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*service_);
    auto running = start(client_->signInWithPassword("ana@despacho.test", "otra"));
    executor_->runUntil([&] { return running->done; });
    ASSERT_TRUE(running->error);
    if (c.kind) {
      EXPECT_EQ(kindOf(running->error), *c.kind);
    } else {
      EXPECT_THROW(std::rethrow_exception(running->error), core::HttpError);
    }
    EXPECT_FALSE(stored());
    EXPECT_THROW(run(client_->session()), BackendError);
  }
}

TEST_F(BackendClientTest, AStoredSessionIsReadBackByANewClient) {
  AuthSession first = run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
  auto relaunched = makeClient();
  AuthSession again = run(relaunched->session());
  EXPECT_EQ(again.accessToken, first.accessToken);
  EXPECT_EQ(again.user.id, first.user.id);
  EXPECT_EQ(service_->count("/auth/v1/token"), 1u);
}

TEST_F(BackendClientTest, MissingOrUnreadableStoredSessionIsNotSignedIn) {
  for (const char* bytes : {"", "not json", R"({"access_token":"a"})"}) {
    SCOPED_TRACE(bytes);
    auto client = makeClient();
    if (*bytes) storage_->store(BackendConfig{}.storageKey, bytes);
    try {
      run(client->session());
      ADD_FAILURE() << "a session was found";
    } catch (const BackendError& error) {
      EXPECT_EQ(error.kind(), BackendErrorKind::notSignedIn);
    }
  }
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(BackendClientTest, ASessionCloseToItsExpiryIsRenewedOnceAndStored) {
  AuthSession first = run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
  executor_->clock()->advance(std::chrono::seconds(3600 - 30));

  // Two callers at once share one renewal: presenting the same refresh token twice would be
  // taken as theft and end the session.
  auto a = start(client_->session());
  auto b = start(client_->user());
  executor_->runUntil([&] { return a->done && b->done; });
  ASSERT_FALSE(a->error);
  ASSERT_FALSE(b->error);
  EXPECT_EQ(service_->count("/auth/v1/token?grant_type=refresh_token"), 1u);
  EXPECT_NE(a->value->refreshToken, first.refreshToken);
  EXPECT_EQ(stored()->at("refresh_token"), a->value->refreshToken);
  EXPECT_TRUE(service_->sessionAlive(a->value->accessToken));

  // Fresh again: no further renewal.
  run(client_->session());
  EXPECT_EQ(service_->count("/auth/v1/token?grant_type=refresh_token"), 1u);
}

TEST_F(BackendClientTest, ARefusedRenewalIsAnExpiredSession) {
  run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
  executor_->clock()->advance(std::chrono::hours(2));
  service_->failNext("/auth/v1/token?grant_type=refresh_token", 400,
                     {{"error_code", "refresh_token_not_found"}});
  try {
    run(client_->user());
    ADD_FAILURE() << "the session was accepted";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.kind(), BackendErrorKind::sessionExpired);
    EXPECT_STREQ(error.what(), "La sesión ha caducado. Vuelve a iniciar sesión.");
  }
  EXPECT_EQ(service_->count("/auth/v1/user"), 0u);
}

TEST_F(BackendClientTest, AssuranceLevelsComeFromTheTokenAndTheUsersFactors) {
  struct Case {
    const char* name;
    json factors;
    bool verify;
    std::optional<std::string> current;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {"no factor", json::array(), false, "aal1", "aal1"},
      {"unverified factor",
       json::array({{{"id", kFactorId}, {"factor_type", "totp"}, {"status", "unverified"}}}), false,
       "aal1", "aal1"},
      {"verified factor",
       json::array({{{"id", kFactorId}, {"factor_type", "totp"}, {"status", "verified"}}}), false,
       "aal1", "aal2"},
      {"after verification",
       json::array({{{"id", kFactorId}, {"factor_type", "totp"}, {"status", "verified"}}}), true,
       "aal2", "aal2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->addUser({kUserId, "ana@despacho.test", "secreta 123", c.factors});
    run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
    if (c.verify) run(client_->challengeAndVerify(kFactorId, FakeBackendService::validCode));
    AssuranceLevel level = run(client_->assuranceLevel());
    EXPECT_EQ(level.currentLevel, c.current);
    EXPECT_EQ(level.nextLevel, c.next);
    ASSERT_FALSE(level.currentAuthenticationMethods.empty());
    EXPECT_EQ(level.currentAuthenticationMethods.front().method, c.verify ? "totp" : "password");
  }
}

TEST_F(BackendClientTest, FactorListKeepsVerifiedTotpFactorsApart) {
  service_->addUser(
      {kUserId, "ana@despacho.test", "secreta 123",
       json::array({{{"id", "f1"}, {"factor_type", "totp"}, {"status", "unverified"}},
                    {{"id", "f2"}, {"factor_type", "phone"}, {"status", "verified"}},
                    {{"id", "f3"}, {"factor_type", "totp"}, {"status", "verified"}}})});
  run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
  FactorList list = run(client_->listFactors());
  EXPECT_EQ(list.all.size(), 3u);
  ASSERT_EQ(list.totp.size(), 1u);
  EXPECT_EQ(list.totp[0].id, "f3");
}

TEST_F(BackendClientTest, VerificationReplacesAndStoresTheSession) {
  addVerifiedFactor();
  AuthSession first = run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));

  auto wrong = start(client_->challengeAndVerify(kFactorId, "000000"));
  executor_->runUntil([&] { return wrong->done; });
  ASSERT_TRUE(wrong->error);
  EXPECT_EQ(kindOf(wrong->error), BackendErrorKind::invalidCode);
  EXPECT_EQ(stored()->at("access_token"), first.accessToken);

  AuthSession elevated = run(client_->challengeAndVerify(kFactorId, FakeBackendService::validCode));
  EXPECT_EQ(stored()->at("access_token"), elevated.accessToken);
  EXPECT_EQ(AccessTokenClaims::decode(elevated.accessToken).aal, "aal2");
  const auto paths = service_->paths();
  EXPECT_EQ(paths[paths.size() - 2], std::string("/auth/v1/factors/") + kFactorId + "/challenge");
  EXPECT_EQ(json::parse(service_->requests().back().body).at("code"), "123456");
}

TEST_F(BackendClientTest, SignOutForgetsTheLocalSessionWhateverTheServiceSays) {
  struct Case {
    const char* name;
    long status;  // 0: no connection
    bool fails;
  };
  const Case cases[] = {
      {"ended", 204, false},
      {"no connection", 0, true},
      {"already unknown to the service", 403, false},
      {"service failure", 500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthSession session = run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
    if (c.status != 204) {
      service_->failNext("/auth/v1/logout", c.status,
                         c.status ? json{{"error_code", "session_not_found"}} : json());
    }
    auto running = start(client_->signOut(SignOutScope::local));
    executor_->runUntil([&] { return running->done; });
    EXPECT_EQ(static_cast<bool>(running->error), c.fails);
    EXPECT_FALSE(stored());
    EXPECT_THROW(run(client_->session()), BackendError);
    EXPECT_EQ(service_->requests().back().path(), "/auth/v1/logout?scope=local");
    EXPECT_EQ(service_->requests().back().header("Authorization"), "Bearer " + session.accessToken);
    // The imitation ends the session only when it answers the request itself.
    EXPECT_EQ(service_->sessionAlive(session.accessToken), c.status != 204);
  }
}

TEST_F(BackendClientTest, SignOutReadsAStoredSessionToRevokeIt) {
  AuthSession session = run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
  auto relaunched = makeClient();
  run(relaunched->signOut(SignOutScope::local));
  EXPECT_FALSE(service_->sessionAlive(session.accessToken));
  EXPECT_FALSE(stored());
}

TEST_F(BackendClientTest, SignOutDuringARenewalIsNotUndoneByIt) {
  run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
  executor_->clock()->advance(std::chrono::hours(2));
  service_->holdNext("/auth/v1/token?grant_type=refresh_token");
  auto renewal = start(client_->session());
  ASSERT_TRUE(executor_->runUntil([&] { return service_->heldCount() == 1; }));

  auto signOut = start(client_->signOut(SignOutScope::local));
  service_->release();
  executor_->runUntil([&] { return renewal->done && signOut->done; });
  EXPECT_FALSE(renewal->error);
  EXPECT_FALSE(signOut->error);
  EXPECT_FALSE(stored());
  EXPECT_EQ(service_->liveSessions(), 0u);  // the renewed token was the one revoked
  EXPECT_THROW(run(client_->session()), BackendError);
}

TEST_F(BackendClientTest, RestReadsSendTheSessionAndReturnTheRows) {
  const json rows = json::array({{{"id", "m1"}}});
  service_->setMemberships(kUserId, rows);
  AuthSession session = run(client_->signInWithPassword("ana@despacho.test", "secreta 123"));
  RestQuery query("memberships");
  query.select("id,firm_id").eq("user_id", kUserId).isNull("removed_at");
  EXPECT_EQ(run(client_->fetch(query)), rows);
  const auto request = service_->requests().back();
  EXPECT_EQ(request.method, core::HttpMethod::get);
  EXPECT_EQ(request.path(), query.path());
  EXPECT_EQ(request.header("Authorization"), "Bearer " + session.accessToken);

  service_->failNext("/rest/v1/", 200, {{"not", "rows"}});
  EXPECT_THROW(run(client_->fetch(query)), BackendError);
}

TEST(RestQueryTest, ValuesAreEncodedSoTheyCannotAddFiltersOrChangeTheTable) {
  struct Case {
    RestQuery query;
    const char* path;
  };
  const Case cases[] = {
      {RestQuery("memberships")
           .select("id,firm_id,role,firms(id,name)")
           .eq("user_id", "4f1c2a8e-1111-4b2c-9d3e-aaaaaaaaaaaa")
           .eq("status", "ACTIVE")
           .isNull("removed_at"),
       "/rest/v1/memberships?select=id%2Cfirm_id%2Crole%2Cfirms%28id%2Cname%29"
       "&user_id=eq.4f1c2a8e-1111-4b2c-9d3e-aaaaaaaaaaaa&status=eq.ACTIVE&removed_at=is.null"},
      {RestQuery("tasks"), "/rest/v1/tasks?select=%2A"},
      {RestQuery("tasks").eq("title", "a&firm_id=eq.x b"),
       "/rest/v1/tasks?select=%2A&title=eq.a%26firm_id%3Deq.x%20b"},
      {RestQuery("../auth/v1/user?x"), "/rest/v1/..%2Fauth%2Fv1%2Fuser%3Fx?select=%2A"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.query.path(), c.path);
}

TEST(AccessTokenClaimsTest, ReadsLevelAndMethodsAndRefusesWhatIsNotAToken) {
  const auto token = testing::makeAccessToken(
      {{"aal", "aal2"}, {"amr", json::array({{{"method", "totp"}, {"timestamp", 7}}})}});
  const auto claims = AccessTokenClaims::decode(token);
  EXPECT_EQ(claims.aal, "aal2");
  ASSERT_EQ(claims.amr.size(), 1u);
  EXPECT_EQ(claims.amr[0], (AuthMethodReference{"totp", 7}));
  EXPECT_FALSE(AccessTokenClaims::decode(testing::makeAccessToken(json::object())).aal);

  for (const std::string& bad : {std::string("no-dots"), std::string("a.%%%.c"),
                                 "a." + testing::base64Url("not json") + ".c",
                                 "a." + testing::base64Url(R"({"amr":"x"})") + ".c"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(AccessTokenClaims::decode(bad), BackendError);
  }
}

}  // namespace
}  // namespace quorvel::store
