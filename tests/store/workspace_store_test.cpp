/*
 * Tests WorkspaceStore against an in-process FakeBackendService driven by a ManualExecutor with a
 * fake clock. This lets a test hold, fail or release single requests and move the wall and
 * time-away clocks by hand. The fixture builds every store from a BackendClient over a chosen
 * session storage and transport, plus a scripted device-owner authenticator. Calling makeStore
 * again models the next launch, while storage_ keeps what the earlier one stored.
 * KeyringSessionTest swaps in a MemoryKeychain-backed storage and a removal-marker file on disk,
 * and BrokenConnection throws connection failures for one request path.
 */
#include "store/workspace_store.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "core/build_settings.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/user_defaults.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "platform/keychain/memory_keychain.h"
#include "store/backend/backend_error.h"
#include "store/fake_backend_service.h"
#include "store/store_test_support.h"

namespace quorvel::store {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::DeviceOwnerResult;
using testing::FakeBackendService;
using testing::start;

// The fake service knows one user with these fixed ids. kPassword ends in a space, so a sign-in
// that trimmed the password would not match it.
constexpr const char* kUserId = "4f1c2a8e-1111-4b2c-9d3e-aaaaaaaaaaaa";
constexpr const char* kFactorId = "9b0d7c6e-2222-4f1a-8e2d-bbbbbbbbbbbb";
constexpr const char* kFirmA = "0a000000-0000-4000-8000-00000000000a";
constexpr const char* kFirmB = "0b000000-0000-4000-8000-00000000000b";
constexpr const char* kEmail = "ana@despacho.test";
constexpr const char* kPassword = "clave con espacios ";

// Each message below is compared with store->message by exact text.
constexpr const char* kSignInFailed =
    "No se pudo iniciar sesión. Revisa tus datos o utiliza la recuperación de cuenta en la web.";
constexpr const char* kVerifyFailed =
    "No se pudo verificar el código. Comprueba el código actual de tu autenticador.";
constexpr const char* kUnlockFailed = "No se pudo desbloquear. Puedes volver a iniciar sesión.";
constexpr const char* kSessionNotRemoved =
    "No se pudo eliminar la sesión de este dispositivo. Quorvel lo seguirá intentando; mientras "
    "tanto, puedes cerrar tus sesiones desde la web.";
constexpr const char* kCannotConnect =
    "No se pudo conectar con el despacho. Comprueba la conexión y vuelve a intentarlo.";
constexpr const char* kKeyringLocked =
    "El llavero del sistema está bloqueado o no existe. Desbloquéalo o créalo y vuelve a "
    "intentarlo.";
constexpr const char* kRevocationUnconfirmed =
    "Sesión eliminada de este dispositivo. No se pudo confirmar su revocación en el servidor; "
    "puedes revisar tus sesiones desde la web.";

// A membership row shaped like the REST query's answer, with the firm nested under "firms". The
// role defaults to "OWNER".
json membershipRow(const char* id, const char* firmId, const char* name,
                   const char* role = "OWNER") {
  return {
      {"id", id}, {"firm_id", firmId}, {"role", role}, {"firms", {{"id", firmId}, {"name", name}}}};
}

// Firm A comes first, so the tests expect it to be chosen when no firm was selected or the
// selected one is gone.
const json kTwoFirms = json::array({
    membershipRow("1a000000-0000-4000-8000-000000000001", kFirmA, "Despacho Alba"),
    membershipRow("1b000000-0000-4000-8000-000000000002", kFirmB, "Bufete Berro", "STAFF"),
});

// With status "verified", sign-in stops to ask for a code. The test with a phone factor and an
// unverified TOTP factor expects that combination to make sign-in fail.
json totpFactor(const char* status) {
  return json::array({{{"id", kFactorId}, {"factor_type", "totp"}, {"status", status}}});
}

core::Uuid uuid(const char* text) {
  // The optional is dereferenced unchecked, which holds only for the well-formed literals in this
  // file.
  return *core::Uuid::parse(text);
}

// Members are public so that tables of cases can arrange through the fixture.
class WorkspaceStoreTest : public ::testing::Test {
 public:
  // The initializers run in member declaration order, and executor_ is declared first because
  // scope_, service_ and clock() all read it.
  WorkspaceStoreTest()
      : executor_(std::make_shared<core::ManualExecutor>()),
        scope_(executor_),
        service_(std::make_shared<FakeBackendService>(executor_->clock(), executor_)),
        storage_(std::make_shared<MemorySessionStorage>()),
        deviceOwner_(std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>()) {
    setUser(json::array());
    store_ = makeStore();
  }

  // Tests call this again with other factors before the next sign-in, to change how that sign-in
  // goes.
  void setUser(json factors) {
    service_->addUser({kUserId, kEmail, kPassword, std::move(factors), kTwoFirms});
  }

  std::shared_ptr<WorkspaceStore> makeStore() { return makeStoreWith(storage_); }

  // The given transport reaches only the BackendClient; dependencies.transport stays service_ in
  // every case. A null removalState and a null transport fall back to none and to service_.
  std::shared_ptr<WorkspaceStore> makeStoreWith(
      std::shared_ptr<SessionStorage> storage,
      std::shared_ptr<core::UserDefaults> removalState = nullptr,
      std::shared_ptr<const HttpTransport> transport = nullptr) {
    BackendConfig config;
    config.projectURL = FakeBackendService::origin;
    config.publicKey = FakeBackendService::publicKey;
    WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<BackendClient>(
        config, storage, transport ? transport : service_, clock(), std::move(removalState));
    dependencies.deviceOwner = deviceOwner_;
    dependencies.transport = service_;
    dependencies.clock = clock();
    return WorkspaceStore::create(std::move(dependencies));
  }

  std::shared_ptr<core::FakeClock> clock() const { return executor_->clock(); }

  template <typename T>
  T run(core::Task<T> task) {
    return executor_->runTask(std::move(task));
  }

  // Signs in through a separate client, as an earlier launch did.
  void storeSessionOfEarlierLaunch() {
    auto earlier = makeStore();
    run(earlier->db->signInWithPassword(kEmail, kPassword));
  }

  void signIn() {
    run(store_->signIn(kEmail, kPassword));
    ASSERT_TRUE(store_->signedIn.get());
  }

  // A new store over an empty session storage, for the next case of a table.
  void startOver(json factors = json::array()) {
    // The user is registered again with the case's factors after the storage is replaced, and the
    // store is built last so it sees both.
    storage_ = std::make_shared<MemorySessionStorage>();
    setUser(std::move(factors));
    store_ = makeStore();
  }

  // A sign-out that came meanwhile left nothing of the session and nothing running.
  void expectSignedOutAndIdle() const {
    EXPECT_FALSE(store_->signedIn.get());
    EXPECT_TRUE(store_->memberships.get().empty());
    EXPECT_FALSE(store_->selectedFirm.get());
    EXPECT_FALSE(store_->busy.get());
    EXPECT_EQ(store_->message.get(), "");
  }

  // The session is looked up under the default storage key of BackendConfig.
  bool sessionStored() const { return storage_->peek(BackendConfig{}.storageKey).has_value(); }

