// The backend client against the stand-in server over HTTPS on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/executor.h"
#include "core/http_client.h"
#include "store/backend/backend_client.h"
#include "store/backend/backend_error.h"
#include "store/backend/session_storage.h"
#include "store/standin_client_fixture.h"

namespace quorvel::store {
namespace {

using standin::demo::demoEmail;
using standin::demo::factorDemo;
using standin::demo::password;

class BackendClientStandinTest : public testing::StandinClientTest {
 protected:
  void SetUp() override {
    StandinClientTest::SetUp();
    client_ = makeClient();
  }

  void advanceBoth(std::int64_t seconds) {
    advance(seconds);
    clock_->advance(std::chrono::seconds(seconds));
  }

  template <typename T>
  BackendErrorKind failureOf(core::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const BackendError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no backend error";
    return BackendErrorKind::refused;
  }

  std::shared_ptr<BackendClient> client_;
};

TEST_F(BackendClientStandinTest, PasswordAndSecondFactorRaiseTheSessionToAal2) {
  AuthSession session =
      run(client_->signInWithPassword(std::string(demoEmail), std::string(password)));
  EXPECT_EQ(session.user.id.lower(), standin::demo::userDemo);

  AssuranceLevel before = run(client_->assuranceLevel());
  EXPECT_EQ(before.currentLevel, "aal1");
  EXPECT_EQ(before.nextLevel, "aal2");

  FactorList factors = run(client_->listFactors());
  ASSERT_EQ(factors.totp.size(), 1u);
  EXPECT_EQ(factors.totp[0].id, factorDemo);

  EXPECT_EQ(failureOf(client_->challengeAndVerify(std::string(factorDemo), "000000")),
            BackendErrorKind::invalidCode);
  run(client_->challengeAndVerify(std::string(factorDemo), totp()));
  AssuranceLevel after = run(client_->assuranceLevel());
  EXPECT_EQ(after.currentLevel, "aal2");
  EXPECT_EQ(after.currentAuthenticationMethods.front().method, "totp");

  // The next launch finds the raised session.
  EXPECT_EQ(run(makeClient()->assuranceLevel()).currentLevel, "aal2");
}

TEST_F(BackendClientStandinTest, WrongPasswordIsRefused) {
  EXPECT_EQ(failureOf(client_->signInWithPassword(std::string(demoEmail), "otra")),
            BackendErrorKind::invalidCredentials);
  EXPECT_EQ(failureOf(client_->session()), BackendErrorKind::notSignedIn);
}

TEST_F(BackendClientStandinTest, AnExpiringSessionIsRenewedAndTheRenewalSurvivesARelaunch) {
  AuthSession first =
      run(client_->signInWithPassword(std::string(demoEmail), std::string(password)));
  advanceBoth(3600 - 20);
  AuthUser user = run(client_->user());
  EXPECT_EQ(user.email, demoEmail);
  AuthSession renewed = run(client_->session());
  EXPECT_NE(renewed.refreshToken, first.refreshToken);

  advanceBoth(600);
  auto relaunched = makeClient();
  EXPECT_EQ(run(relaunched->user()).email, demoEmail);
}

TEST_F(BackendClientStandinTest, SignOutEndsTheSessionOnTheServer) {
  AuthSession session =
      run(client_->signInWithPassword(std::string(demoEmail), std::string(password)));
  run(client_->signOut(SignOutScope::local));
  EXPECT_EQ(failureOf(client_->session()), BackendErrorKind::notSignedIn);
  auto res = client()->Get("/auth/v1/user", backendHeaders(session.accessToken));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);

  // Signing out again, or a session the server already ended, is not a failure.
  run(client_->signOut(SignOutScope::local));
}

TEST_F(BackendClientStandinTest, ASessionEndedElsewhereIsRejected) {
  AuthSession session =
      run(client_->signInWithPassword(std::string(demoEmail), std::string(password)));
  auto other = makeClient();
  run(other->signOut(SignOutScope::local));
  EXPECT_EQ(failureOf(client_->user()), BackendErrorKind::sessionRejected);
}

}  // namespace
}  // namespace quorvel::store
