// The workspace store against the stand-in server over HTTPS: sign-in with and without the
// second factor, memberships from the REST interface, restore at the next launch, sign-out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/build_settings.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "platform/keychain/memory_keychain.h"
#include "store/standin_client_fixture.h"
#include "store/workspace_store.h"

namespace quorvel::store {
namespace {

namespace demo = standin::demo;

// Each message below is compared with store->message by exact text, so any change to the store's
// wording must be copied here.
constexpr const char* kSignInFailed =
    "No se pudo iniciar sesión. Revisa tus datos o utiliza la recuperación de cuenta en la web.";
constexpr const char* kVerifyFailed =
    "No se pudo verificar el código. Comprueba el código actual de tu autenticador.";
constexpr const char* kCannotConnect =
    "No se pudo conectar con el despacho. Comprueba la conexión y vuelve a intentarlo.";
constexpr const char* kKeyringLocked =
    "El llavero del sistema está bloqueado o no existe. Desbloquéalo o créalo y vuelve a "
    "intentarlo.";

// The members used here but not declared here come from StandinClientTest: server_, transport_,
// clock_, storage_, makeClient, run, totp, client and backendHeaders.
class WorkspaceStoreStandinTest : public testing::StandinClientTest {
 protected:
  // A store as one launch of the application makes it.
  std::shared_ptr<WorkspaceStore> launch(std::shared_ptr<BackendClient> client = nullptr) {
    WorkspaceStoreDependencies dependencies;
    // Without a client argument, each launch takes a new one from makeClient. Passing a client
    // lets a test choose its session storage or transport. Two launches in one test model a
    // relaunch that finds whatever the first one stored.
    dependencies.db = client ? std::move(client) : makeClient();
    dependencies.deviceOwner = deviceOwner_;
    dependencies.transport = transport_;
    dependencies.clock = clock_;
    return WorkspaceStore::create(std::move(dependencies));
  }

