#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/async/async_mutex.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/task.h"
#include "core/user_defaults.h"
#include "store/backend/auth_types.h"
#include "store/backend/http_transport.h"
#include "store/backend/rest_query.h"
#include "store/backend/session_storage.h"

namespace quorvel::core {
class BuildSettings;
}

namespace quorvel::store {

struct BackendConfig {
  std::string projectURL;  // "https://host[:port]", no trailing slash
  std::string publicKey;   // sent as "apikey" with every request; may be empty
  std::string storageKey = "quorvel.backend.session.v1";
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
  // A whole object download: a few megabytes on a slow line.
  std::chrono::milliseconds downloadTimeout = std::chrono::seconds(120);
  // A session this close to its expiry is renewed before use.
  std::chrono::seconds refreshMargin = std::chrono::seconds(60);

  // Project address and public key from the build settings (an absent key reads as empty).
  static BackendConfig fromBuildSettings(const core::BuildSettings& settings);
};

enum class SignOutScope { global, local };

// The client of the hosted backend project: authentication (password grant, renewal, user,
// second factor, sign-out), the REST table interface (reads, inserts, updates) and object
// downloads from storage. It keeps the signed-in
// session in memory and in its session storage: stored after a sign-in, a second-factor
// verification and every renewal, removed on sign-out.
//
// Operations are coroutines for the main thread; HTTP exchanges and storage calls run on
// workers. Everything that reads or replaces the session runs one at a time, so that a renewal
// is never made twice with the same refresh token and a sign-out is never overtaken by a
// sign-in or renewal that started before it. Errors: BackendError, core::HttpError from the
// transport, and whatever the session storage throws. Must be owned by a std::shared_ptr.
class BackendClient : public std::enable_shared_from_this<BackendClient> {
 public:
  // `removalState` remembers across launches that the stored session still has to be removed
  // (a sign-out could not remove it); it holds no secret. Null: remembered for this process only.
  // A state that was there but could not be read counts as a removal owed.
  BackendClient(BackendConfig config, std::shared_ptr<SessionStorage> storage,
                std::shared_ptr<const HttpTransport> transport,
                std::shared_ptr<const core::Clock> clock,
                std::shared_ptr<core::UserDefaults> removalState = nullptr);

  const BackendConfig& config() const { return config_; }

  // The current session, read from storage the first time and renewed when it is about to
  // expire. Fails with notSignedIn when there is none.
  core::Task<AuthSession> session();
  // The user, as the service sees the current session's token.
  core::Task<AuthUser> user();
  // A session that cannot be stored is ended on the service and forgotten here: the call fails
  // with SessionNotKeptError (the same for challengeAndVerify).
  core::Task<AuthSession> signInWithPassword(std::string email, std::string password);
  // Levels read from the current session's access token; the next level is "aal2" once the
  // user has a verified factor.
  core::Task<AssuranceLevel> assuranceLevel();
  core::Task<FactorList> listFactors();
  // Challenges the factor and verifies the code; the session then has level "aal2".
  core::Task<AuthSession> challengeAndVerify(std::string factorId, std::string code);
  // Forgets the session here first, then asks the service to end it. The local session is gone
  // even when the request fails; a service that no longer knows the session counts as success.
  // When the stored session could not be removed it fails with SessionRemovalError (whatever
  // the service answered).
  core::Task<void> signOut(SignOutScope scope);
  // Removes the stored session again after a failed removal, unless a session has been stored
  // since (only a stored one replaces the old item; one held in memory alone does not). Does
  // nothing when no removal is owed. Fails with what the session storage throws.
  core::Task<void> removeStoredSession();
  // A removal is owed: a sign-out of this launch or an earlier one could not remove the stored
  // session, and no session has been stored since. Until it is done, no stored session is read.
  bool removalPending() const { return removalPending_; }

  // The REST table interface, with the current session. Answers are as the service sends them:
  // a JSON array of rows, or one row as an object when the query is single(); a single() query
  // that matches no row or several fails with notSingleRow.
  core::Task<nlohmann::json> fetch(RestQuery query);
  // Inserts one row and answers the created row's columns named by the query's select (the
  // query names no filter, order or limit).
  core::Task<nlohmann::json> insert(RestQuery query, nlohmann::ordered_json row);
  // Sets `changes` on the rows the query's filters match and answers the changed rows' columns.
  core::Task<nlohmann::json> update(RestQuery query, nlohmann::ordered_json changes);

  // The bytes of an object of the storage bucket, streamed into memory. `path` is split on "/"
  // and each segment encoded on its own; an empty segment, "." or ".." is refused with
  // core::HttpError (invalidRequest) before anything is sent. A body over `maxBytes` ends the
  // transfer at its first byte over the cap (or at once when its declared length is over)
  // with core::HttpError (bodyTooLarge). `expectedBytes` (the size the caller was told) only
  // sizes the buffer.
  core::Task<std::string> download(std::string bucket, std::string path, std::uint64_t maxBytes,
                                   std::uint64_t expectedBytes);

 private:
  // A status and the body read as JSON; defined with the client's code.
  struct Answer;

  // A request to the project with the public key, and the bearer token when one is given.
  // Redirects are never followed: a credential must not travel to where a 3xx points.
  core::HttpRequest newRequest(core::HttpMethod method, const std::string& path,
                               const std::optional<std::string>& accessToken) const;
  core::Task<Answer> exchange(core::HttpMethod method, std::string path,
                              std::optional<nlohmann::json> body,
                              std::optional<std::string> accessToken);
  core::Task<Answer> send(core::HttpRequest request);
  // A REST insert or update that answers the representation.
  core::Task<nlohmann::json> write(core::HttpMethod method, RestQuery query, std::string body);
  nlohmann::json restAnswer(const RestQuery& query, Answer answer) const;
  // Both run with the session mutex held.
  core::Task<void> loadStoredSession();
  core::Task<void> keep(AuthSession session);
  // keep() for a new session of a sign-in or verification: one that cannot be stored is ended.
  core::Task<void> keepNew(AuthSession session);
  // Asks the service to end the session of `accessToken`; one it no longer knows is ended.
  core::Task<void> revoke(std::string accessToken, SignOutScope scope);
  core::Task<AuthSession> currentSession();

  std::int64_t nowSeconds() const;

  BackendConfig config_;
  std::shared_ptr<SessionStorage> storage_;
  std::shared_ptr<const HttpTransport> transport_;
  std::shared_ptr<const core::Clock> clock_;
  std::shared_ptr<core::UserDefaults> removalState_;
  core::AsyncMutex sessionMutex_;
  bool loaded_ = false;
  std::optional<AuthSession> session_;
  bool removalPending_ = false;
};

}  // namespace quorvel::store
