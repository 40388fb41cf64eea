#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

// Every call finds the keyring locked, as the Secret Service answers then.
void lockKeyring(platform::MemoryKeychain& keychain) {
  for (auto operation :
       {platform::KeychainOperation::copyMatching, platform::KeychainOperation::add,
        platform::KeychainOperation::update, platform::KeychainOperation::remove}) {
    keychain.inject({.operation = operation, .status = -25308});
  }
}

// The saved sign-in's own item, as the keyring holds it (tombstones aside).
bool savedSignInItem(const platform::MemoryKeychain& keychain) {
  for (const auto& item : keychain.items()) {
    if (item.service == "app.quorvel.desktop.session" &&
        item.account == "quorvel.workspace.cookies.v1.quorvel.test:443") {
      return true;
    }
  }
  return false;
}

// A private folder for the session state file, removed with the object.
struct StateFolder {
  std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-forget-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
  }();
  std::filesystem::path file = folder / "session.json";
  ~StateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// The next launch of the window over the same keyring and state file: the launch restore has run.
struct NextLaunch {
  WorkspaceHarness h;
  NextLaunch(const std::shared_ptr<platform::MemoryKeychain>& keychain,
             const std::filesystem::path& state) {
    h.keychain = keychain;
    h.sessionState = std::make_shared<core::FileUserDefaults>(state);
    auto& model = h.make();
    // As the application starts: the read ahead, then the restore at first display.
    model.prefetchSavedSignIn();
    h.run(model.restoreSavedSignIn());
    h.settle();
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

// "Cerrar sesión aquí" while the keyring is locked: the saved web sign-in cannot be removed
// then, so its removal is recorded beside the native session's and honoured later: retried in
// this run, and at the next launch before anything is restored.
TEST(ForgetLockedKeyringTest, ASignInTheLockedKeyringKeptIsRemovedLaterAndNeverRestored) {
  enum class Then { unlockedAtNextLaunch, lockedAtNextLaunch, unlockedInThisRun, signInAgain };
  struct Case {
    const char* name;
    Then then;
  };
  const Case cases[] = {
      {"keyring unlocked at the next launch", Then::unlockedAtNextLaunch},
      {"keyring still locked at the next launch", Then::lockedAtNextLaunch},
      {"keyring unlocked before the process ends", Then::unlockedInThisRun},
      {"a new sign-in saved before the retry", Then::signInAgain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFolder state;
    // The native session's removal, owed by the same forget, shares the file.
    std::filesystem::create_directories(state.folder);
    std::ofstream(state.file) << "{\"Quorvel.sessionRemovalPending\":true}";
    WindowFixture fx;
    fx.h.sessionState = std::make_shared<core::FileUserDefaults>(state.file);
    auto& model = fx.open();
    ASSERT_TRUE(savedSignInItem(*fx.h.keychain));
    lockKeyring(*fx.h.keychain);

    fx.h.run(model.resetWorkspaceSession());
    fx.settle();
    EXPECT_TRUE(model.locked.get());
    EXPECT_EQ(model.message.get(), keyringRefused);
    EXPECT_TRUE(model.snapshotRemovalOwed());
    EXPECT_EQ(core::FileUserDefaults(state.file).boolean("Quorvel.webSignInRemovalPending"), true);
    EXPECT_EQ(core::FileUserDefaults(state.file).boolean("Quorvel.sessionRemovalPending"), true);
    ASSERT_TRUE(savedSignInItem(*fx.h.keychain));

    if (c.then == Then::unlockedInThisRun || c.then == Then::signInAgain) {
      fx.h.keychain->clearInjections();
      if (c.then == Then::signInAgain) {
        // Unlocked onto the new view, and signed in again in the page.
        model.locked = false;
        fx.h.cookies().pageSetCookie(signInCookie("sb-proj-auth-token", "nuevo"));
        fx.settle();
        EXPECT_FALSE(model.snapshotRemovalOwed());
      }
      fx.advance(std::chrono::seconds{30});
      fx.settle();
      EXPECT_FALSE(model.snapshotRemovalOwed());
      EXPECT_EQ(savedSignInItem(*fx.h.keychain), c.then == Then::signInAgain);
      if (c.then == Then::unlockedInThisRun) {
        // Nothing of the forgotten access is kept any more.
        EXPECT_EQ(model.message.get(), "");
      }
    }
    const auto keychain = fx.h.keychain;
    if (c.then == Then::unlockedAtNextLaunch) keychain->clearInjections();
    keychain->clearCalls();
    fx.h.model.reset();  // the process ends

    NextLaunch next(keychain, state.file);
    auto& again = *next.h.model;
    const bool restores = c.then == Then::signInAgain;
    EXPECT_EQ(again.locked.get(), restores);
    EXPECT_EQ(again.hadWebSession, restores);
    EXPECT_EQ(next.h.cookies().cookies().size(), restores ? 1u : 0u);
    EXPECT_EQ(again.message.get(), "");
    if (!restores) {
      // Loading the workspace without a sign-in, and the saved one never read.
      ASSERT_EQ(next.h.web().loads().size(), 1u);
      for (const auto& call : keychain->calls()) {
        EXPECT_FALSE(call.operation == platform::KeychainOperation::copyMatching &&
                     call.query.service == "app.quorvel.desktop.session");
      }
    }
    if (c.then == Then::lockedAtNextLaunch) {
      EXPECT_TRUE(again.snapshotRemovalOwed());
      EXPECT_TRUE(savedSignInItem(*keychain));
      keychain->clearInjections();
      next.h.executor->advance(std::chrono::seconds{30});
      next.h.settle();
    }
    EXPECT_FALSE(again.snapshotRemovalOwed());
    EXPECT_EQ(savedSignInItem(*keychain), restores);
    EXPECT_EQ(core::FileUserDefaults(state.file).boolean("Quorvel.webSignInRemovalPending"),
              std::nullopt);
    // The native session's own marker is left to the store.
    EXPECT_EQ(core::FileUserDefaults(state.file).boolean("Quorvel.sessionRemovalPending"), true);
  }
}

// A removal marker that is there but cannot be read may have recorded a forget: the saved
// sign-in is removed and not restored. Only an absent marker lets it come back.
TEST(ForgetMarkerTest, AMarkerThatCannotBeReadCountsAsARemovalOwed) {
  enum class Marker { absent, truncated, tooLarge, link, fifo, folder };
  struct Case {
    const char* name;
    Marker marker;
  };
  const Case cases[] = {
      {"absent", Marker::absent},
      {"truncated", Marker::truncated},
      {"over the size cap", Marker::tooLarge},
      {"a link to a file that owes nothing", Marker::link},
      {"a FIFO", Marker::fifo},
      {"a folder", Marker::folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFolder state;
    std::filesystem::create_directories(state.folder);
    switch (c.marker) {
      case Marker::absent:
        break;
      case Marker::truncated:
        std::ofstream(state.file) << "{\"Quorvel.webSignInRemovalPen";
        break;
      case Marker::tooLarge:
        std::ofstream(state.file) << "{\"a\":\"" << std::string(5 * 1024 * 1024, 'x') << "\"}";
        break;
      case Marker::link:
        std::ofstream(state.folder / "elsewhere.json") << "{}";
        std::filesystem::create_symlink(state.folder / "elsewhere.json", state.file);
        break;
      case Marker::fifo:
        ASSERT_EQ(::mkfifo(state.file.c_str(), 0600), 0);
        break;
      case Marker::folder:
        std::filesystem::create_directory(state.file);
        break;
    }
    const auto keychain = std::make_shared<platform::MemoryKeychain>();
    {
      WorkspaceHarness earlier;
      earlier.keychain = keychain;
      earlier.make();
      earlier.saveSnapshot(R"([{"name":"sb-proj-auth-token","value":"v"}])");
    }
    ASSERT_TRUE(savedSignInItem(*keychain));

    NextLaunch next(keychain, state.file);
    const bool restores = c.marker == Marker::absent;
    EXPECT_EQ(next.h.model->locked.get(), restores);
    EXPECT_EQ(next.h.cookies().cookies().size(), restores ? 1u : 0u);
    EXPECT_EQ(savedSignInItem(*keychain), restores);
    EXPECT_FALSE(next.h.model->snapshotRemovalOwed());
  }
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