  // One scripted authenticator is shared by every launch of the test. A result scripted before
  // unlockWorkspace therefore applies to whichever store asks next.
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_ =
      std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
};

TEST_F(WorkspaceStoreStandinTest, SignInWithTheSecondFactorThenRestoreAtTheNextLaunch) {
  auto store = launch();
  run(store->signIn(std::string(demo::demoEmail), std::string(demo::password)));
  // The demo account needs a second factor, so after the password step the store holds the factor
  // id but is not signed in yet.
  EXPECT_EQ(store->factorID.get(), demo::factorDemo);
  EXPECT_FALSE(store->signedIn.get());

  run(store->verifyCode(totp()));
  EXPECT_EQ(store->message.get(), "");
  ASSERT_TRUE(store->signedIn.get());
  EXPECT_FALSE(store->locked.get());
  // Active memberships only, oldest first: the removed one is left out.
  ASSERT_EQ(store->memberships.get().size(), 2u);
  EXPECT_EQ(store->memberships.get()[0].firmId.lower(), demo::firmMartin);
  EXPECT_EQ(store->memberships.get()[1].firmId.lower(), demo::firmOrtega);
  EXPECT_EQ(store->memberships.get()[1].role, "VIEWER");
  EXPECT_EQ(store->currentFirm()->name, "Martín & Asociados Abogados");

  // The next launch restores the stored session signed in but locked, with no code pending. It
  // loads both memberships again.
  auto relaunched = launch();
  run(relaunched->restore());
  EXPECT_TRUE(relaunched->signedIn.get());
  EXPECT_TRUE(relaunched->locked.get());
  EXPECT_FALSE(relaunched->factorID.get());
  EXPECT_EQ(relaunched->memberships.get().size(), 2u);

  // The unlock only clears locked after the device owner has been authenticated, so a success is
  // scripted first.
  deviceOwner_->script(platform::DeviceOwnerResult::success());
  run(relaunched->unlockWorkspace());
  EXPECT_FALSE(relaunched->locked.get());
}

TEST_F(WorkspaceStoreStandinTest, ASignInWithoutSecondFactorAndItsSignOut) {
  auto store = launch();
  // This account has no second factor, so signIn alone ends signed in.
  run(store->signIn(std::string(demo::anaEmail), std::string(demo::password)));
  ASSERT_TRUE(store->signedIn.get());
  ASSERT_EQ(store->memberships.get().size(), 1u);
  EXPECT_EQ(store->currentFirm()->name, "Asesoría Costa Norte");

  run(store->signOut());
  EXPECT_EQ(store->message.get(), "");
  EXPECT_FALSE(store->signedIn.get());

  auto relaunched = launch();
  run(relaunched->restore());
  EXPECT_FALSE(relaunched->signedIn.get());
}

// The first launch stops after the password step, so the stored session still needs the code. The
// restore brings factorID back, is neither signed in nor locked, and a code then finishes the
// sign-in.
TEST_F(WorkspaceStoreStandinTest, ARestoredSessionThatStillNeedsTheCodeAsksForIt) {
  auto store = launch();
  run(store->signIn(std::string(demo::demoEmail), std::string(demo::password)));
  ASSERT_TRUE(store->factorID.get());

  auto relaunched = launch();
  run(relaunched->restore());
  EXPECT_EQ(relaunched->factorID.get(), demo::factorDemo);
  EXPECT_FALSE(relaunched->signedIn.get());
  EXPECT_FALSE(relaunched->locked.get());
  run(relaunched->verifyCode(totp()));
  EXPECT_TRUE(relaunched->signedIn.get());
}

// The keyring is locked when the new session is to be stored: the keyring's sentence, and the
// service no longer knows the session it has just given.
TEST_F(WorkspaceStoreStandinTest, ALockedKeyringAtSignInEndsTheSessionOnTheServer) {
  restartRecording();
  const core::TableBuildSettings settings({
      {std::string(core::setting::appIdentifier), "app.quorvel.desktop"},
      {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
      {std::string(core::setting::sessionAccessGroup), "app.quorvel.desktop"},
      {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets"},
  });
  // Every keychain operation (copy, add, update and remove) is made to fail with
  // errSecInteractionNotAllowed, so any access to the session storage fails as a locked keyring
  // would.
  auto keychain = std::make_shared<platform::MemoryKeychain>();
  for (auto operation :
       {platform::KeychainOperation::copyMatching, platform::KeychainOperation::add,
        platform::KeychainOperation::update, platform::KeychainOperation::remove}) {
    keychain->inject({.operation = operation, .status = platform::errSecInteractionNotAllowed});
  }
  BackendConfig config;
  config.projectURL = "https://localhost:" + std::to_string(server_->port());
  config.publicKey = "standin-public-key";
  auto backend = std::make_shared<BackendClient>(
      config,
      std::make_shared<SecureBackendSessionStorage>(SecureSessionStorage(keychain, settings)),
      transport_, clock_);
  auto store = launch(backend);

  run(store->signIn(std::string(demo::anaEmail), std::string(demo::password)));
  EXPECT_EQ(store->message.get(), kKeyringLocked);
  EXPECT_FALSE(store->signedIn.get());
  EXPECT_FALSE(store->busy.get());

  std::optional<std::string> bearer;
  int logoutStatus = 0;
  for (const auto& request : server_->receivedRequests()) {
    if (request.method == "POST" && request.target == "/auth/v1/logout?scope=local") {
      bearer = request.header("Authorization");
      logoutStatus = request.status;
    }
  }
  ASSERT_TRUE(bearer);
  EXPECT_EQ(logoutStatus, 204);
  ASSERT_TRUE(bearer->starts_with("Bearer "));
  // substr(7) drops the seven characters of "Bearer " to leave the token. A 401 or 403 for that
  // token means the service no longer accepts the session it had issued.
  auto user = client()->Get("/auth/v1/user", backendHeaders(bearer->substr(7)));
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->status == 401 || user->status == 403) << user->status;
}

// No answer is not a refusal: the connection's sentence when the stand-in is stopped or not
// trusted, the credentials' and code's own when it refuses.
TEST_F(WorkspaceStoreStandinTest, AnUnreachableServerIsNotBlamedOnTheUser) {
  struct Case {
    const char* name;
    bool verifying;
    // An empty given means the right value: totp() for a code case, demo::password for a sign-in
    // case. For example, "000000" is sent as a wrong code.
    const char* given;     // password or code; empty: the right one
    const char* breakage;  // "stopped", "untrusted" or none
    const char* message;
  };
  const Case cases[] = {
      {"sign-in, server stopped", false, "", "stopped", kCannotConnect},
      {"sign-in, certificate not trusted", false, "", "untrusted", kCannotConnect},
      {"sign-in, wrong password", false, "otra-clave", nullptr, kSignInFailed},
      {"code, server stopped", true, "", "stopped", kCannotConnect},
      {"code, wrong code", true, "000000", nullptr, kVerifyFailed},
  };
  // Each case starts the server again if an earlier case stopped it. It also uses a new empty
  // session storage, so nothing from the earlier case is restored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!server_) startServer();
    storage_ = std::make_shared<MemorySessionStorage>();
    auto store = launch();
    if (c.verifying) {
      // A code case signs in with the right password while the server is still up, so that a
      // factor is waiting before the breakage.
      run(store->signIn(std::string(demo::demoEmail), std::string(demo::password)));
      ASSERT_TRUE(store->factorID.get());
    }
    // Dropping server_ leaves nothing listening on its port for the requests that follow.
    if (c.breakage && std::string_view(c.breakage) == "stopped") server_.reset();
    if (c.breakage && std::string_view(c.breakage) == "untrusted") {
      BackendConfig config;
      config.projectURL = "https://localhost:" + std::to_string(server_->port());
      config.publicKey = "standin-public-key";
      store = launch(std::make_shared<BackendClient>(
          config, storage_, std::make_shared<CurlHttpTransport>(core::HttpClient()), clock_));
    }
    // *c.given reads only the first character, so an empty string selects the right password or
    // code.
    const std::string given =
        *c.given ? std::string(c.given) : (c.verifying ? totp() : std::string(demo::password));
    if (c.verifying) {
      run(store->verifyCode(given));
    } else {
      run(store->signIn(std::string(demo::demoEmail), given));
    }
    EXPECT_EQ(store->message.get(), c.message);
    EXPECT_FALSE(store->signedIn.get());
    EXPECT_FALSE(store->busy.get());
    // The factor stays only for code cases, so another code can be tried. A failed password step
    // leaves no factor.
    EXPECT_EQ(store->factorID.get().has_value(), c.verifying);
  }
}

}  // namespace
}  // namespace quorvel::store
