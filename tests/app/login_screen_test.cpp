/*
 * Drives the sign-in screen model against a fake backend service: the credentials step and the
 * enable rules of its button, the second-factor code step, the failure sentences, the links opened
 * through a recording opener, and sign-ins that end after the screen is gone. The fixture builds
 * one LoginModel over the shared store, with fixed site links and the opener. press runs one of
 * its actions and then steps the executor until the store is idle and a new request has been
 * recorded. Each test can then assert the state the screen settled into.
 */
#include "app/screens/login_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/screen_test_support.h"

namespace quorvel::app {
namespace {

using namespace testing;
using store::testing::FakeBackendService;
using store::testing::start;

// Shown after a failed password sign-in.
constexpr const char* kSignInFailed =
    "No se pudo iniciar sesión. Revisa tus datos o utiliza la recuperación de cuenta en la web.";
// Shown after a rejected code, and also when a correct code is followed by a failed memberships
// load.
constexpr const char* kVerifyFailed =
    "No se pudo verificar el código. Comprueba el código actual de tu autenticador.";

// One verified TOTP factor; a user set up with it stops at the code step after the password is
// accepted.
nlohmann::json totpFactor() {
  return nlohmann::json::array(
      {{{"id", kFactorId}, {"factor_type", "totp"}, {"status", "verified"}}});
}

class LoginScreenTest : public ScreenTest {
 protected:
  // The site links give a base, a second site and a mail address; LinksOpenInTheBrowser shows
  // which base each link action builds on.
  LoginScreenTest()
      : opener_(std::make_shared<RecordingOpener>()),
        model_(std::make_unique<LoginModel>(
            store_, SiteLinks{"https://ws.test", "https://maker.test", "hola@maker.test"},
            opener_)) {}

  // Presses the button and waits until the store's operation and the screen's follow-up ran.
  void press(void (LoginModel::*action)()) {
    // Taking the count first makes the wait below look for a new request, not one that was already
    // recorded.
    const auto before = service_->requests().size();
    (model_.get()->*action)();
    // The first drain lets the action start its operation. The wait ends once the store is idle
    // and the request is recorded. The last drain runs the screen's follow-up to its result.
    executor_->runUntilIdle();
    executor_->runUntil(
        [&] { return !store_->busy.get() && service_->requests().size() > before; });
    executor_->runUntilIdle();
  }

  std::shared_ptr<RecordingOpener> opener_;
  // Held by unique_ptr so a test can destroy the screen while its operation is still running.
  std::unique_ptr<LoginModel> model_;
};

TEST_F(LoginScreenTest, TheCredentialsStepShowsItsTexts) {
  EXPECT_FALSE(model_->codeStep());
  EXPECT_EQ(model_->subtitle(), "Accede con tu cuenta de Quorvel.");
  EXPECT_EQ(LoginModel::heading, "Todo tu despacho.\nDonde estés.");
  EXPECT_EQ(LoginModel::emailLabel, "Correo profesional");
  EXPECT_EQ(LoginModel::passwordLabel, "Contraseña");
  EXPECT_EQ(LoginModel::signInTitle, "Entrar en mi despacho");
  EXPECT_EQ(LoginModel::recoverTitle, "Recuperar acceso en la web");
  EXPECT_EQ(LoginModel::footnote,
            "La información del despacho conserva los permisos de tu cuenta. La IA es opcional y "
            "requiere autorización antes de enviar contenido.");
  EXPECT_EQ(model_->message(), "");
}

// Both fields must hold something, even if only spaces, and the store must not be busy.
TEST_F(LoginScreenTest, SignInNeedsBothTextsAndNoRunningOperation) {
  struct Case {
    std::string email;
    std::string password;
    bool busy;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"", "", false, false},      {"ana@x.es", "", false, false},
      {"", "clave", false, false}, {"ana@x.es", "clave", false, true},
      {"   ", " ", false, true},   {"ana@x.es", "clave", true, false},
  };
  for (const auto& c : cases) {
    model_->email = c.email;
    model_->password = c.password;
    // busy is read by the button directly, so setting it alone is enough to disable the button
    // without a running operation.
    store_->busy = c.busy;
    EXPECT_EQ(model_->signInEnabled(), c.enabled) << "'" << c.email << "' '" << c.password << "'";
  }
}

TEST_F(LoginScreenTest, AFailedSignInEmptiesThePasswordAndKeepsTheEmail) {
  model_->email = kEmail;
  model_->password = "equivocada";
  // A wrong password shows the sentence and empties the password; the email stays and nothing is
  // signed in.
  press(&LoginModel::signIn);
  EXPECT_EQ(model_->message(), kSignInFailed);
  EXPECT_EQ(model_->password.get(), "");
  EXPECT_EQ(model_->email.get(), kEmail);
  EXPECT_FALSE(store_->signedIn.get());
}

TEST_F(LoginScreenTest, WhileASignInRunsItsButtonShowsProgressAndIsDisabled) {
  model_->email = kEmail;
  model_->password = kPassword;
  // Keeps the token request at the service until release, so the screen's state during the
  // operation can be observed.
  service_->holdNext("/auth/v1/token");
  model_->signIn();
  ASSERT_TRUE(executor_->runUntil([&] { return service_->heldCount() == 1; }));
  EXPECT_TRUE(model_->progressShown());
  EXPECT_FALSE(model_->signInEnabled());
  // The password is kept while the request runs and is emptied only after the sign-in completes.
  EXPECT_EQ(model_->password.get(), kPassword);
  service_->release();
  executor_->runUntil([&] { return store_->signedIn.get(); });
  executor_->runUntilIdle();
  EXPECT_FALSE(model_->progressShown());
  EXPECT_EQ(model_->password.get(), "");
}

// The code must be exactly six user-perceived characters of any kind. The last case is eight bytes
// and seven code points, yet it still counts as six.
TEST_F(LoginScreenTest, TheCodeStepVerifiesSixCharactersAsTyped) {
  setUser(totpFactor());
  model_->email = kEmail;
  model_->password = kPassword;
  press(&LoginModel::signIn);
  ASSERT_TRUE(model_->codeStep());
  EXPECT_EQ(model_->subtitle(), "Introduce el código de tu autenticador.");
  EXPECT_EQ(LoginModel::codePlaceholder, "Código de seis dígitos");
  EXPECT_EQ(LoginModel::verifyTitle, "Verificar y continuar");
  EXPECT_EQ(LoginModel::cancelTitle, "Cancelar acceso");
  EXPECT_FALSE(model_->progressShown());

  struct Case {
    std::string code;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"12345", false},
      {"123456", true},
      {"abcdef", true},
      {"1234567", false},
      {"", false},
      // Six user-perceived characters: the last one is "e" and a combining accent.
      {"12345e\xCC\x81", true},
  };
  for (const auto& c : cases) {
    model_->code = c.code;
    EXPECT_EQ(model_->verifyEnabled(), c.enabled) << c.code;
  }

