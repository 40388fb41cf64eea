#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/observable.h"
#include "core/task.h"
#include "core/uuid.h"
#include "platform/device_auth/device_owner_auth.h"
#include "store/backend/backend_client.h"
#include "store/backend/http_transport.h"
#include "store/backend/session_storage.h"
#include "store/records.h"
#include "store/secure_session_storage.h"

namespace quorvel::core {
class BuildSettings;
}

namespace quorvel::store {

// The store's lock: observable like core::Tracked<bool>, and every assignment of true raises
// its generation, also when the flag was already set. Work that waits takes the generation
// first and clears the lock only when it has not moved, so that a lock applied meanwhile holds.
class LockFlag {
 public:
  LockFlag& operator=(bool value) {
    set(value);
    return *this;
  }
  void set(bool value) {
    if (value) ++generation_;
    value_.set(value);
  }
  bool get() const { return value_.get(); }
  operator bool() const { return get(); }
  core::Subscription subscribe(std::function<void(const bool&)> observer) {
    return value_.subscribe(std::move(observer));
  }
  std::uint64_t generation() const { return generation_; }

 private:
  core::Tracked<bool> value_{false};
  std::uint64_t generation_ = 0;
};

// When the scene last stopped being active: a wall date, observable like
// core::Tracked<optional<date>>. Each assignment also keeps the matching reading of the
// time-away clock, which goes on counting while the computer sleeps and does not jump when the
// date is changed; how long the user was away is measured on that clock.
class DepartureTime {
 public:
  using WallTime = core::Clock::WallTime;
  using AwayTime = core::Clock::AwayTime;

  explicit DepartureTime(std::shared_ptr<const core::Clock> clock) : clock_(std::move(clock)) {}

  DepartureTime& operator=(std::optional<WallTime> value) {
    set(value);
    return *this;
  }
  void set(std::optional<WallTime> value);
  const std::optional<WallTime>& get() const { return value_.get(); }
  std::optional<AwayTime> awayReading() const { return away_; }
  core::Subscription subscribe(std::function<void(const std::optional<WallTime>&)> observer) {
    return value_.subscribe(std::move(observer));
  }

 private:
  std::shared_ptr<const core::Clock> clock_;
  core::Tracked<std::optional<WallTime>> value_;
  std::optional<AwayTime> away_;
};

struct WorkspaceStoreDependencies {
  std::shared_ptr<BackendClient> db;
  std::shared_ptr<platform::DeviceOwnerAuthenticator> deviceOwner;
  // The HTTP API's transport, for the calls to the workspace host.
  std::shared_ptr<const HttpTransport> transport;
  // "https://host[:port]" of the workspace host; the HTTP API's paths are appended to it.
  std::string workspaceOrigin;
  // The system clock when null.
  std::shared_ptr<const core::Clock> clock;
};

// The native screens' single store: the signed-in session, memberships and the selected firm,
// the store's lock and privacy shield, the sign-in flow, the selected firm's records and
// documents, and the AI calls of the workspace host's HTTP API. Main thread only. Session
// operations never throw; they report through `message`. Data operations throw NativeError for
// their own checks and for refused HTTP API calls; failures of the backend client, the
// transport and the JSON decoders reach the caller as they are.
class WorkspaceStore : public std::enable_shared_from_this<WorkspaceStore> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Operations keep the store alive while they wait, so it is always owned by a shared_ptr.
  static std::shared_ptr<WorkspaceStore> create(WorkspaceStoreDependencies dependencies);
  WorkspaceStore(Passkey, WorkspaceStoreDependencies dependencies);

  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;

  const std::shared_ptr<BackendClient> db;
  core::Published<std::vector<Membership>> memberships;
  core::Tracked<std::optional<core::Uuid>> selectedFirm;
  core::Tracked<bool> signedIn{false};
  LockFlag locked;
  core::Tracked<bool> privacyShield{false};
  core::Tracked<std::optional<std::string>> factorID;
  core::Tracked<std::string> message;
  core::Tracked<bool> busy{false};
  DepartureTime leftAt;
  core::Tracked<bool> restored{false};
  const std::shared_ptr<const HttpTransport> transport;

