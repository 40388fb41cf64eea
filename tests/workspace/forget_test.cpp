#include <gtest/gtest.h>

#include <filesystem>

#include "window_fixture.h"

namespace quorvel::workspace::testing {
namespace {

using json = nlohmann::json;

const std::string pushStillRegistered =
    "Conecta el dispositivo para retirar sus avisos antes de cerrar este acceso.";
const std::string keyringRefused =
    "No se pudo eliminar el acceso del llavero. Mantén la app bloqueada y revisa la seguridad del "
    "dispositivo.";

struct Transport {
  std::vector<core::HttpRequest> sent;
  long status = 200;
  // Cookies of the view when each request went out.
  std::vector<std::size_t> cookiesAtSend;
  FakeCookieStore* cookies = nullptr;

  static core::Task<core::HttpResponse> answer(Transport* self, core::HttpRequest request) {
    self->sent.push_back(std::move(request));
    if (self->cookies) self->cookiesAtSend.push_back(self->cookies->cookies().size());
    core::HttpResponse response;
    response.status = self->status;
    co_return response;
  }
};

class ForgetTest : public ::testing::Test {
 protected:
  WindowFixture fx;
  Transport transport;

  FullWorkspaceModel& signedIn() {
    fx.h.pushTransport = [this](core::HttpRequest request) {
      return Transport::answer(&transport, std::move(request));
    };
    auto& model = fx.open();
    transport.cookies = &fx.h.cookies();
    return model;
  }

  void forget() {
    fx.h.executor->runTask(fx.model().resetWorkspaceSession());
    fx.settle();
  }
};

TEST_F(ForgetTest, AForgetWithoutPushTearsEverythingDownAndOpensANewView) {
  auto& model = signedIn();
  ASSERT_TRUE(fx.h.savedSnapshot());
  auto& old = fx.web();
  const auto oldId = old.id();
  fx.h.cookies().pageSetCookie(WebCookie{"other", "1", "quorvel.test", "/", {}, false, false});
  fx.settle();
  fx.h.widgets->stored = store::WidgetConnection{std::string(43, 'A'), uuid(firmA), {}};
  auto download = old.startDownload();
  const auto destination = download->decideDestination(1, "a.pdf");
  ASSERT_TRUE(destination);
  auto dialog = old.runDialog(ScriptDialogKind::confirm, "¿Salir?");
  fx.h.hooks->calls.clear();

  forget();

  EXPECT_TRUE(transport.sent.empty());
  EXPECT_NE(model.web.get()->id(), oldId);
  EXPECT_FALSE(old.hasClient());
  EXPECT_TRUE(old.scriptMessageHandlers().empty());
  EXPECT_GE(old.stops(), 1);
  EXPECT_TRUE(old.fakeCookies()->cookies().empty());
  EXPECT_EQ(old.fakeCookies()->deleted().size(), 2u);
  EXPECT_FALSE(fx.h.savedSnapshot());
  EXPECT_FALSE(model.locked.get());
  EXPECT_FALSE(model.hadWebSession);
  EXPECT_FALSE(model.restoringCookies);
  EXPECT_EQ(model.message.get(), "");
  EXPECT_EQ(download->cancels(), 1);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(*destination).parent_path()));
  EXPECT_TRUE(model.downloads.empty());
  EXPECT_TRUE(model.activeDownloads.empty());
  EXPECT_EQ(dialog->answers, 1);
  EXPECT_FALSE(fx.h.widgets->stored);
  EXPECT_EQ(fx.h.hooks->count("removeAllNotifications"), 1u);
  EXPECT_EQ(fx.h.defaults->boolean("Quorvel.pushConnected"), false);

  auto& fresh = fx.web();
  EXPECT_TRUE(fresh.hasClient());
  EXPECT_EQ(fresh.scriptMessageHandlers(), std::vector<std::string>{"quorvel"});
  ASSERT_EQ(fresh.loads().size(), 1u);
  EXPECT_EQ(fresh.loads()[0].url, "https://quorvel.test");
  EXPECT_TRUE(fresh.fakeCookies()->cookies().empty());

