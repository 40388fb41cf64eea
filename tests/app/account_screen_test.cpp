#include "app/screens/account_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/screen_test_support.h"

namespace quorvel::app {
namespace {

using namespace testing;

class AccountScreenTest : public ScreenTest {
 protected:
  AccountScreenTest()
      : opener_(std::make_shared<RecordingOpener>()),
        model_(std::make_unique<AccountModel>(
            store_, [this] { ++manageCalls_; },
            SiteLinks{"https://ws.test", "https://maker.test", "hola@maker.test"}, opener_)) {}

  std::shared_ptr<RecordingOpener> opener_;
  int manageCalls_ = 0;
  std::unique_ptr<AccountModel> model_;
};

TEST_F(AccountScreenTest, ThePickerOffersOneFirmAMembership) {
  EXPECT_TRUE(model_->firmOptions().empty());
  EXPECT_FALSE(model_->selectedOption());
  signIn();
  const auto options = model_->firmOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].name, "Despacho Alba");
  EXPECT_EQ(options[1].firmId, uuid(kFirmB));
  EXPECT_EQ(model_->selectedOption(), 0u);

  int firmChanges = 0;
  auto watch = store_->selectedFirm.subscribe([&](const auto&) { ++firmChanges; });
  model_->chooseFirm(options[1].firmId);
  EXPECT_EQ(store_->selectedFirm.get(), uuid(kFirmB));
  EXPECT_EQ(model_->selectedOption(), 1u);
  EXPECT_EQ(firmChanges, 1);
  EXPECT_TRUE(store_->signedIn.get());
  EXPECT_FALSE(store_->locked.get());

  store_->selectedFirm = uuid("0c000000-0000-4000-8000-00000000000c");
  EXPECT_FALSE(model_->selectedOption());
  store_->selectedFirm = std::nullopt;
  EXPECT_FALSE(model_->selectedOption());
}

TEST_F(AccountScreenTest, LockNowLocksAndAnnouncesOnlyAChange) {
  signIn();
  int announcements = 0;
  auto watch = store_->locked.subscribe([&](const bool&) { ++announcements; });
  model_->lockNow();
  EXPECT_TRUE(store_->locked.get());
  EXPECT_EQ(announcements, 1);
  model_->lockNow();
  EXPECT_TRUE(store_->locked.get());
  EXPECT_EQ(announcements, 1);
}

TEST_F(AccountScreenTest, SigningOutAsksFirst) {
  signIn();
  EXPECT_EQ(AccountModel::signOutTitle, "Cerrar sesión");
  EXPECT_EQ(AccountModel::confirmTitle, "¿Cerrar sesión en este dispositivo?");
  model_->askToSignOut();
  EXPECT_TRUE(model_->confirmLogout.get());
  model_->dismissConfirmation();
  EXPECT_FALSE(model_->confirmLogout.get());
  executor_->runUntilIdle();
  EXPECT_TRUE(store_->signedIn.get());

  model_->askToSignOut();
  const auto holders = store_.use_count();
  model_->confirmSignOut();
  EXPECT_FALSE(model_->confirmLogout.get());
  EXPECT_TRUE(executor_->runUntil([&] { return service_->liveSessions() == 0; }));
  EXPECT_FALSE(store_->signedIn.get());
  EXPECT_EQ(service_->count("/auth/v1/logout"), 1u);
  // The sign-out goes on after the logout: the keyring removal runs on a worker, whose answer
  // ends it here. Let it end before the test does, or its frames outlive the executor: the
  // ended task lets the store go.
  const auto key = store::BackendConfig{}.storageKey;
  EXPECT_TRUE(executor_->runUntil([&] { return !storage_->peek(key).has_value(); }));
  EXPECT_TRUE(executor_->runUntil([&] { return store_.use_count() == holders; }));
}

TEST_F(AccountScreenTest, DeletingTheAccountCallsTheShellEachPress) {
  model_->deleteAccount();
  model_->deleteAccount();
  EXPECT_EQ(manageCalls_, 2);
  EXPECT_FALSE(model_->confirmLogout.get());
}

TEST_F(AccountScreenTest, LinksAndTexts) {
  model_->openHelp();
  model_->openPrivacy();
  model_->openWorkspace();
  EXPECT_EQ(opener_->opened,
            (std::vector<std::string>{"https://maker.test/ayuda",
                                      "https://maker.test/legal/privacidad", "https://ws.test/"}));
  EXPECT_EQ(model_->contactText(),
            "Para consultas sobre tu cuenta o derechos de datos: hola@maker.test.");
  EXPECT_EQ(AccountModel::firmPickerTitle, "Despacho activo");
  EXPECT_EQ(AccountModel::keyringLabel, "Sesión protegida en el llavero de este dispositivo");
  EXPECT_EQ(AccountModel::lockLabel, "Bloqueo al volver tras un minuto");
  EXPECT_EQ(AccountModel::lockNowTitle, "Bloquear ahora");
  EXPECT_EQ(AccountModel::deleteTitle, "Eliminar mi cuenta");
  EXPECT_EQ(AccountModel::deleteFootnote,
            "Revisa qué se elimina y confirma tu identidad antes de continuar.");
}

}  // namespace
}  // namespace quorvel::app