  // Restores the saved session once per process; a restored session starts locked. A removal
  // that an earlier launch's sign-out left owed is made first (and retried while it fails), and
  // that session is never restored.
  core::Task<void> restore();
  // A failure says why: the service could not be reached, the keyring could not keep the new
  // session (which is then ended on the server), or the service refused.
  core::Task<void> signIn(std::string email, std::string password);
  core::Task<void> verifyCode(std::string code);
  // Locks when a signed-in user was away more than 60 s; clears the shield and `leftAt`. Time
  // spent in the device-owner prompt of an unlock is not time away.
  void becameActive();
  core::Task<void> unlockWorkspace();
  // Ends the session here at once, then on the server. When the keyring keeps the session, the
  // message says so and the removal is tried again every 30 s until it works, and at the next
  // launch when this one ends first.
  core::Task<void> signOut();
  // The firm of the first membership of the selected firm.
  std::optional<Firm> currentFirm() const;

  // Firm records and documents. Each makes its checks once, before its first request; a lock,
  // sign-out or firm change while a request is in flight does not cancel it.
  //
  // One page of an allowed table of the selected firm: 200 rows at most, ordered by id, after
  // the row `after` when given (a full page means more may follow), of one matter when given.
  core::Task<std::vector<LegalRecord>> records(std::string table, std::optional<core::Uuid> after,
                                               std::optional<core::Uuid> matter);
  // The signed-in user has a write role in the selected firm.
  bool canWrite() const;
  // The newest stored version of a document and its bytes, 5 MiB at most.
  core::Task<std::pair<DocumentVersion, std::string>> latestDocument(core::Uuid documentID);
  core::Task<void> markNotificationRead(core::Uuid id);
  // Switches the task between "DONE" and "TODO"; `row` itself is left as it is.
  core::Task<void> toggleTask(LegalRecord row);
  core::Task<void> createTask(std::string title, std::optional<std::string> dueOn,
                              std::optional<core::Uuid> matter);

  // The workspace host's AI calls, with the current session's access token.
  core::Task<AiStatus> aiSettings();
  // One answer. The store keeps nothing of the request: to retry, send the same one again
  // (same `id`), which the host answers once.
  core::Task<AiResult> draft(AiRequest request);

 private:
  template <typename Answer>
  core::Task<Answer> callWebApi(std::string path, std::optional<AiRequest> body);
  core::Task<void> prepareSecondFactor(std::uint64_t generation);
  core::Task<void> loadMemberships(std::uint64_t generation);
  // Throws when the store was signed out since `generation` was taken: what the operation
  // waited for belongs to a session that has ended.
  void requireSameSession(std::uint64_t generation) const;
  void unlockUnlessRelocked(std::uint64_t lockGeneration);
  void promptClosed();
  // Tries the removal of a stored session that a sign-out could not remove, until it works.
  void scheduleSessionRemoval();
  core::Task<void> retrySessionRemoval();

  std::shared_ptr<platform::DeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<const core::Clock> clock_;
  std::uint64_t signOutGeneration_ = 0;
  std::string workspaceOrigin_;
  int openPrompts_ = 0;
  bool departedDuringPrompt_ = false;
  bool removalScheduled_ = false;
  bool revocationConfirmed_ = true;
  core::Subscription promptDepartureWatch_;
};

// The backend client's session kept in the keyring-backed secure session storage.
class SecureBackendSessionStorage final : public SessionStorage {
 public:
  explicit SecureBackendSessionStorage(SecureSessionStorage storage)
      : storage_(std::move(storage)) {}
  void store(const std::string& key, const SessionBytes& value) override {
    storage_.store(key, value);
  }
  std::optional<SessionBytes> retrieve(const std::string& key) override {
    return storage_.retrieve(key);
  }
  void remove(const std::string& key) override { storage_.remove(key); }

 private:
  SecureSessionStorage storage_;
};

// Where the application remembers, with no secret, that its stored session or its saved web
// sign-in still has to be removed: $XDG_STATE_HOME/quorvel/session.json.
std::filesystem::path sessionStatePath();

// The state of sessionStatePath(), one object per process for as long as someone holds it: the
// backend client and the window both write it, and each write replaces the whole file.
std::shared_ptr<core::UserDefaults> sessionState();

// The backend client as the application runs it: the build's project address and public key,
// libcurl trusting the build's extra authority, the system clock, the removal state of
// sessionState().
std::shared_ptr<BackendClient> makeBackendClient(const core::BuildSettings& settings,
                                                 std::shared_ptr<SessionStorage> sessionStorage);

// The store as the application runs it: the backend session in the secure session storage,
// the HTTP API through libcurl, device-owner authentication as given.
std::shared_ptr<WorkspaceStore> makeWorkspaceStore(
    const core::BuildSettings& settings, SecureSessionStorage sessionStorage,
    std::shared_ptr<platform::DeviceOwnerAuthenticator> deviceOwner);

}  // namespace quorvel::store
