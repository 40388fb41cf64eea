// The screens against the real store on the in-process stand-in server: the demo user signs in
// with the authenticator's code and reaches the workspace's today page.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/screens/account_screen.h"
#include "app/screens/login_screen.h"
#include "app/screens/root_screens.h"
#include "app/screens/today_screen.h"
#include "app/screens/workspace_navigation.h"
#include "store/standin_store_fixture.h"

namespace quorvel::app {
namespace {

using store::testing::StandinStoreTest;
namespace demo = standin::demo;

class SignInFlowTest : public StandinStoreTest {
 protected:
  void SetUp() override {
    StandinStoreTest::SetUp();
    store_ = launch();
  }

  // Each poll first drains all ready work, so server replies are handled before done is checked;
  // the result is runUntil's.
  bool settleUntil(const std::function<bool()>& done) {
    return executor_->runUntil([&] {
      executor_->runUntilIdle();
      return done();
    });
  }
};

TEST_F(SignInFlowTest, TheDemoUserSignsInWithTheCodeAndSeesToday) {
  RootModel root(store_);
  auto login = std::make_unique<LoginModel>(store_, SiteLinks{origin(), "", ""}, nullptr);
  ASSERT_EQ(root.screen(), RootScreen::signIn);

  login->email = std::string(demo::demoEmail);
  login->password = std::string(demo::password);
  login->signIn();
  // The code step counts as reached only once the store is no longer busy, so both conditions are
  // awaited.
  ASSERT_TRUE(settleUntil([&] { return login->codeStep() && !store_->busy.get(); }));
  EXPECT_EQ(login->subtitle(), "Introduce el código de tu autenticador.");
  // Reaching the code step empties the password field.
  EXPECT_EQ(login->password.get(), "");
  EXPECT_EQ(root.screen(), RootScreen::signIn);

  // totp() yields the demo user's current code, which the server accepts below.
  login->code = totp();
  ASSERT_TRUE(login->verifyEnabled());
  login->verify();
  ASSERT_TRUE(settleUntil([&] { return root.screen() == RootScreen::workspace; }));
  login.reset();  // the root replaces the sign-in screen

  WorkspaceNavigationModel workspace(store_, [] {});
  EXPECT_EQ(workspace.sidebarTitle(), store_->currentFirm()->name);
  ASSERT_EQ(workspace.route().screen, DetailScreen::today);

  // Clears earlier traffic so the counts below cover only the today page's load.
  server_->clearReceivedRequests();
  TodayModel today(store_, workspace.section);
  today.startLoad();
  ASSERT_TRUE(settleUntil([&] { return !today.loading.get(); }));
  EXPECT_EQ(today.error.get(), "");
  EXPECT_FALSE(today.tasks.get().empty());
  EXPECT_FALSE(today.deadlines.get().empty());
  // One request per table shows the page loads tasks and deadlines once each.
  EXPECT_EQ(requestsTo("/rest/v1/tasks").size(), 1u);
  EXPECT_EQ(requestsTo("/rest/v1/deadlines").size(), 1u);
  // openTasks never includes a DONE row; a missing status counts as not done.
  for (const auto& row : today.openTasks()) {
    EXPECT_NE(row.status.value_or(""), "DONE");
  }

  // The account's firm picker switches the firm the today page names.
  AccountModel account(
      store_, [] {}, SiteLinks{}, nullptr);
  const auto options = account.firmOptions();
  ASSERT_EQ(options.size(), 2u);
  // Choosing the second option changes the current firm, and today.firmLine reads it with no
  // reload.
  account.chooseFirm(options[1].firmId);
  EXPECT_EQ(today.firmLine(), options[1].name);
}

TEST_F(SignInFlowTest, AWrongCodeStaysOnTheCodeStepWithTheSentence) {
  LoginModel login(store_, SiteLinks{}, nullptr);
  login.email = std::string(demo::demoEmail);
  login.password = std::string(demo::password);
  login.signIn();
  ASSERT_TRUE(settleUntil([&] { return login.codeStep() && !store_->busy.get(); }));
  login.code = totp(4);  // two minutes ahead: not accepted
  login.verify();
  ASSERT_TRUE(settleUntil([&] { return !login.message().empty(); }));
  EXPECT_EQ(login.message(),
            "No se pudo verificar el código. Comprueba el código actual de tu autenticador.");
  EXPECT_TRUE(login.codeStep());
  // The rejected code is cleared, so the user stays on the code step with an empty field to type a
  // new one.
  EXPECT_EQ(login.code.get(), "");
}

}  // namespace
}  // namespace quorvel::app