  // A late report of the old view changes nothing.
  old.setProgress(0.7);
  fx.h.executor->runUntilIdle();
  EXPECT_EQ(model.loadingProgress.get(), 0);
}

TEST_F(ForgetTest, PushIsWithdrawnFirstAndAFailureLeavesTheAccessLocked) {
  auto& model = signedIn();
  fx.h.defaults->setBool("Quorvel.pushConnected", true);
  transport.status = 503;
  const auto oldId = model.web.get()->id();

  forget();

  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].method, core::HttpMethod::delete_);
  EXPECT_EQ(json::parse(transport.sent[0].body)["all"], true);
  EXPECT_TRUE(model.locked.get());
  EXPECT_EQ(model.message.get(), pushStillRegistered);
  EXPECT_EQ(model.web.get()->id(), oldId);
  EXPECT_TRUE(fx.h.savedSnapshot());
  EXPECT_FALSE(fx.h.cookies().cookies().empty());
  EXPECT_EQ(fx.h.defaults->boolean("Quorvel.pushConnected"), true);
  EXPECT_TRUE(model.hadWebSession);

  transport.status = 200;
  model.message = std::string();
  forget();
  ASSERT_EQ(transport.sent.size(), 2u);
  // Sent while the page's cookies were still there to authenticate it.
  EXPECT_EQ(transport.cookiesAtSend[1], 1u);
  EXPECT_NE(model.web.get()->id(), oldId);
  EXPECT_FALSE(model.locked.get());
  EXPECT_FALSE(fx.h.savedSnapshot());
}

TEST_F(ForgetTest, AKeyringRefusalKeepsTheWindowLockedOnANewConfiguredView) {
  auto& model = signedIn();
  for (auto operation : {platform::KeychainOperation::add, platform::KeychainOperation::update,
                         platform::KeychainOperation::remove}) {
    platform::KeychainInjection injection;
    injection.operation = operation;
    injection.status = -25308;
    fx.h.keychain->inject(injection);
  }
  const auto oldId = model.web.get()->id();

  forget();

  EXPECT_TRUE(model.locked.get());
  EXPECT_EQ(model.message.get(), keyringRefused);
  EXPECT_FALSE(model.restoringCookies);
  // Never the emptied view without rules: a new one, fully attached, not yet loading.
  EXPECT_NE(model.web.get()->id(), oldId);
  EXPECT_TRUE(fx.web().hasClient());
  EXPECT_EQ(fx.web().scriptMessageHandlers(), std::vector<std::string>{"quorvel"});
  EXPECT_TRUE(fx.web().loads().empty());
  EXPECT_FALSE(model.loaded);

  // A later forget that succeeds opens the workspace.
  fx.h.keychain->clearInjections();
  forget();
  EXPECT_FALSE(model.locked.get());
  EXPECT_EQ(model.message.get(), "");
  EXPECT_FALSE(fx.h.savedSnapshot());
}

TEST_F(ForgetTest, TwoForgetsAtOnceDoNotInterleave) {
  auto& model = signedIn();
  fx.h.defaults->setBool("Quorvel.pushConnected", true);
  const auto views = fx.h.engine->views().size();
  fx.shell.spawn(model.resetWorkspaceSession());
  fx.shell.spawn(model.resetWorkspaceSession());
  ASSERT_TRUE(fx.h.executor->runUntil([&] { return !model.forgetting(); }));
  fx.settle();
  EXPECT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(fx.h.engine->views().size(), views + 1);
  EXPECT_FALSE(model.forgetting());

  // Once it ended, another forget runs again.
  forget();
  EXPECT_EQ(fx.h.engine->views().size(), views + 2);
}

}  // namespace
}  // namespace quorvel::workspace::testing
