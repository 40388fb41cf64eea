/*
 * Drives the signed-in workspace: password sign-in, an optional TOTP step, loading the user's firm
 * memberships, locking after time away, device-owner unlock, and sign-out with repeated removal of
 * the stored session. Each coroutine holds shared_from_this so the store outlives its suspensions.
 * It also records signOutGeneration_ at its start and rechecks it after awaits, so a sign-out in
 * between discards the operation's results. Unlocks compare locked's generation from the start, so
 * they never undo a lock set meanwhile. The factory functions at the end wire the backend client,
 * session storage and transports from the build settings.
 */
#include "store/workspace_store.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/build_settings.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/state_file.h"
#include "core/text.h"
#include "core/user_defaults.h"
#include "store/backend/backend_error.h"
#include "store/native_error.h"

namespace quorvel::store {

namespace {

// Fallback sentence for sign-in failures that failureSentence does not attribute to the
// connection.
constexpr const char* kSignInFailed =
    "No se pudo iniciar sesión. Revisa tus datos o utiliza la recuperación de cuenta en la web.";
constexpr const char* kVerifyFailed =
    "No se pudo verificar el código. Comprueba el código actual de tu autenticador.";
// Neither the data nor the code is at fault when the service could not be reached.
constexpr const char* kCannotConnect =
    "No se pudo conectar con el despacho. Comprueba la conexión y vuelve a intentarlo.";
constexpr const char* kUnlockFailed = "No se pudo desbloquear. Puedes volver a iniciar sesión.";
// Shown when local sign-out failed for another reason, or after a delayed removal succeeded
// without the revocation being confirmed.
constexpr const char* kRevocationUnconfirmed =
    "Sesión eliminada de este dispositivo. No se pudo confirmar su revocación en el servidor; "
    "puedes revisar tus sesiones desde la web.";
// retrySessionRemoval recognises this sentence by comparing the message with it, so the message
// must hold exactly this text.
constexpr const char* kSessionNotRemoved =
    "No se pudo eliminar la sesión de este dispositivo. Quorvel lo seguirá intentando; mientras "
    "tanto, puedes cerrar tus sesiones desde la web.";
// How long a failed removal of the stored session waits before the next try.
constexpr std::chrono::seconds kRemovalRetryDelay{30};
constexpr const char* kSecondFactorMissing = "Completa el método de doble factor desde la web.";
constexpr const char* kUnlockReason = "Acceder a la información de tu despacho";
constexpr const char* kCancelTitle = "Cancelar";
// The lock needs strictly more than this. Example: away reading 100 s at departure and 161 s on
// return gives 61 s, which locks; 160 s gives exactly 60 and does not.
constexpr std::chrono::seconds kAwayLimit{60};

// Ends an operation whose session was signed out while it waited; it leaves no trace.
struct SignedOutMeanwhile {};

// The sentence for the failure being handled: a connection that failed (no answer, a time-out,
// TLS, a broken exchange) is told apart from a refusal by the service. Call inside a catch.
const char* failureSentence(const char* refused) {
  // Rethrows the exception being handled so its type can be matched. Only the four connection
  // kinds of HttpError choose kCannotConnect. Other HttpError kinds and every other exception fall
  // through to the caller's sentence.
  try {
    throw;
  } catch (const core::HttpError& error) {
    switch (error.kind()) {
      case core::HttpErrorKind::timedOut:
      case core::HttpErrorKind::cannotConnect:
      case core::HttpErrorKind::tls:
      case core::HttpErrorKind::other:
        return kCannotConnect;
      case core::HttpErrorKind::bodyTooLarge:
      case core::HttpErrorKind::redirectRefused:
      case core::HttpErrorKind::invalidRequest:
        break;
    }
  } catch (...) {
  }
  return refused;
}

// Non-owning: the no-op deleter means the process-wide clock is never deleted through this
// pointer.
std::shared_ptr<const core::Clock> systemClockPointer() {
  return std::shared_ptr<const core::Clock>(&core::systemClock(), [](const core::Clock*) {});
}

}  // namespace

// Converts a wall date into the away clock. Example: the wall clock reads 12:00:30 and value is
// 12:00:00, so sinceThen is 30 s and away_ becomes the current away reading minus 30 s. Passing
// none clears both.
void DepartureTime::set(std::optional<WallTime> value) {
  if (value) {
    // The away-clock reading that corresponds to the given date, now.
    const auto sinceThen = clock_->now() - *value;
    away_ = clock_->awayNow() - std::chrono::duration_cast<AwayTime::duration>(sinceThen);
  } else {
    away_.reset();
  }
  value_.set(value);
}

// The only way to build a store, so it is always owned by a shared_ptr. The coroutines'
// shared_from_this calls need that owner.
std::shared_ptr<WorkspaceStore> WorkspaceStore::create(WorkspaceStoreDependencies dependencies) {
  return std::make_shared<WorkspaceStore>(Passkey{}, std::move(dependencies));
}

WorkspaceStore::WorkspaceStore(Passkey, WorkspaceStoreDependencies dependencies)
    : db(std::move(dependencies.db)),
      leftAt(dependencies.clock ? dependencies.clock : systemClockPointer()),
      transport(std::move(dependencies.transport)),
      deviceOwner_(std::move(dependencies.deviceOwner)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : systemClockPointer()),
      workspaceOrigin_(std::move(dependencies.workspaceOrigin)) {
  while (!workspaceOrigin_.empty() && workspaceOrigin_.back() == '/') workspaceOrigin_.pop_back();
  // The device-owner prompt is one of the application's windows: leaving the main window for
  // it is not time away.
  promptDepartureWatch_ = leftAt.subscribe([this](const auto& departure) {
    // Marks that the window was left while a prompt was open, so becameActive skips the away check
    // and promptClosed restarts the departure time.
    if (departure && openPrompts_ > 0) departedDuringPrompt_ = true;
  });
  if (!db || !deviceOwner_)
    throw std::invalid_argument(
        "the store needs a backend client and "
        "device-owner authentication");
}

void WorkspaceStore::requireSameSession(std::uint64_t generation) const {
  // Unwinds to the caller's SignedOutMeanwhile handler, which leaves state untouched.
  if (signOutGeneration_ != generation) throw SignedOutMeanwhile{};
}

void WorkspaceStore::unlockUnlessRelocked(std::uint64_t lockGeneration) {
  // When locked was set again after the operation began, its generation differs and the store
  // stays locked.
  if (locked.generation() == lockGeneration) locked = false;
}

core::Task<void> WorkspaceStore::restore() {
  auto self = shared_from_this();
  // Runs only once per store, even when called again.
  if (restored) co_return;
  restored = true;
  const auto generation = signOutGeneration_;
  // A sign-out of an earlier launch that could not remove its session: that goes first, and
  // goes on being tried; the session is not restored meanwhile.
  if (db->removalPending()) {
    bool removed = true;
    try {
      co_await db->removeStoredSession();
    } catch (...) {
      removed = false;
    }
    if (!removed) scheduleSessionRemoval();
  }
  try {
    co_await db->session();
    co_await db->user();
    requireSameSession(generation);
    co_await prepareSecondFactor(generation);
    // A pending second factor stops here without locking: verifyCode finishes the sign-in.
    if (factorID.get()) co_return;
    co_await loadMemberships(generation);
    // A restored session always starts locked, so it needs the device owner before its data are
    // shown.
    locked = true;
  } catch (const SignedOutMeanwhile&) {
  } catch (...) {
    // Only a failure within the same session marks the user signed out.
    if (signOutGeneration_ == generation) signedIn = false;
  }
}

core::Task<void> WorkspaceStore::signIn(std::string email, std::string password) {
  auto self = shared_from_this();
  // Concurrent calls are dropped, not queued, while busy is set.
  if (busy) co_return;
  busy = true;
  message = "";
  const auto generation = signOutGeneration_;
  const auto lockGeneration = locked.generation();
  try {
    // Only the email is trimmed; the password is sent as given.
    co_await db->signInWithPassword(core::trimWhitespace(email), std::move(password));
    requireSameSession(generation);
    co_await prepareSecondFactor(generation);
    if (factorID.get()) {
      busy = false;
      co_return;
    }
    co_await loadMemberships(generation);
    unlockUnlessRelocked(lockGeneration);
    busy = false;
  } catch (const SignedOutMeanwhile&) {
    busy = false;
  } catch (const SessionNotKeptError& error) {
    // The keyring's own sentence: the user can mend that, and the data were right.
    if (signOutGeneration_ == generation) message = error.what();
    busy = false;
  } catch (...) {
    // A failure caused by a sign-out meanwhile (its revoked token) is no failure to show.
    if (signOutGeneration_ == generation) message = failureSentence(kSignInFailed);
    busy = false;
  }
}

core::Task<void> WorkspaceStore::verifyCode(std::string code) {
  auto self = shared_from_this();
  if (!factorID.get() || busy) co_return;
  busy = true;
  message = "";
  const auto generation = signOutGeneration_;
  const auto lockGeneration = locked.generation();
  try {
    // Copied before the await because a sign-out meanwhile clears factorID.
    std::string factor = *factorID.get();
    co_await db->challengeAndVerify(std::move(factor), std::move(code));
    requireSameSession(generation);
    factorID = std::nullopt;
    co_await loadMemberships(generation);
    unlockUnlessRelocked(lockGeneration);
    busy = false;
  } catch (const SignedOutMeanwhile&) {
    busy = false;
  } catch (const SessionNotKeptError& error) {
    // The session has been ended: no other code can be tried with it.
    if (signOutGeneration_ == generation) {
      factorID = std::nullopt;
      message = error.what();
    }
    busy = false;
  } catch (...) {
    if (signOutGeneration_ == generation) message = failureSentence(kVerifyFailed);
    busy = false;
  }
}

core::Task<void> WorkspaceStore::prepareSecondFactor(std::uint64_t generation) {
  auto self = shared_from_this();
  AssuranceLevel level = co_await db->assuranceLevel();
  // A second factor is required when the next assurance level is "aal2" and the current one is
  // not. The first TOTP factor listed is then the one used.
  if (level.nextLevel == "aal2" && level.currentLevel != "aal2") {
    FactorList factors = co_await db->listFactors();
    requireSameSession(generation);
    if (factors.totp.empty()) {
      factorID = std::nullopt;
      // Reaches signIn's catch-all or restore's, where it is handled like any other failure.
      throw NativeError(kSecondFactorMissing);
    }
    factorID = factors.totp.front().id;
  } else {
    requireSameSession(generation);
    factorID = std::nullopt;
  }
}

// Loads active, unremoved memberships of the current user with their firms. The selection is kept
// only while the user is still a member there. Example: selected B and rows [A, C] select A; no
// rows select none. signedIn is set last, after the generation check.
core::Task<void> WorkspaceStore::loadMemberships(std::uint64_t generation) {
  auto self = shared_from_this();
  AuthUser user = co_await db->user();
  RestQuery query("memberships");
  query.select("id,firm_id,role,firms(id,name)")
      .eq("user_id", user.id.lower())
      .eq("status", "ACTIVE")
      .isNull("removed_at");
  nlohmann::json rows = co_await db->fetch(std::move(query));
  auto list = core::decodeJson<std::vector<Membership>>(rows);
  requireSameSession(generation);

  const auto selected = selectedFirm.get();
  const bool stillMember =
      selected && std::any_of(list.begin(), list.end(),
                              [&](const Membership& row) { return row.firmId == *selected; });
  std::optional<core::Uuid> firstFirm;
  if (!list.empty()) firstFirm = list.front().firmId;
  memberships = std::move(list);
  if (!stillMember) selectedFirm = firstFirm;
  signedIn = true;
}

void WorkspaceStore::becameActive() {
  const auto awayReading = leftAt.awayReading();
  // Nothing locks while signed out, without a departure, or when the window was left for the
  // device-owner prompt.
  if (signedIn && awayReading && !departedDuringPrompt_ &&
      clock_->awayNow() - *awayReading > kAwayLimit) {
    locked = true;
  }
  departedDuringPrompt_ = false;
  privacyShield = false;
  leftAt = std::nullopt;
}

core::Task<void> WorkspaceStore::unlockWorkspace() {
  auto self = shared_from_this();
  const auto generation = signOutGeneration_;
  const auto lockGeneration = locked.generation();
  // Counted before the prompt opens so the departure watch sees it; both exits below call
  // promptClosed to undo it.
  ++openPrompts_;
  platform::DeviceOwnerResult result;
  try {
    result = co_await deviceOwner_->evaluate(kUnlockReason, kCancelTitle);
  } catch (...) {
    promptClosed();
    throw;
  }
  promptClosed();
  if (signOutGeneration_ != generation) co_return;
  if (result.outcome == platform::DeviceOwnerOutcome::failed ||
      result.outcome == platform::DeviceOwnerOutcome::cancelled) {
    message = kUnlockFailed;
    co_return;
  }
  // Outcomes other than success, failure and cancellation end silently.
  if (result.outcome != platform::DeviceOwnerOutcome::success) co_return;

  bool confirmed = true;
  try {
    // Confirms the session still works before unlocking; any failure keeps the workspace locked.
    co_await db->user();
  } catch (...) {
    confirmed = false;
  }
  if (signOutGeneration_ != generation) co_return;
  if (!confirmed) {
    message = kUnlockFailed;
    co_return;
  }
  unlockUnlessRelocked(lockGeneration);
}

void WorkspaceStore::promptClosed() {
  // Only the last of nested prompts acts, and only when a departure happened during them.
  if (--openPrompts_ > 0 || !departedDuringPrompt_) return;
  departedDuringPrompt_ = false;
  // Still away from the window: the time away counts from the prompt's end.
  if (leftAt.get()) leftAt = clock_->now();
}

void WorkspaceStore::scheduleSessionRemoval() {
  // At most one retry is pending at a time.
  if (removalScheduled_) return;
  removalScheduled_ = true;
  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  // Held weakly so a pending retry does not keep the store alive; if the store is gone, nothing
  // runs.
  core::mainExecutor()->postAfter(kRemovalRetryDelay, [weak] {
    if (auto self = weak.lock()) core::detach(self->retrySessionRemoval());
  });
}

core::Task<void> WorkspaceStore::retrySessionRemoval() {
  auto self = shared_from_this();
  // Cleared before the attempt so a failure can schedule the next one.
  removalScheduled_ = false;
  bool removed = true;
  try {
    co_await db->removeStoredSession();
  } catch (...) {
    removed = false;
  }
  if (!removed) {
    scheduleSessionRemoval();
    co_return;
  }
  // The sentence now tells what remains true of that sign-out.
  if (message.get() == kSessionNotRemoved) {
    message = revocationConfirmed_ ? "" : kRevocationUnconfirmed;
  }
}

core::Task<void> WorkspaceStore::signOut() {
  auto self = shared_from_this();
  // Bumped first so every operation in flight discards its results. The state is cleared before
  // the first await, so the UI shows signed out at once.
  ++signOutGeneration_;
  signedIn = false;
  memberships = std::vector<Membership>{};
  selectedFirm = std::nullopt;
  factorID = std::nullopt;
  locked = false;
  message = "";
  try {
    co_await db->signOut(SignOutScope::local);
  } catch (const SessionRemovalError& error) {
    // The keyring still holds the session: say so, and keep trying to remove it.
    revocationConfirmed_ = error.revocationConfirmed();
    message = kSessionNotRemoved;
    scheduleSessionRemoval();
  } catch (...) {
    message = kRevocationUnconfirmed;
  }
}

std::optional<Firm> WorkspaceStore::currentFirm() const {
  // None when nothing is selected or the selected firm is no longer among the memberships.
  const auto& selected = selectedFirm.get();
  if (!selected) return std::nullopt;
  for (const auto& membership : memberships.get()) {
    if (membership.firmId == *selected) return membership.firms;
  }
  return std::nullopt;
}

std::filesystem::path sessionStatePath() {
  return core::stateFolder() / "session.json";
}

// One shared settings object per path while any holder keeps it. The weak entries let it be
// released after the last holder and reopened on the next call. The mutex guards the map across
// threads.
std::shared_ptr<core::UserDefaults> sessionState() {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<core::UserDefaults>> open;
  const auto path = sessionStatePath();
  std::lock_guard lock(mutex);
  if (auto held = open[path].lock()) return held;
  std::shared_ptr<core::UserDefaults> state = std::make_shared<core::FileUserDefaults>(path);
  open[path] = state;
  return state;
}

std::shared_ptr<BackendClient> makeBackendClient(const core::BuildSettings& settings,
                                                 std::shared_ptr<SessionStorage> sessionStorage) {
  return std::make_shared<BackendClient>(
      BackendConfig::fromBuildSettings(settings), std::move(sessionStorage),
      std::make_shared<CurlHttpTransport>(settings), systemClockPointer(), sessionState());
}

std::shared_ptr<WorkspaceStore> makeWorkspaceStore(
    const core::BuildSettings& settings, SecureSessionStorage sessionStorage,
    std::shared_ptr<platform::DeviceOwnerAuthenticator> deviceOwner) {
  WorkspaceStoreDependencies dependencies;
  dependencies.db = makeBackendClient(
      settings, std::make_shared<SecureBackendSessionStorage>(std::move(sessionStorage)));
  dependencies.deviceOwner = std::move(deviceOwner);
  // A separate transport from the one inside the backend client.
  dependencies.transport = std::make_shared<CurlHttpTransport>(settings);
  // Empty when the setting is absent; the constructor trims trailing slashes from it.
  dependencies.workspaceOrigin = settings.valueOr(core::setting::workspaceOrigin, "");
  dependencies.clock = systemClockPointer();
  return WorkspaceStore::create(std::move(dependencies));
}

}  // namespace quorvel::store