  std::shared_ptr<core::ManualExecutor> executor_;
  core::ScopedMainExecutor scope_;
  std::shared_ptr<FakeBackendService> service_;
  std::shared_ptr<MemorySessionStorage> storage_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<WorkspaceStore> store_;
};

TEST_F(WorkspaceStoreTest, RestoreOfAStoredSessionStartsSignedInAndLocked) {
  storeSessionOfEarlierLaunch();
  // The count taken before leaves out the earlier launch's sign-in requests, so the check below
  // sees only what the restore sent.
  const auto before = service_->requests().size();
  run(store_->restore());

  EXPECT_TRUE(store_->restored.get());
  EXPECT_TRUE(store_->signedIn.get());
  EXPECT_TRUE(store_->locked.get());
  EXPECT_FALSE(store_->factorID.get());
  ASSERT_EQ(store_->memberships.get().size(), 2u);
  EXPECT_EQ(store_->selectedFirm.get(), uuid(kFirmA));
  EXPECT_EQ(store_->currentFirm()->name, "Despacho Alba");
  const auto requests = service_->requests();
  // The last request is the memberships query. Its select list is URL-encoded (%2C is a comma, %28
  // and %29 are parentheses), and it is filtered to this user, ACTIVE status and rows with no
  // removed_at.
  EXPECT_EQ(requests.back().path(),
            std::string("/rest/v1/memberships?select=id%2Cfirm_id%2Crole%2Cfirms%28id%2Cname%29"
                        "&user_id=eq.") +
                kUserId + "&status=eq.ACTIVE&removed_at=is.null");
  EXPECT_GT(requests.size() - before, 2u);
}

TEST_F(WorkspaceStoreTest, RestoreRunsOnceEvenAfterAFailure) {
  // With nothing stored this restore ends signed out, and the second call below must not run a
  // restore again.
  run(store_->restore());  // nothing stored
  EXPECT_FALSE(store_->signedIn.get());
  storeSessionOfEarlierLaunch();
  const auto before = service_->requests().size();
  run(store_->restore());
  EXPECT_EQ(service_->requests().size(), before);
  EXPECT_FALSE(store_->signedIn.get());
  // Two storage operations in total: one read by the first restore and one write by the earlier
  // launch's sign-in. The second restore touches nothing.
  EXPECT_EQ(storage_->operationCount(), 1u + 1u);  // the first restore's read, the earlier store
}

TEST_F(WorkspaceStoreTest, RestoreOutcomes) {
  struct Case {
    const char* name;
    json factors;
    std::function<void(FakeBackendService&)> arrange;
    bool signedIn;
    bool locked;
    bool awaitingCode;
    bool membershipQuery;
  };
  // For a 403 bad_jwt, a failure with no status, or a 500 on the memberships query, the restore
  // ends signed out. Only the last of these still made the query, and no case shows a message.
  const Case cases[] = {
      {"accepted", json::array(), [](FakeBackendService&) {}, true, true, false, true},
      {"needs the second factor", totpFactor("verified"), [](FakeBackendService&) {}, false, false,
       true, false},
      {"rejected by the service", json::array(),
       [](FakeBackendService& s) {
         s.failNext("/auth/v1/user", 403, {{"error_code", "bad_jwt"}});
       },
       false, false, false, false},
      {"no connection", json::array(), [](FakeBackendService& s) { s.failNext("/auth/v1/user"); },
       false, false, false, false},
      {"memberships refused", json::array(),
       [](FakeBackendService& s) { s.failNext("/rest/v1/memberships", 500); }, false, false, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setUser(c.factors);
    storeSessionOfEarlierLaunch();
    store_ = makeStore();
    // The failure is arranged after the earlier launch has signed in, so it hits the restore's
    // request and not that sign-in's.
    c.arrange(*service_);
    const auto queriesBefore = service_->count("/rest/v1/memberships");
    run(store_->restore());
    EXPECT_EQ(store_->signedIn.get(), c.signedIn);
    EXPECT_EQ(store_->locked.get(), c.locked);
    EXPECT_EQ(store_->factorID.get().has_value(), c.awaitingCode);
    EXPECT_EQ(service_->count("/rest/v1/memberships") > queriesBefore, c.membershipQuery);
    EXPECT_EQ(store_->message.get(), "");
  }
}

TEST_F(WorkspaceStoreTest, SignInTrimsTheEmailOnlyAndUnlocks) {
  // The lock is set first to show that a successful sign-in clears it.
  store_->locked = true;
  run(store_->signIn(std::string(" \t ") + kEmail + "\n", kPassword));
  EXPECT_TRUE(store_->signedIn.get());
  EXPECT_FALSE(store_->locked.get());
  EXPECT_FALSE(store_->busy.get());
  EXPECT_EQ(store_->message.get(), "");
  // The email arrives without its spaces, tab and newline, while the password keeps its trailing
  // space.
  EXPECT_EQ(json::parse(service_->requests().front().body),
            json({{"email", kEmail}, {"password", kPassword}}));
  EXPECT_TRUE(sessionStored());
}

TEST_F(WorkspaceStoreTest, SignInFailuresShowOneMessage) {
  struct Case {
    const char* name;
    json factors;
    const char* password;
    std::function<void(FakeBackendService&)> arrange;
    bool sessionKept;
  };
  // sessionKept is false only where the service gave no session: a wrong password or a failing
  // token request. A missing verified TOTP factor or a failing memberships query comes after the
  // session was stored, and the session stays.
  const Case cases[] = {
      {"wrong password", json::array(), "otra", [](FakeBackendService&) {}, false},
      {"second factor required but no verified TOTP factor",
       json::array({{{"id", "p1"}, {"factor_type", "phone"}, {"status", "verified"}},
                    {{"id", kFactorId}, {"factor_type", "totp"}, {"status", "unverified"}}}),
       kPassword, [](FakeBackendService&) {}, true},
      {"memberships fail", json::array(), kPassword,
       [](FakeBackendService& s) { s.failNext("/rest/v1/memberships", 500); }, true},
      {"the service fails", json::array(), kPassword,
       [](FakeBackendService& s) { s.failNext("/auth/v1/token", 500); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver(c.factors);
    c.arrange(*service_);
    run(store_->signIn(kEmail, c.password));
    EXPECT_EQ(store_->message.get(), kSignInFailed);
    EXPECT_FALSE(store_->busy.get());
    EXPECT_FALSE(store_->signedIn.get());
    EXPECT_FALSE(store_->factorID.get());
    // A session obtained before the failure stays for the next launch.
    EXPECT_EQ(sessionStored(), c.sessionKept);
  }
}

TEST_F(WorkspaceStoreTest, SignInAndVerifyDoNothingWhileBusyOrWithoutAFactor) {
  store_->message = "anterior";
  // With no factor waiting, verifyCode returns without a request and leaves the message alone.
  run(store_->verifyCode(FakeBackendService::validCode));
  EXPECT_EQ(store_->message.get(), "anterior");
  EXPECT_TRUE(service_->requests().empty());

  // Holding the token request keeps the first sign-in busy, so the calls below arrive while it
  // waits.
  service_->holdNext("/auth/v1/token");
  auto first = start(store_->signIn(kEmail, kPassword));
  ASSERT_TRUE(executor_->runUntil([&] { return service_->heldCount() == 1; }));
  EXPECT_TRUE(store_->busy.get());
  EXPECT_EQ(store_->message.get(), "");
  store_->message = "intacto";
  run(store_->signIn(kEmail, "otra"));
  // A factor is set so that the verifyCode below stops because the store is busy, not because no
  // factor exists. It is cleared afterwards so the held sign-in finishes as a password-only one.
  store_->factorID = std::string(kFactorId);
  run(store_->verifyCode(FakeBackendService::validCode));
  EXPECT_EQ(store_->message.get(), "intacto");
  // The only request is the held token request. The second signIn and the verifyCode sent nothing.
  EXPECT_EQ(service_->requests().size(), 1u);
  store_->factorID = std::nullopt;

  service_->release();
  executor_->runUntil([&] { return first->done; });
  EXPECT_TRUE(store_->signedIn.get());
  EXPECT_FALSE(store_->busy.get());
}

TEST_F(WorkspaceStoreTest, SecondFactorCodeIsVerifiedAsTyped) {
  setUser(totpFactor("verified"));
  store_->locked = true;
  run(store_->signIn(kEmail, kPassword));
  EXPECT_EQ(store_->factorID.get(), kFactorId);
  EXPECT_FALSE(store_->signedIn.get());
  EXPECT_FALSE(store_->busy.get());
  // No REST query is made before the code is verified.
  EXPECT_EQ(service_->count("/rest/v1/"), 0u);

  // Not trimmed: the service sees the spaces and refuses; the factor stays for another try.
  run(store_->verifyCode(" 123456 "));
  EXPECT_EQ(json::parse(service_->requests().back().body).at("code"), " 123456 ");
  EXPECT_EQ(store_->message.get(), kVerifyFailed);
  EXPECT_EQ(store_->factorID.get(), kFactorId);
  EXPECT_FALSE(store_->busy.get());

  // The right code unlocks, clears the factor and loads the memberships exactly once.
  run(store_->verifyCode(FakeBackendService::validCode));
  EXPECT_EQ(store_->message.get(), "");
  EXPECT_FALSE(store_->factorID.get());
  EXPECT_TRUE(store_->signedIn.get());
  EXPECT_FALSE(store_->locked.get());
  EXPECT_EQ(service_->count("/rest/v1/memberships"), 1u);
}

TEST_F(WorkspaceStoreTest, VerifyWhoseMembershipsFailClearsTheFactor) {
  setUser(totpFactor("verified"));
  run(store_->signIn(kEmail, kPassword));
  service_->failNext("/rest/v1/memberships", 500);
  run(store_->verifyCode(FakeBackendService::validCode));
  EXPECT_EQ(store_->message.get(), kVerifyFailed);
  // The factor is cleared, so the next try starts again from the credentials.
  EXPECT_FALSE(store_->factorID.get());
  EXPECT_FALSE(store_->signedIn.get());
}

TEST_F(WorkspaceStoreTest, MembershipsDecideTheSelectedFirm) {
  struct Case {
    const char* name;
    std::optional<const char*> selected;
    json rows;
    std::optional<const char*> expected;
  };
  // kGone is not among the rows, so it stands for a firm the user is no longer a member of.
  const char* kGone = "0c000000-0000-4000-8000-00000000000c";
  const Case cases[] = {
      {"kept while still a member", kFirmB, kTwoFirms, kFirmB},
      {"first firm when the selected one is gone", kGone, kTwoFirms, kFirmA},
      {"first firm when none was selected", std::nullopt, kTwoFirms, kFirmA},
      {"none without active memberships", kFirmA, json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the user's rows and builds a fresh store, so the preset selection is the
    // only carried-over choice.
    service_->setMemberships(kUserId, c.rows);
    store_ = makeStore();
    if (c.selected) store_->selectedFirm = uuid(*c.selected);
    run(store_->signIn(kEmail, kPassword));
    EXPECT_TRUE(store_->signedIn.get());
    EXPECT_EQ(store_->memberships.get().size(), c.rows.size());
    EXPECT_EQ(store_->selectedFirm.get(),
              c.expected ? std::optional(uuid(*c.expected)) : std::nullopt);
    EXPECT_EQ(store_->currentFirm().has_value(), c.expected.has_value());
  }
}

TEST_F(WorkspaceStoreTest, MembershipRowsThatDoNotDecodeFailTheSignIn) {
  // A row whose "firms" is null is expected not to decode, and the whole sign-in then fails with
  // nothing selected.
  service_->setMemberships(kUserId, json::array({{{"id", "1a000000-0000-4000-8000-000000000001"},
                                                  {"firm_id", kFirmA},
                                                  {"role", "OWNER"},
                                                  {"firms", nullptr}}}));
  run(store_->signIn(kEmail, kPassword));
  EXPECT_EQ(store_->message.get(), kSignInFailed);
  EXPECT_TRUE(store_->memberships.get().empty());
  EXPECT_FALSE(store_->selectedFirm.get());
}

TEST_F(WorkspaceStoreTest, BecomingActiveLocksAfterMoreThanSixtySecondsAway) {
  struct Case {
    const char* name;
    bool signedIn;
    std::chrono::nanoseconds wallPassed;
    std::chrono::nanoseconds awayPassed;
    bool locks;
  };
  // Locking needs a signed-in store and more than 60 s away: exactly 60 s does not lock. The cases
  // with the two clocks apart show the time-away clock deciding, not the wall clock. Every case
  // clears privacyShield and leftAt.
  const Case cases[] = {
      {"exactly 60 s", true, 60s, 60s, false},
      {"60.5 s", true, 60500ms, 60500ms, true},
      {"signed out", false, 600s, 600s, false},
      // The machine slept: the wall clock says little time passed (a monotonic clock that
      // stops in suspend would say the same), the time-away clock says otherwise.
      {"asleep for 10 minutes", true, 5s, 600s, true},
      // The date was moved forward by hand while the user was away for a moment.
      {"date changed", true, 2h, 10s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets the state becameActive reads and takes leftAt as the current wall time
    // before moving both clocks.
    store_->signedIn = c.signedIn;
    store_->locked = false;
    store_->privacyShield = true;
    store_->leftAt = clock()->now();
    // wallPassed is in nanoseconds, so it is converted to the wall clock's own duration before
    // being added.
    clock()->setNow(clock()->now() +
                    std::chrono::duration_cast<core::Clock::WallTime::duration>(c.wallPassed));
    clock()->setAwayNow(clock()->awayNow() + c.awayPassed);
    store_->becameActive();
    EXPECT_EQ(store_->locked.get(), c.locks);
    EXPECT_FALSE(store_->privacyShield.get());
    EXPECT_FALSE(store_->leftAt.get());
  }
}

TEST_F(WorkspaceStoreTest, ALeftAtDateInThePastCountsFromThatDate) {
  // leftAt is put 61 s in the past without moving either clock, and the test expects the store to
  // lock all the same.
  store_->signedIn = true;
  store_->leftAt = clock()->now() - 61s;
  store_->becameActive();
  EXPECT_TRUE(store_->locked.get());
}

TEST_F(WorkspaceStoreTest, UnlockOutcomes) {
  struct Case {
    const char* name;
    DeviceOwnerResult result;
    std::function<void(FakeBackendService&)> arrange;
    bool unlocked;
    const char* message;
    bool asksService;
  };
  // A cancel or a failure shows kUnlockFailed without asking the service. An undecided result
  // leaves both the lock and the earlier message. A success still needs the service to accept the
  // session: a 403 keeps the lock and shows kUnlockFailed.
  const Case cases[] = {
      {"success", DeviceOwnerResult::success(), [](FakeBackendService&) {}, true, "previo", true},
      {"cancelled", DeviceOwnerResult::cancelled(), [](FakeBackendService&) {}, false,
       kUnlockFailed, false},
      {"failed", DeviceOwnerResult::failed("No se pudo verificar tu identidad."),
       [](FakeBackendService&) {}, false, kUnlockFailed, false},
      {"no success and no error", DeviceOwnerResult::undecided(), [](FakeBackendService&) {}, false,
       "previo", false},
      {"session rejected by the service", DeviceOwnerResult::success(),
       [](FakeBackendService& s) {
         s.failNext("/auth/v1/user", 403, {{"error_code", "bad_jwt"}});
       },
       false, kUnlockFailed, true},
  };
  // Signing in once before the loop gives every case a session. Each case then locks the store and
  // sets the message again.
  signIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->locked = true;
    store_->message = "previo";
    deviceOwner_->script(c.result);
    c.arrange(*service_);
    const auto before = service_->count("/auth/v1/user");
    run(store_->unlockWorkspace());
    EXPECT_EQ(store_->locked.get(), !c.unlocked);
    EXPECT_EQ(store_->message.get(), c.message);
    EXPECT_EQ(service_->count("/auth/v1/user") > before, c.asksService);
    EXPECT_FALSE(store_->busy.get());
  }
  ASSERT_FALSE(deviceOwner_->requests().empty());
  // The first prompt is checked for the reason and cancel title it showed.
  EXPECT_EQ(deviceOwner_->requests()[0].reason, "Acceder a la información de tu despacho");
  EXPECT_EQ(deviceOwner_->requests()[0].cancelTitle, "Cancelar");
}

// The window going to the background while an operation waits locks the store; the operation
// finishing must not unlock it again.
TEST_F(WorkspaceStoreTest, ALockAppliedDuringAWaitHolds) {
  struct Case {
    const char* name;
    std::function<void(WorkspaceStoreTest&)> arrange;
    std::function<core::Task<void>(WorkspaceStore&)> operation;
    std::function<void(WorkspaceStoreTest&)> waitFor;
  };
  // Waits until the fake service is holding exactly one request, which means the operation is
  // parked mid-flight.
  auto heldRequest = [](WorkspaceStoreTest& t) {
    ASSERT_TRUE(t.executor_->runUntil([&] { return t.service_->heldCount() == 1; }));
  };
  const Case cases[] = {
      {"sign-in", [](WorkspaceStoreTest& t) { t.service_->holdNext("/auth/v1/token"); },
       [](WorkspaceStore& s) { return s.signIn(kEmail, kPassword); }, heldRequest},
      {"code verification",
       [](WorkspaceStoreTest& t) {
         t.setUser(totpFactor("verified"));
         t.run(t.store_->signIn(kEmail, kPassword));
         t.service_->holdNext("/auth/v1/factors/");
       },
       [](WorkspaceStore& s) { return s.verifyCode(FakeBackendService::validCode); }, heldRequest},
      {"unlock, during device-owner authentication", [](WorkspaceStoreTest& t) { t.signIn(); },
       [](WorkspaceStore& s) { return s.unlockWorkspace(); },
       [](WorkspaceStoreTest& t) {
         // This case waits on the authenticator instead of the service, and answers success
         // itself.
         ASSERT_EQ(t.deviceOwner_->waiting(), 1u);
         t.deviceOwner_->resolve(DeviceOwnerResult::success());
       }},
      {"unlock, while the service confirms the session",
       [](WorkspaceStoreTest& t) {
         t.signIn();
         t.deviceOwner_->script(DeviceOwnerResult::success());
         t.service_->holdNext("/auth/v1/user");
       },
       [](WorkspaceStore& s) { return s.unlockWorkspace(); }, heldRequest},
  };
  // Each case starts over, arranges its setup, starts the operation and waits at its pause point.
  // It then locks the store as a move to the background would, and lets the wait finish.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    c.arrange(*this);
    store_->locked = true;  // already locked, as after a restore, or not
    auto running = start(c.operation(*store_));
    c.waitFor(*this);
    store_->locked = true;  // the window went to the background meanwhile
    service_->release();
    executor_->runUntil([&] { return running->done; });
    EXPECT_TRUE(store_->locked.get());
    EXPECT_FALSE(store_->busy.get());
  }
}

TEST_F(WorkspaceStoreTest, ASignOutDuringASignInIsNotUndone) {
  // The sign-out starts while the token request is held, so the sign-in only gets its session
  // after the sign-out ran.
  service_->holdNext("/auth/v1/token");
  auto signingIn = start(store_->signIn(kEmail, kPassword));
  ASSERT_TRUE(executor_->runUntil([&] { return service_->heldCount() == 1; }));
  auto signingOut = start(store_->signOut());
  service_->release();
  executor_->runUntil([&] { return signingIn->done && signingOut->done; });

  expectSignedOutAndIdle();
  EXPECT_FALSE(sessionStored());
  EXPECT_EQ(service_->liveSessions(), 0u);  // the session the sign-in obtained was revoked
}

TEST_F(WorkspaceStoreTest, SignOutClearsTheSessionEvenWithoutNetwork) {
  struct Case {
    const char* name;
    bool offline;
    const char* message;
  };
  // Offline, the local session is still removed, but the message says the server revocation was
  // not confirmed.
  const Case cases[] = {{"online", false, ""}, {"offline", true, kRevocationUnconfirmed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setUser(json::array());
    store_ = makeStore();
    signIn();
    store_->locked = true;
    store_->privacyShield = true;
    store_->leftAt = clock()->now();
    // busy is set to show that signOut runs even while busy. It is reset at the end of each case
    // so the next case's signIn is not ignored.
    store_->busy = true;
    store_->message = "previo";
    if (c.offline) service_->failNext("/auth/v1/logout");
    run(store_->signOut());
    EXPECT_FALSE(store_->signedIn.get());
    EXPECT_FALSE(store_->locked.get());
    EXPECT_TRUE(store_->memberships.get().empty());
    EXPECT_FALSE(store_->selectedFirm.get());
    EXPECT_FALSE(store_->factorID.get());
    EXPECT_EQ(store_->message.get(), c.message);
    EXPECT_FALSE(sessionStored());
    // Left as they are.
    EXPECT_TRUE(store_->busy.get());
    EXPECT_TRUE(store_->privacyShield.get());
    EXPECT_TRUE(store_->leftAt.get());
    store_->busy = false;
  }
}

TEST_F(WorkspaceStoreTest, TheSessionIsKeptInTheSecureSessionStorage) {
  // The build settings give SecureSessionStorage its identifiers and access groups.
  const core::TableBuildSettings settings({
      {std::string(core::setting::appIdentifier), "app.quorvel.desktop"},
      {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
      {std::string(core::setting::sessionAccessGroup), "TEAM.app.quorvel.desktop"},
      {std::string(core::setting::widgetAccessGroup), "TEAM.group.app.quorvel.widgets"},
  });
  const SecureSessionStorage secure(std::make_shared<platform::MemoryKeychain>(), settings);
  auto storage = std::make_shared<SecureBackendSessionStorage>(secure);
  const auto key = BackendConfig{}.storageKey;

  run(makeStoreWith(storage)->signIn(kEmail, kPassword));
  // The session written at sign-in is found under the same key through the secure storage,
  // restored by the next launch, and gone after sign-out.
  EXPECT_TRUE(secure.retrieve(key));

  auto relaunched = makeStoreWith(storage);
  run(relaunched->restore());
  EXPECT_TRUE(relaunched->signedIn.get());

  run(relaunched->signOut());
  EXPECT_FALSE(secure.retrieve(key));
  EXPECT_EQ(relaunched->message.get(), "");
}

TEST_F(WorkspaceStoreTest, EqualAssignmentsNotifyOnlyWhereTheListIsConcerned) {
  int lockedChanges = 0;
  int membershipChanges = 0;
  int messageChanges = 0;
  // Each subscription is kept in a variable for the length of the test.
  auto a = store_->locked.subscribe([&](const bool&) { ++lockedChanges; });
  auto b =
      store_->memberships.subscribe([&](const std::vector<Membership>&) { ++membershipChanges; });
  auto c = store_->message.subscribe([&](const std::string&) { ++messageChanges; });
  store_->locked = true;
  store_->locked = true;
  store_->memberships = std::vector<Membership>{};
  store_->memberships = std::vector<Membership>{};
  store_->message = "";
  // locked and message notify only on a real change (two equal assignments give one call, "" over
  // "" gives none), while memberships notify on every assignment.
  EXPECT_EQ(lockedChanges, 1);
  EXPECT_EQ(membershipChanges, 2);
  EXPECT_EQ(messageChanges, 0);
}

// A locked or unreachable keyring keeps the session: the store says so instead of claiming it
// is gone, and removes it once the keyring answers again.
TEST_F(WorkspaceStoreTest, ASignOutWhoseKeyringRemovalFailsSaysSoAndKeepsTrying) {
  struct Case {
    const char* name;
    bool offline;
    const char* afterRemoval;
  };
  const Case cases[] = {{"online", false, ""}, {"offline", true, kRevocationUnconfirmed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    signIn();
    // With the storage failing, sign-out cannot remove the session. The store still shows signed
    // out, but its message says the session remains, and sessionStored confirms it once reads work
    // again.
    storage_->setFailing(true);
    if (c.offline) service_->failNext("/auth/v1/logout");
    run(store_->signOut());
    EXPECT_FALSE(store_->signedIn.get());
    EXPECT_EQ(store_->message.get(), kSessionNotRemoved);
    storage_->setFailing(false);
    EXPECT_TRUE(sessionStored());

    // Still failing at the first retry: it tries again later.
    storage_->setFailing(true);
    // Moving 30 s ahead lets the first retry run while the storage still fails. Running until one
    // task is pending leaves the next retry queued.
    executor_->advance(30s);
    executor_->runUntil([&] { return executor_->pendingCount() == 1; });
    EXPECT_EQ(store_->message.get(), kSessionNotRemoved);
    storage_->setFailing(false);
    // With the storage working, the following retry removes the session. The message then falls
    // back to the one a normal sign-out gives in that case.
    executor_->advance(30s);
    EXPECT_TRUE(executor_->runUntil([&] { return !sessionStored(); }));
    executor_->runUntilIdle();
    EXPECT_EQ(store_->message.get(), c.afterRemoval);
    // A launch now finds nothing to restore.
    auto relaunched = makeStore();
    run(relaunched->restore());
    EXPECT_FALSE(relaunched->signedIn.get());
  }
}

// After a failed removal a new sign-in stores its own session. The retry 30 s later must leave
// that newer session and its empty message in place.
TEST_F(WorkspaceStoreTest, ASignInBeforeTheRetryKeepsItsNewSession) {
  signIn();
  storage_->setFailing(true);
  run(store_->signOut());
  storage_->setFailing(false);
  signIn();
  executor_->advance(30s);
  executor_->runUntil([&] { return executor_->pendingCount() == 0; });
  EXPECT_TRUE(sessionStored());
  EXPECT_TRUE(store_->signedIn.get());
  EXPECT_EQ(store_->message.get(), "");
}

// The device-owner prompt is a window of the application: the main window stops being active
// while the person types, however long that takes.
TEST_F(WorkspaceStoreTest, TimeInTheDeviceOwnerPromptIsNotTimeAway) {
  struct Case {
    const char* name;
    bool activeBeforeTheAnswer;
  };
  const Case cases[] = {{"window active again before the answer", true},
                        {"answer first, window active after", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    signIn();
    store_->locked = true;
    // Locking and then unlocking opens the prompt, and the 90 s on both clocks pass while it is
    // open.
    auto unlocking = start(store_->unlockWorkspace());
    ASSERT_EQ(deviceOwner_->waiting(), 1u);
    // The prompt takes the focus: the scene leaves the active phase.
    store_->privacyShield = true;
    store_->leftAt = clock()->now();
    clock()->setNow(clock()->now() + 90s);
    clock()->setAwayNow(clock()->awayNow() + 90s);
    // In the first case becameActive runs before the answer, in the second after it. Both must end
    // unlocked.
    if (c.activeBeforeTheAnswer) store_->becameActive();
    deviceOwner_->resolve(DeviceOwnerResult::success());
    executor_->runUntil([&] { return unlocking->done; });
    if (!c.activeBeforeTheAnswer) store_->becameActive();
    EXPECT_FALSE(store_->locked.get());
    EXPECT_FALSE(store_->privacyShield.get());
  }
}

TEST_F(WorkspaceStoreTest, TimeAwayAfterThePromptClosedStillLocks) {
  signIn();
  store_->locked = true;
  auto unlocking = start(store_->unlockWorkspace());
  store_->privacyShield = true;
  store_->leftAt = clock()->now();
  // 20 s pass inside the prompt, then 61 s more after it closed. Only the second stretch counts,
  // and it is over a minute.
  clock()->setNow(clock()->now() + 20s);
  clock()->setAwayNow(clock()->awayNow() + 20s);
  deviceOwner_->resolve(DeviceOwnerResult::success());
  executor_->runUntil([&] { return unlocking->done; });
  ASSERT_FALSE(store_->locked.get());
  // The person went elsewhere straight from the prompt, for longer than a minute.
  clock()->setNow(clock()->now() + 61s);
  clock()->setAwayNow(clock()->awayNow() + 61s);
  store_->becameActive();
  EXPECT_TRUE(store_->locked.get());
}

TEST_F(WorkspaceStoreTest, ASignOutWhileTheMembershipsLoadIsNotUndone) {
  struct Case {
    const char* name;
    std::function<core::Task<void>(WorkspaceStoreTest&)> operation;
  };
  // Each operation is built before the memberships query is held. Code verification and restore
  // first run their own setup, including a full password sign-in.
  const Case cases[] = {
      {"sign-in", [](WorkspaceStoreTest& t) { return t.store_->signIn(kEmail, kPassword); }},
      {"code verification",
       [](WorkspaceStoreTest& t) {
         t.setUser(totpFactor("verified"));
         t.run(t.store_->signIn(kEmail, kPassword));
         return t.store_->verifyCode(FakeBackendService::validCode);
       }},
      {"restore",
       [](WorkspaceStoreTest& t) {
         t.storeSessionOfEarlierLaunch();
         return t.store_->restore();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    auto operation = c.operation(*this);
    // Holding the memberships query parks each operation at the step where it loads the firm list.
    service_->holdNext("/rest/v1/memberships");
    auto running = start(std::move(operation));
    ASSERT_TRUE(executor_->runUntil([&] { return service_->heldCount() == 1; }));
    auto signingOut = start(store_->signOut());
    service_->release();
    executor_->runUntil([&] { return running->done && signingOut->done; });
    expectSignedOutAndIdle();
    // The lock is also expected off, so a restore interrupted this way does not leave the store
    // locked.
    EXPECT_FALSE(store_->locked.get());
  }
}

TEST_F(WorkspaceStoreTest, ASignOutWhileAnUnlockWaitsIsNotUndone) {
  struct Case {
    const char* name;
    std::function<void(WorkspaceStoreTest&)> arrange;
    std::function<void(WorkspaceStoreTest&)> waitThenAnswer;
  };
  // The sign-out starts right after the unlock. The cases answer the prompt with success, answer
  // it with failure, or park the unlock on the service's session check.
  const Case cases[] = {
      {"during device-owner authentication", [](WorkspaceStoreTest&) {},
       [](WorkspaceStoreTest& t) {
         ASSERT_EQ(t.deviceOwner_->waiting(), 1u);
         t.deviceOwner_->resolve(DeviceOwnerResult::success());
       }},
      {"a failed authentication", [](WorkspaceStoreTest&) {},
       [](WorkspaceStoreTest& t) {
         ASSERT_EQ(t.deviceOwner_->waiting(), 1u);
         t.deviceOwner_->resolve(DeviceOwnerResult::failed("no"));
       }},
      {"while the service confirms the session",
       [](WorkspaceStoreTest& t) {
         t.deviceOwner_->script(DeviceOwnerResult::success());
         t.service_->holdNext("/auth/v1/user");
       },
       [](WorkspaceStoreTest& t) {
         ASSERT_TRUE(t.executor_->runUntil([&] { return t.service_->heldCount() == 1; }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    signIn();
    store_->locked = true;
    c.arrange(*this);
    auto unlocking = start(store_->unlockWorkspace());
    auto signingOut = start(store_->signOut());
    c.waitThenAnswer(*this);
    service_->release();
    executor_->runUntil([&] { return unlocking->done && signingOut->done; });
    // Whatever the unlock's outcome, the sign-out wins: signed out, not locked, and no unlock
    // message.
    EXPECT_FALSE(store_->signedIn.get());
    EXPECT_FALSE(store_->locked.get());
    // The sign-in screen shows nothing of the unlock that was abandoned.
    EXPECT_EQ(store_->message.get(), "");
    // A new sign-in's lock is not cleared by the old unlock either.
  }
}

// --- the keyring at sign-in and the removal owed after a sign-out -----------------------------

const core::TableBuildSettings& keyringSettings() {
  // The settings are built once and shared by every use. The session item's service comes from
  // appIdentifier plus ".session", and the tombstone's from ".session.retired".
  static const core::TableBuildSettings settings({
      {std::string(core::setting::appIdentifier), "app.quorvel.desktop"},
      {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
      {std::string(core::setting::sessionAccessGroup), "TEAM.app.quorvel.desktop"},
      {std::string(core::setting::widgetAccessGroup), "TEAM.group.app.quorvel.widgets"},
  });
  return settings;
}

// Every call finds the keyring locked, as the Secret Service answers then.
void lockKeyring(platform::MemoryKeychain& keychain) {
  // An injection is registered for each of the four operations, so every call the storage makes
  // fails.
  for (auto operation :
       {platform::KeychainOperation::copyMatching, platform::KeychainOperation::add,
        platform::KeychainOperation::update, platform::KeychainOperation::remove}) {
    keychain.inject({.operation = operation, .status = platform::errSecInteractionNotAllowed});
  }
}

// The backend session's own item, as the keyring holds it (tombstones aside).
bool liveSessionItem(const platform::MemoryKeychain& keychain) {
  for (const auto& item : keychain.items()) {
    // Only the live item, under the session service and the default storage key, counts. Items
    // under the ".retired" service do not.
    if (item.service == "app.quorvel.desktop.session" && item.account == BackendConfig{}.storageKey)
      return true;
  }
  return false;
}

std::string fileText(const std::filesystem::path& path) {
  // The whole file is read as bytes. A path that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::filesystem::path newSessionFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvel-session-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the folder. On failure the empty path it
  // returns is caught by the fixture's is_absolute check.
  const char* made = ::mkdtemp(pattern.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

class KeyringSessionTest : public WorkspaceStoreTest {
 protected:
  KeyringSessionTest() { EXPECT_TRUE(folder_.is_absolute()); }
  ~KeyringSessionTest() override {
    std::error_code ignored;
    // Errors are ignored, so a folder that was never made does not fail the teardown.
    std::filesystem::remove_all(folder_, ignored);
  }

  // One launch of the application: the keyring storage and the removal state on disk.
  std::shared_ptr<WorkspaceStore> launch() {
    // Every call is a new launch over the same keychain and the same state file, as the next
    // process would find them.
    return makeStoreWith(std::make_shared<SecureBackendSessionStorage>(secure_),
                         std::make_shared<core::FileUserDefaults>(stateFile_));
  }

  // Lets the next retry of the removal run, until `done` holds.
  bool retry(const std::function<bool()>& done) {
    // Moving the clock 30 s ahead lets the next scheduled removal run. It then runs until done
    // holds and drains what is left, and returns whether done was reached.
    executor_->advance(30s);
    const bool held = executor_->runUntil(done);
    executor_->runUntilIdle();
    return held;
  }

  std::filesystem::path folder_ = newSessionFolder();  // first: the state file is made from it
  std::filesystem::path stateFile_ = folder_ / "state" / "quorvel" / "session.json";
  std::shared_ptr<platform::MemoryKeychain> keychain_ =
      std::make_shared<platform::MemoryKeychain>();
  SecureSessionStorage secure_{keychain_, keyringSettings()};
};

// Signed out while the keyring was locked, then a sign-in that the locked keyring makes fail:
// that session, held nowhere, must not count as one that replaced the signed-out one.
TEST_F(KeyringSessionTest, AFailedSignInDoesNotStopTheRemovalOfASignedOutSession) {
  store_ = launch();
  signIn();
  lockKeyring(*keychain_);
  // The locked keyring makes the sign-out's removal fail, so the session item stays and the store
  // says so.
  run(store_->signOut());
  EXPECT_EQ(store_->message.get(), kSessionNotRemoved);

  // This sign-in gets a session from the service but cannot store it. The store ends it on the
  // server, which leaves no live sessions at all.
  run(store_->signIn(kEmail, kPassword));
  EXPECT_EQ(store_->message.get(), kKeyringLocked);
  EXPECT_FALSE(store_->signedIn.get());
  EXPECT_FALSE(store_->busy.get());
  // Neither the signed-out session nor the one that could not be kept lives on the server.
  EXPECT_EQ(service_->liveSessions(), 0u);

  keychain_->clearInjections();
  // The old item is still in the keyring. The retry must remove it even after the failed sign-in.
  ASSERT_TRUE(liveSessionItem(*keychain_));
  EXPECT_TRUE(retry([&] { return !liveSessionItem(*keychain_) && !store_->db->removalPending(); }));
  auto relaunched = launch();
  run(relaunched->restore());
  EXPECT_FALSE(relaunched->signedIn.get());
}

// A sign-out that could not remove the session leaves a marker (nothing secret in it); the next
// launch removes the item before it restores anything, and until then restores nothing.
TEST_F(KeyringSessionTest, TheNextLaunchRemovesASessionThatASignOutCouldNotRemove) {
  enum class AtLaunch { open, locked, refusingWrites };
  struct Case {
    const char* name;
    AtLaunch keyring;
    bool signInBeforeTheRetry;
  };
  // The keyring at the next launch is open, still locked, or readable but refusing adds. In the
  // last case a new sign-in is stored before the retry.
  const Case cases[] = {
      {"keyring open at the next launch", AtLaunch::open, false},
      {"keyring still locked at the next launch", AtLaunch::locked, false},
      // It reads, but the removal cannot be made: the session must not come back all the same.
      {"keyring refusing writes at the next launch", AtLaunch::refusingWrites, false},
      {"a new sign-in stored before the removal was retried", AtLaunch::locked, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh keychain and a deleted state folder keep each case from finding the previous case's
    // item or marker.
    keychain_ = std::make_shared<platform::MemoryKeychain>();
    secure_ = SecureSessionStorage(keychain_, keyringSettings());
    std::filesystem::remove_all(folder_ / "state");
    {
      auto earlier = launch();
      run(earlier->signIn(kEmail, kPassword));
      ASSERT_TRUE(earlier->signedIn.get());
      lockKeyring(*keychain_);
      // The failing logout means the server still considers this session valid, so only its
      // removal here stands between it and a restore.
      service_->failNext("/auth/v1/logout");  // offline too: the session would be valid
      run(earlier->signOut());
      EXPECT_EQ(earlier->message.get(), kSessionNotRemoved);
    }  // the process ends before any retry
    executor_->runUntilIdle();
    // The marker holds only the pending flag set to true.
    EXPECT_EQ(fileText(stateFile_), "{\"Quorvel.sessionRemovalPending\":true}\n");
    ASSERT_TRUE(liveSessionItem(*keychain_));

    // A locked launch keeps every injection. An open launch clears them. A refusing launch clears
    // them and then makes only add fail with errSecNotAvailable.
    if (c.keyring != AtLaunch::locked) keychain_->clearInjections();
    if (c.keyring == AtLaunch::refusingWrites) {
      keychain_->inject(
          {.operation = platform::KeychainOperation::add, .status = platform::errSecNotAvailable});
    }
    // Clearing the call log means calls() shows only what this launch did.
    keychain_->clearCalls();
    store_ = launch();
    run(store_->restore());
    EXPECT_FALSE(store_->signedIn.get());
    EXPECT_FALSE(store_->locked.get());
    EXPECT_EQ(store_->message.get(), "");
    // The live item was never read: the first thing done was the removal's tombstone.
    const auto calls = keychain_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().operation, platform::KeychainOperation::add);
    EXPECT_EQ(calls.front().query.service, "app.quorvel.desktop.session.retired");
    for (const auto& call : calls) {
      EXPECT_FALSE(call.operation == platform::KeychainOperation::copyMatching &&
                   call.query.service == "app.quorvel.desktop.session");
    }

    if (c.keyring != AtLaunch::open) {
      EXPECT_TRUE(liveSessionItem(*keychain_));
      keychain_->clearInjections();
      // A sign-in here stores a new item before the retry. The retry must then leave that item
      // while still clearing the pending removal.
      if (c.signInBeforeTheRetry) signIn();
      // Until the removal has ended on the main thread, its marker cleared.
      EXPECT_TRUE(retry([&] {
        return liveSessionItem(*keychain_) == c.signInBeforeTheRetry &&
               !store_->db->removalPending();
      }));
    }
    EXPECT_EQ(liveSessionItem(*keychain_), c.signInBeforeTheRetry);
    // The marker key is gone from the state file once the removal has ended.
    EXPECT_EQ(core::FileUserDefaults(stateFile_).boolean("Quorvel.sessionRemovalPending"),
              std::nullopt);
    // Only a session stored since comes back.
    auto next = launch();
    run(next->restore());
    EXPECT_EQ(next->signedIn.get(), c.signInBeforeTheRetry);
  }
}

// A removal marker that is there but cannot be read may have recorded a sign-out: the session
// is removed all the same (and the removal stays owed while the keyring refuses it). Only a
// marker that is simply absent means that nothing is owed.
TEST_F(KeyringSessionTest, AMarkerThatCannotBeReadCountsAsARemovalOwed) {
  enum class Marker { absent, truncated, tooLarge, link, fifo, folder };
  struct Case {
    const char* name;
    Marker marker;
    bool keyringLockedAtLaunch;
  };
  const Case cases[] = {
      {"absent", Marker::absent, false},
      {"truncated", Marker::truncated, false},
      {"truncated, keyring locked at the launch", Marker::truncated, true},
      {"over the size cap", Marker::tooLarge, false},
      {"a link to a file that owes nothing", Marker::link, false},
      {"a FIFO", Marker::fifo, false},
      {"a folder", Marker::folder, false},
  };
  // Each case signs in without signing out, so no marker exists until the switch below writes
  // something in its place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_ = std::make_shared<platform::MemoryKeychain>();
    secure_ = SecureSessionStorage(keychain_, keyringSettings());
    std::filesystem::remove_all(folder_ / "state");
    {
      auto earlier = launch();
      run(earlier->signIn(kEmail, kPassword));
      ASSERT_TRUE(earlier->signedIn.get());
    }
    executor_->runUntilIdle();
    ASSERT_TRUE(liveSessionItem(*keychain_));
    ASSERT_FALSE(std::filesystem::exists(stateFile_));
    std::filesystem::create_directories(stateFile_.parent_path());

    switch (c.marker) {
      case Marker::absent:
        break;
      case Marker::truncated:
        // The switch writes cut-off JSON, a 5 MiB value, a symlink to a file holding only "{}", a
        // FIFO made with mode 0600, or a folder at the marker's path.
        std::ofstream(stateFile_) << "{\"Quorvel.sessionRemovalPen";
        break;
      case Marker::tooLarge:
        std::ofstream(stateFile_) << "{\"a\":\"" << std::string(5 * 1024 * 1024, 'x') << "\"}";
        break;
      case Marker::link:
        std::ofstream(folder_ / "elsewhere.json") << "{}";
        std::filesystem::create_symlink(folder_ / "elsewhere.json", stateFile_);
        break;
      case Marker::fifo:
        ASSERT_EQ(::mkfifo(stateFile_.c_str(), 0600), 0);
        break;
      case Marker::folder:
        std::filesystem::create_directory(stateFile_);
        break;
    }
    if (c.keyringLockedAtLaunch) lockKeyring(*keychain_);

    store_ = launch();
    run(store_->restore());
    // Only an absent marker lets the restore sign in and keeps the item.
    if (c.marker == Marker::absent) {
      EXPECT_TRUE(store_->signedIn.get());
      EXPECT_TRUE(liveSessionItem(*keychain_));
      continue;
    }
    EXPECT_FALSE(store_->signedIn.get());
    // With the keyring locked, the unreadable file is replaced by a proper marker and the removal
    // is retried once the keyring opens.
    if (c.keyringLockedAtLaunch) {
      // Recorded again in place of the damaged file, and tried again until it works.
      EXPECT_TRUE(store_->db->removalPending());
      EXPECT_EQ(fileText(stateFile_), "{\"Quorvel.sessionRemovalPending\":true}\n");
      keychain_->clearInjections();
      EXPECT_TRUE(retry([&] { return !store_->db->removalPending(); }));
    }
    // In every case with a marker present, the item ends removed, nothing stays owed, and the next
    // launch restores nothing.
    EXPECT_FALSE(liveSessionItem(*keychain_));
    EXPECT_FALSE(store_->db->removalPending());
    auto next = launch();
    run(next->restore());
    EXPECT_FALSE(next->signedIn.get());
  }
}

// The keyring cannot keep the new session: its own sentence, not the credentials', and the
// session is ended on the service at once.
TEST_F(KeyringSessionTest, ALockedKeyringAtSignInSaysSoAndEndsTheServerSession) {
  struct Case {
    const char* name;
    bool secondFactor;
  };
  const Case cases[] = {{"password sign-in", false}, {"code verification", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_ = std::make_shared<platform::MemoryKeychain>();
    secure_ = SecureSessionStorage(keychain_, keyringSettings());
    setUser(c.secondFactor ? totpFactor("verified") : json::array());
    store_ = launch();
    if (c.secondFactor) {
      run(store_->signIn(kEmail, kPassword));
      ASSERT_TRUE(store_->factorID.get());
    }
    lockKeyring(*keychain_);
    // Logouts and REST queries are counted before the attempt, so the checks below see exactly one
    // local logout and no query from it.
    const auto logouts = service_->count("/auth/v1/logout?scope=local");
    const auto queries = service_->count("/rest/v1/");
    if (c.secondFactor) {
      run(store_->verifyCode(FakeBackendService::validCode));
    } else {
      run(store_->signIn(kEmail, kPassword));
    }
    EXPECT_EQ(store_->message.get(), kKeyringLocked);
    EXPECT_FALSE(store_->signedIn.get());
    EXPECT_FALSE(store_->factorID.get());  // the credentials step again
    EXPECT_FALSE(store_->busy.get());
    EXPECT_EQ(service_->liveSessions(), 0u);
    EXPECT_EQ(service_->count("/auth/v1/logout?scope=local"), logouts + 1);
    EXPECT_EQ(service_->count("/rest/v1/"), queries);
    // Nothing of it is held here either.
    EXPECT_THROW(run(store_->db->session()), BackendError);

    // Once the keyring is open, the same sign-in works.
    keychain_->clearInjections();
    if (c.secondFactor) {
      run(store_->signIn(kEmail, kPassword));
      run(store_->verifyCode(FakeBackendService::validCode));
    } else {
      run(store_->signIn(kEmail, kPassword));
    }
    EXPECT_TRUE(store_->signedIn.get());
    EXPECT_EQ(store_->message.get(), "");
    // Signing out ends this case's session before the next case replaces the keychain.
    run(store_->signOut());
  }
}

// Throws the given failure of the connection for requests to one path, and passes the rest on.
class BrokenConnection final : public HttpTransport {
 public:
  BrokenConnection(std::shared_ptr<const HttpTransport> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}
  void breakWith(std::optional<core::HttpErrorKind> kind) { kind_ = kind; }
  core::HttpResponse perform(const core::HttpRequest& request) const override {
    // The path is taken after FakeBackendService::origin, so requests must be aimed at that
    // origin.
    const auto path = request.url.substr(std::string_view(FakeBackendService::origin).size());
    // The path is matched by prefix, so "/auth/v1/factors/" covers any factor id. While kind_ is
    // empty every request passes, which lets a code case sign in first.
    if (kind_ && path.starts_with(path_)) throw core::HttpError(*kind_);
    return inner_->perform(request);
  }

 private:
  std::shared_ptr<const HttpTransport> inner_;
  std::string path_;
  std::optional<core::HttpErrorKind> kind_;
};

// A service that could not be reached is not a credentials or code problem; a refusal is.
TEST_F(WorkspaceStoreTest, AnUnreachableServiceIsNotBlamedOnTheUser) {
  struct Case {
    const char* name;
    std::optional<core::HttpErrorKind> connection;  // else the service refuses with 500
    const char* message;
  };
  // Failing to connect, timing out, TLS failures and a broken-off exchange show kCannotConnect. A
  // refused redirect, an answer that is too large and a 500 show the step's own refusal message.
  const Case cases[] = {
      {"no connection", core::HttpErrorKind::cannotConnect, kCannotConnect},
      {"time-out", core::HttpErrorKind::timedOut, kCannotConnect},
      {"TLS", core::HttpErrorKind::tls, kCannotConnect},
      {"exchange broken off", core::HttpErrorKind::other, kCannotConnect},
      {"redirect refused", core::HttpErrorKind::redirectRefused, nullptr},
      {"answer too large", core::HttpErrorKind::bodyTooLarge, nullptr},
      {"refused by the service", std::nullopt, nullptr},
  };
  struct Step {
    const char* name;
    const char* path;
    const char* refused;
  };
  const Step steps[] = {{"sign-in", "/auth/v1/token", kSignInFailed},
                        {"code verification", "/auth/v1/factors/", kVerifyFailed},
                        {"memberships after the sign-in", "/rest/v1/memberships", kSignInFailed}};
  for (const auto& step : steps) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(step.name) + ", " + c.name);
      // The step's path decides whether the case verifies a code or signs in with the password.
      const bool verifying = std::string_view(step.path) == "/auth/v1/factors/";
      startOver(verifying ? totpFactor("verified") : json::array());
      auto transport = std::make_shared<BrokenConnection>(service_, step.path);
      // The breaking transport is placed under the BackendClient only. The store's own transport
      // stays service_.
      store_ = makeStoreWith(storage_, nullptr, transport);
      if (verifying) run(store_->signIn(kEmail, kPassword));
      if (c.connection) {
        transport->breakWith(*c.connection);
      } else {
        service_->failNext(step.path, 500);
      }
      if (verifying) {
        run(store_->verifyCode(FakeBackendService::validCode));
      } else {
        run(store_->signIn(kEmail, kPassword));
      }
      // A case with no message of its own takes the step's. For example, "answer too large" at the
      // memberships step expects kSignInFailed, while "time-out" there expects kCannotConnect.
      EXPECT_EQ(store_->message.get(), c.message ? c.message : step.refused);
      EXPECT_FALSE(store_->signedIn.get());
      EXPECT_FALSE(store_->busy.get());
      // A code can be tried again once the connection is back.
      EXPECT_EQ(store_->factorID.get().has_value(), verifying);
    }
  }
}

}  // namespace
}  // namespace quorvel::store