  // Letters are sent as typed; the service refuses them and the field empties.
  model_->code = "abcdef";
  // verify sends the code exactly as typed. The service rejects letters, the field empties and the
  // screen stays on the code step.
  press(&LoginModel::verify);
  EXPECT_EQ(nlohmann::json::parse(service_->requests().back().body).at("code"), "abcdef");
  EXPECT_EQ(model_->message(), kVerifyFailed);
  EXPECT_EQ(model_->code.get(), "");
  EXPECT_TRUE(model_->codeStep());

  // The service's valid code signs in and leaves the store unlocked.
  model_->code = FakeBackendService::validCode;
  press(&LoginModel::verify);
  EXPECT_TRUE(store_->signedIn.get());
  EXPECT_FALSE(store_->locked.get());
  EXPECT_EQ(model_->message(), "");
}

TEST_F(LoginScreenTest, CancellingTheCodeStepReturnsToTheCredentialsWithTheEmail) {
  setUser(totpFactor());
  model_->email = kEmail;
  model_->password = kPassword;
  press(&LoginModel::signIn);
  ASSERT_TRUE(model_->codeStep());
  // Cancel returns to the credentials with the email kept. The password is cleared, so sign-in is
  // disabled again.
  model_->cancel();
  executor_->runUntil([&] { return !model_->codeStep(); });
  EXPECT_FALSE(model_->codeStep());
  EXPECT_EQ(model_->email.get(), kEmail);
  EXPECT_EQ(model_->password.get(), "");
  EXPECT_TRUE(model_->signInEnabled() == false);
}

TEST_F(LoginScreenTest, ACorrectCodeWhoseMembershipsFailShowsTheCredentialsWithTheCodeSentence) {
  setUser(totpFactor());
  model_->email = kEmail;
  model_->password = kPassword;
  press(&LoginModel::signIn);
  // The code is accepted, then the memberships load fails with 500. The screen falls back to the
  // credentials, shows the code sentence and nothing is signed in.
  service_->failNext("/rest/v1/memberships", 500);
  model_->code = FakeBackendService::validCode;
  press(&LoginModel::verify);
  EXPECT_FALSE(model_->codeStep());
  EXPECT_FALSE(store_->signedIn.get());
  EXPECT_EQ(model_->message(), kVerifyFailed);
}

// The screen is destroyed while the token request is held. After release, the store still
// completes the sign-in.
TEST_F(LoginScreenTest, ASignInThatEndsAfterTheScreenWentAwayStillSignsInAndTouchesNothingElse) {
  model_->email = kEmail;
  model_->password = kPassword;
  service_->holdNext("/auth/v1/token");
  model_->signIn();
  ASSERT_TRUE(executor_->runUntil([&] { return service_->heldCount() == 1; }));
  model_.reset();
  service_->release();
  EXPECT_TRUE(executor_->runUntil([&] { return store_->signedIn.get(); }));
  executor_->runUntilIdle();
}

// Each action opens a link built on one of the site links: recovery on the first, privacy and help
// on the second.
TEST_F(LoginScreenTest, LinksOpenInTheBrowser) {
  model_->recoverAccess();
  model_->openPrivacy();
  model_->openHelp();
  EXPECT_EQ(opener_->opened, (std::vector<std::string>{"https://ws.test/login",
                                                       "https://maker.test/legal/privacidad",
                                                       "https://maker.test/ayuda"}));
  EXPECT_EQ(LoginModel::privacyTitle, "Privacidad");
  EXPECT_EQ(LoginModel::helpTitle, "Ayuda");
}

// A separate store signs in with the password first. Restoring this store then puts the screen on
// the code step without any press.
TEST_F(LoginScreenTest, ALaunchThatNeedsTheSecondFactorOpensOnTheCodeStep) {
  setUser(totpFactor());
  auto earlier = makeStore();
  executor_->runTask(earlier->db->signInWithPassword(kEmail, kPassword));
  executor_->runTask(store_->restore());
  EXPECT_TRUE(model_->codeStep());
  EXPECT_EQ(model_->subtitle(), "Introduce el código de tu autenticador.");
}

}  // namespace
}  // namespace quorvel::app
