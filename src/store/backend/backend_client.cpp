/*
 * Talks to the hosted backend over HTTP and keeps one signed-in session both in memory and in
 * session storage. Every request is built by newRequest and sent by send on a worker, which reads
 * the body as JSON into an Answer; callers then turn failing statuses into BackendError through
 * errorCode and refusal. Operations that read or replace the session take sessionMutex_ and go
 * through currentSession, which loads the stored session once and renews it near expiry, while
 * keep and keepNew store new sessions. A marker in removalState_ and the removalPending_ flag
 * track a stored session that a sign-out could not erase, so that it is never read back until
 * removeStoredSession or a later store clears the debt.
 */
#include "store/backend/backend_client.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/build_settings.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/url.h"
#include "core/worker.h"
#include "store/backend/backend_error.h"

namespace quorvel::store {

namespace {

using nlohmann::json;

// PostgREST's media type for "exactly one row, as an object".
constexpr const char* kSingleObject = "application/vnd.pgrst.object+json";

// In the removal state: the stored session must go before anything reads it.
constexpr std::string_view kRemovalPendingKey = "Quorvel.sessionRemovalPending";

// Blocking file work: called on workers, next to the storage calls. A marker that cannot be
// written leaves the removal owed for this launch only.
void markRemovalPending(const std::shared_ptr<core::UserDefaults>& state) {
  // With a null state nothing is written, so the removal is remembered only through
  // removalPending_ for the life of this process.
  if (state) state->setBool(kRemovalPendingKey, true);
}
void clearRemovalPending(const std::shared_ptr<core::UserDefaults>& state) {
  if (state) state->remove(kRemovalPendingKey);
}

// A marker that exists but cannot be read may say that a removal is owed: it counts as one.
bool removalOwed(const std::shared_ptr<core::UserDefaults>& state) {
  // Read once, at construction, to seed removalPending_. Example: an unreadable state gives true
  // even when the key was never set, and a readable state without the key gives false.
  return state && (state->unreadable() || state->boolean(kRemovalPendingKey).value_or(false));
}

// Overwrites the first header whose name matches exactly (case-sensitive) instead of adding a
// second one. This is how the Accept that newRequest always sets is swapped. Appends when no
// header has that name.
void setHeader(core::HttpRequest& request, const std::string& name, const std::string& value) {
  for (auto& field : request.headers) {
    if (field.first == name) {
      field.second = value;
      return;
    }
  }
  request.headers.emplace_back(name, value);
}

// Only 2xx counts as success. Because newRequest turns redirects off, a 3xx answer arrives here
// and counts as a failure.
bool succeeded(long status) {
  return status >= 200 && status < 300;
}

// The service's error code: "error_code" in current answers, "error" in older ones, "code" in
// the REST interface's.
std::string errorCode(const json& body) {
  // Keys are tried in order and the first string value wins, so a body with both "error_code" and
  // "code" reports "error_code". A non-object body, a null body or a non-string value gives an
  // empty code.
  if (!body.is_object()) return {};
  for (const char* key : {"error_code", "error", "code"}) {
    auto found = body.find(key);
    if (found != body.end() && found->is_string()) return found->get<std::string>();
  }
  return {};
}

bool isOneOf(const std::string& code, std::initializer_list<const char*> codes) {
  for (const char* candidate : codes) {
    if (code == candidate) return true;
  }
  return false;
}

// Example: a 401 is always sessionRejected, whatever its code. A 403 with "bad_jwt" is
// sessionRejected. A 403 with any other code or none is refused, as is every other status.
BackendError refusal(long status, const json& body) {
  const auto code = errorCode(body);
  const int httpStatus = static_cast<int>(status);
  if (status == 401 || (status == 403 && isOneOf(code, {"bad_jwt", "session_not_found",
                                                        "user_not_found", "no_authorization"}))) {
    return BackendError(BackendErrorKind::sessionRejected, httpStatus, code);
  }
  return BackendError(BackendErrorKind::refused, httpStatus, code);
}

}  // namespace

// Filled only by send. The body stays JSON null both for an empty body and for one that fails to
// parse.
struct BackendClient::Answer {
  long status = 0;
  nlohmann::json body;  // null when the body is not JSON
};

BackendConfig BackendConfig::fromBuildSettings(const core::BuildSettings& settings) {
  BackendConfig config;
  config.projectURL = settings.valueOr(core::setting::backendURL, "");
  while (!config.projectURL.empty() && config.projectURL.back() == '/')
    config.projectURL.pop_back();
  config.publicKey = settings.valueOr(core::setting::publicKey, "");
  return config;
}

BackendClient::BackendClient(BackendConfig config, std::shared_ptr<SessionStorage> storage,
                             std::shared_ptr<const HttpTransport> transport,
                             std::shared_ptr<const core::Clock> clock,
                             std::shared_ptr<core::UserDefaults> removalState)
    : config_(std::move(config)),
      storage_(std::move(storage)),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      removalState_(std::move(removalState)),
      removalPending_(removalOwed(removalState_)) {}

std::int64_t BackendClient::nowSeconds() const {
  // Whole seconds since the clock's epoch, compared against AuthSession::expiresAt in
  // currentSession; any fraction of a second is truncated.
  return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
}

core::HttpRequest BackendClient::newRequest(core::HttpMethod method, const std::string& path,
                                            const std::optional<std::string>& accessToken) const {
  core::HttpRequest request;
  request.method = method;
  request.url = config_.projectURL + path;
  request.timeout = config_.requestTimeout;
  request.allowRedirects = false;
  request.headers.emplace_back("Accept", "application/json");
  // An empty public key sends no apikey header at all.
  if (!config_.publicKey.empty()) request.headers.emplace_back("apikey", config_.publicKey);
  if (accessToken) request.headers.emplace_back("Authorization", "Bearer " + *accessToken);
  return request;
}

core::Task<BackendClient::Answer> BackendClient::exchange(core::HttpMethod method, std::string path,
                                                          std::optional<json> body,
                                                          std::optional<std::string> accessToken) {
  // Holding self keeps the client alive across the coroutine's suspension points; every coroutine
  // here does the same.
  auto self = shared_from_this();
  core::HttpRequest request = newRequest(method, path, accessToken);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
    // Compact dump. Invalid UTF-8 inside a string is replaced rather than thrown on, so a
    // malformed value cannot abort building the request.
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  co_return co_await send(std::move(request));
}

core::Task<BackendClient::Answer> BackendClient::send(core::HttpRequest request) {
  auto self = shared_from_this();
  auto transport = transport_;
  // The lambda owns its own copies of the transport pointer and the request, so the worker never
  // reaches back into the client's members.
  auto work = [transport, request = std::move(request)] { return transport->perform(request); };
  core::HttpResponse response = co_await core::onWorker(std::move(work));
  Answer answer;
  answer.status = response.status;
  try {
    // An empty body is not parsed at all. A body that is not JSON also ends up null, so the caller
    // sees the status with an empty error code rather than a parse failure.
    if (!response.body.empty()) answer.body = core::parseJson(response.body);
  } catch (const core::JsonDecodeError&) {
    answer.body = nullptr;
  }
  co_return answer;
}

core::Task<void> BackendClient::loadStoredSession() {
  auto self = shared_from_this();
  // A session signed out on this device never comes back, even while its item stays.
  if (removalPending_) {
    // loaded_ is set so later calls do not try the read again; currentSession then fails with
    // notSignedIn.
    loaded_ = true;
    session_.reset();
    co_return;
  }
  auto storage = storage_;
  auto key = config_.storageKey;
  auto read = [storage, key] { return storage->retrieve(key); };
  // A storage error propagates from here before loaded_ is set, so the next call tries the read
  // again.
  std::optional<SessionBytes> bytes = co_await core::onWorker(std::move(read));
  loaded_ = true;
  session_.reset();
  if (!bytes) co_return;
  try {
    session_ = AuthSession::fromJson(core::parseJson(*bytes), clock_->now());
  } catch (const std::exception&) {
    // An unreadable stored session counts as none; the next sign-in replaces it.
    session_.reset();
  }
}

core::Task<void> BackendClient::keep(AuthSession session) {
  auto self = shared_from_this();
  // Held in memory first: a renewal has already spent the previous refresh token, so the new
  // session is the only usable one even when it cannot be stored.
  session_ = session;
  loaded_ = true;
  auto storage = storage_;
  auto key = config_.storageKey;
  // Serialised before the hop to the worker, so the lambda carries only the bytes.
  SessionBytes bytes = session.toJson().dump();
  // Once stored, the new session has replaced the item that a removal was owed for.
  std::shared_ptr<core::UserDefaults> owed = removalPending_ ? removalState_ : nullptr;
  auto write = [storage, key, bytes = std::move(bytes), owed] {
    // If store throws, the marker is left in place and the exception leaves keep before
    // removalPending_ is cleared below. session_ already holds the new session.
    storage->store(key, bytes);
    clearRemovalPending(owed);
  };
  co_await core::onWorker(std::move(write));
  removalPending_ = false;
}

core::Task<void> BackendClient::keepNew(AuthSession session) {
  auto self = shared_from_this();
  std::string notKept;
  try {
    co_await keep(session);
    co_return;
  } catch (const std::exception& error) {
    // The storage's own text becomes the what() of SessionNotKeptError.
    notKept = error.what();
  } catch (...) {
    // A fallback sentence for a thrown value that is not a std::exception.
    notKept = "No se pudo guardar la sesión en este dispositivo.";
  }
  // Held nowhere but in memory, the session would outlive any sign-out this device can make
  // later: forget it and end it on the service.
  session_.reset();
  loaded_ = true;
  try {
    co_await revoke(session.accessToken, SignOutScope::local);
  } catch (...) {
    // Unreachable now: it ends on its own when it expires.
  }
  // Thrown whether or not the revocation went through.
  throw SessionNotKeptError(notKept);
}

core::Task<void> BackendClient::revoke(std::string accessToken, SignOutScope scope) {
  auto self = shared_from_this();
  // Example: SignOutScope::global gives "/auth/v1/logout?scope=global".
  const std::string path =
      std::string("/auth/v1/logout?scope=") + (scope == SignOutScope::local ? "local" : "global");
  Answer answer =
      co_await exchange(core::HttpMethod::post, path, std::nullopt, std::move(accessToken));
  // A session the service no longer knows is ended already.
  if (!succeeded(answer.status) && answer.status != 401 && answer.status != 403 &&
      answer.status != 404) {
    throw refusal(answer.status, answer.body);
  }
}

core::Task<AuthSession> BackendClient::currentSession() {
  auto self = shared_from_this();
  // Each caller holds sessionMutex_; only the first call reads storage.
  if (!loaded_) co_await loadStoredSession();
  if (!session_) throw BackendError(BackendErrorKind::notSignedIn);
  // Example: with a refreshMargin of 60 s, a session that expires in 61 s is returned as it is.
  // One that expires in exactly 60 s or less is renewed.
  if (session_->expiresAt - nowSeconds() > config_.refreshMargin.count()) co_return *session_;

  // A renewal spends this refresh token; the mutex keeps two renewals from ever sending the same
  // one.
  json body = {{"refresh_token", session_->refreshToken}};
  Answer answer =
      co_await exchange(core::HttpMethod::post, "/auth/v1/token?grant_type=refresh_token",
                        std::move(body), std::nullopt);
  if (!succeeded(answer.status)) {
    // Any 4xx on renewal means the refresh token is no longer accepted, so it becomes
    // sessionExpired with the service's code. A 3xx or 5xx goes through refusal instead.
    if (answer.status >= 400 && answer.status < 500) {
      throw BackendError(BackendErrorKind::sessionExpired, static_cast<int>(answer.status),
                         errorCode(answer.body));
    }
    throw refusal(answer.status, answer.body);
  }
  AuthSession renewed = AuthSession::fromJson(answer.body, clock_->now());
  // If storing fails, the renewed session is still in memory (keep sets it first) and the storage
  // error reaches the caller.
  co_await keep(renewed);
  co_return renewed;
}

core::Task<AuthSession> BackendClient::session() {
  auto self = shared_from_this();
  // Held until currentSession finishes, so concurrent callers wait their turn and then find the
  // already renewed session.
  auto guard = co_await sessionMutex_.lock();
  co_return co_await currentSession();
}

core::Task<AuthUser> BackendClient::user() {
  auto self = shared_from_this();
  // session() takes and releases the mutex by itself; the user request then runs without the
  // mutex.
  AuthSession current = co_await session();
  Answer answer =
      co_await exchange(core::HttpMethod::get, "/auth/v1/user", std::nullopt, current.accessToken);
  if (!succeeded(answer.status)) throw refusal(answer.status, answer.body);
  co_return AuthUser::fromJson(answer.body);
}

core::Task<AuthSession> BackendClient::signInWithPassword(std::string email, std::string password) {
  auto self = shared_from_this();
  // Held across the whole exchange, so a sign-out that starts later waits until this sign-in has
  // been stored or ended.
  auto guard = co_await sessionMutex_.lock();
  json body = {{"email", std::move(email)}, {"password", std::move(password)}};
  Answer answer = co_await exchange(core::HttpMethod::post, "/auth/v1/token?grant_type=password",
                                    std::move(body), std::nullopt);
  if (!succeeded(answer.status)) {
    const auto code = errorCode(answer.body);
    // Only these two codes map to invalidCredentials. Any other failure, including a 401 without
    // them, goes through refusal.
    if (isOneOf(code, {"invalid_credentials", "invalid_grant"})) {
      throw BackendError(BackendErrorKind::invalidCredentials, static_cast<int>(answer.status),
                         code);
    }
    throw refusal(answer.status, answer.body);
  }
  AuthSession session = AuthSession::fromJson(answer.body, clock_->now());
  // Either stores the session or ends it on the service and throws SessionNotKeptError.
  co_await keepNew(session);
  co_return session;
}

core::Task<AssuranceLevel> BackendClient::assuranceLevel() {
  auto self = shared_from_this();
  AuthSession current = co_await session();
  // No request is made beyond a possible renewal: assuranceLevelOf works from the session alone.
  co_return assuranceLevelOf(current);
}

core::Task<FactorList> BackendClient::listFactors() {
  auto self = shared_from_this();
  AuthUser current = co_await user();
  // Goes through user(), so it costs one request to the user endpoint.
  co_return factorListOf(current);
}

core::Task<AuthSession> BackendClient::challengeAndVerify(std::string factorId, std::string code) {
  auto self = shared_from_this();
  // The lock is taken here and currentSession is called directly, because session() would lock
  // sessionMutex_ a second time.
  auto guard = co_await sessionMutex_.lock();
  AuthSession current = co_await currentSession();
  // The factor id is encoded as a single path segment before the "/challenge" or "/verify" suffix
  // is added.
  const std::string factorPath = "/auth/v1/factors/" + core::percentEncodePathSegment(factorId);

  Answer challenge = co_await exchange(core::HttpMethod::post, factorPath + "/challenge",
                                       json::object(), current.accessToken);
  if (!succeeded(challenge.status)) throw refusal(challenge.status, challenge.body);
  std::string challengeId;
  try {
    // A successful challenge whose body has no string "id" is reported as invalidResponse.
    challengeId = core::required<std::string>(challenge.body, "id");
  } catch (const core::JsonDecodeError&) {
    throw BackendError(BackendErrorKind::invalidResponse);
  }

  json body = {{"challenge_id", std::move(challengeId)}, {"code", std::move(code)}};
  Answer verify = co_await exchange(core::HttpMethod::post, factorPath + "/verify", std::move(body),
                                    current.accessToken);
  if (!succeeded(verify.status)) {
    const auto errorName = errorCode(verify.body);
    // A wrong or expired code maps to invalidCode; any other failure goes through refusal.
    if (isOneOf(errorName, {"mfa_verification_failed", "mfa_challenge_expired"})) {
      throw BackendError(BackendErrorKind::invalidCode, static_cast<int>(verify.status), errorName);
    }
    throw refusal(verify.status, verify.body);
  }
  AuthSession elevated = AuthSession::fromJson(verify.body, clock_->now());
  co_await keepNew(elevated);
  co_return elevated;
}

core::Task<void> BackendClient::signOut(SignOutScope scope) {
  auto self = shared_from_this();
  auto guard = co_await sessionMutex_.lock();
  // A load that throws leaves loaded_ false and session_ empty. loaded_ is set below anyway, and
  // with no access token no revocation is attempted.
  if (!loaded_) {
    try {
      co_await loadStoredSession();
    } catch (const std::exception&) {
      // The stored session cannot be read, so it cannot be revoked; it is removed all the same.
    }
  }
  std::optional<std::string> accessToken;
  if (session_) accessToken = session_->accessToken;
  // Memory is cleared before storage, so even a removal that fails leaves no session held here.
  session_.reset();
  loaded_ = true;

  std::exception_ptr storageError;
  try {
    auto storage = storage_;
    auto key = config_.storageKey;
    auto state = removalState_;
    auto erase = [storage, key, state] {
      // Written first, so that a removal that fails here is still owed at the next launch.
      markRemovalPending(state);
      storage->remove(key);
      // Reached only when remove succeeded, so the marker is dropped only once the item is gone.
      clearRemovalPending(state);
    };
    co_await core::onWorker(std::move(erase));
    removalPending_ = false;
  } catch (...) {
    storageError = std::current_exception();
    // Setting the flag stops loadStoredSession from reading the item that may still be in storage.
    removalPending_ = true;
  }
  // Released before the network call: the revocation needs no session state, so waiting callers do
  // not wait on the service.
  guard.unlock();

  std::exception_ptr revocationError;
  if (accessToken) {
    try {
      co_await revoke(std::move(*accessToken), scope);
    } catch (...) {
      revocationError = std::current_exception();
    }
  }
  // A session left in the keyring matters more than an unconfirmed revocation: it comes back.
  if (storageError) throw SessionRemovalError(!revocationError);
  // Example: storage succeeded and the revocation failed, so the revocation error is rethrown.
  // Storage failed and the revocation succeeded, so SessionRemovalError(true) is thrown.
  if (revocationError) std::rethrow_exception(revocationError);
}

core::Task<void> BackendClient::removeStoredSession() {
  auto self = shared_from_this();
  auto guard = co_await sessionMutex_.lock();
  // Cleared when a session was stored since then: it has replaced the old item.
  if (!removalPending_) co_return;
  auto storage = storage_;
  auto key = config_.storageKey;
  auto state = removalState_;
  auto erase = [storage, key, state] {
    // Owed because the marker could not be read: it is written again first, so that a failure
    // here is still owed at the next launch.
    if (state && !state->boolean(kRemovalPendingKey).value_or(false)) markRemovalPending(state);
    storage->remove(key);
    clearRemovalPending(state);
  };
  co_await core::onWorker(std::move(erase));
  // Not reached when the worker throws, so the removal stays owed for the next call.
  removalPending_ = false;
}

// Example: a single() query answered 406 with code PGRST116 becomes notSingleRow. A 406 with any
// other code, or on a query that is not single(), is a refusal.
json BackendClient::restAnswer(const RestQuery& query, Answer answer) const {
  if (!succeeded(answer.status)) {
    if (query.isSingle() && answer.status == 406 && errorCode(answer.body) == "PGRST116") {
      throw BackendError(BackendErrorKind::notSingleRow, 406, "PGRST116");
    }
    throw refusal(answer.status, answer.body);
  }
  // A success must have the shape the query asked for: an object for single(), an array otherwise.
  // A null body, whether empty or not JSON, fails both checks.
  if (query.isSingle() ? !answer.body.is_object() : !answer.body.is_array()) {
    throw BackendError(BackendErrorKind::invalidResponse);
  }
  return std::move(answer.body);
}

core::Task<json> BackendClient::fetch(RestQuery query) {
  auto self = shared_from_this();
  const std::string path = query.path();
  AuthSession current = co_await session();
  core::HttpRequest request = newRequest(core::HttpMethod::get, path, current.accessToken);
  // The single-object media type replaces the plain JSON Accept, so the service answers one object
  // or fails with 406.
  if (query.isSingle()) setHeader(request, "Accept", kSingleObject);
  Answer answer = co_await send(std::move(request));
  co_return restAnswer(query, std::move(answer));
}

core::Task<json> BackendClient::insert(RestQuery query, nlohmann::ordered_json row) {
  auto self = shared_from_this();
  // Both checks run before any session is looked up or any request is built, so a bad call sends
  // nothing.
  if (query.narrowsRows()) throw std::invalid_argument("an insert takes no filter, order or limit");
  if (!row.is_object()) throw std::invalid_argument("an insert takes one row as an object");
  std::string body = row.dump(-1, ' ', false, json::error_handler_t::replace);
  co_return co_await write(core::HttpMethod::post, std::move(query), std::move(body));
}

core::Task<json> BackendClient::update(RestQuery query, nlohmann::ordered_json changes) {
  auto self = shared_from_this();
  // An empty set of changes is refused as well.
  if (!changes.is_object() || changes.empty())
    throw std::invalid_argument("an update takes an object of changes");
  std::string body = changes.dump(-1, ' ', false, json::error_handler_t::replace);
  co_return co_await write(core::HttpMethod::patch, std::move(query), std::move(body));
}

core::Task<json> BackendClient::write(core::HttpMethod method, RestQuery query, std::string body) {
  auto self = shared_from_this();
  const std::string path = query.path();
  AuthSession current = co_await session();
  core::HttpRequest request = newRequest(method, path, current.accessToken);
  if (query.isSingle()) setHeader(request, "Accept", kSingleObject);
  request.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
  // Asks the service to answer with the written rows, which restAnswer then checks for shape.
  request.headers.emplace_back("Prefer", "return=representation");
  request.body = std::move(body);
  Answer answer = co_await send(std::move(request));
  co_return restAnswer(query, std::move(answer));
}

core::Task<std::string> BackendClient::download(std::string bucket, std::string path,
                                                std::uint64_t maxBytes,
                                                std::uint64_t expectedBytes) {
  auto self = shared_from_this();
  // Checked before the session is asked for: a refused path sends nothing at all.
  std::string target = "/storage/v1/object/" + encodedPathSegment(bucket);
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    target += '/';
    // Example: "a/b.png" appends "/a" and then "/b.png", each piece encoded on its own. When no
    // slash is left, npos makes substr take the rest and the loop stops after that last piece. A
    // trailing '/' yields an empty last segment.
    target += encodedPathSegment(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  AuthSession current = co_await session();
  core::HttpRequest request = newRequest(core::HttpMethod::get, target, current.accessToken);
  // Object bytes may come in any media type.
  setHeader(request, "Accept", "*/*");
  request.timeout = config_.downloadTimeout;
  request.maxResponseBytes = maxBytes;

  struct Download {
    long status = 0;
    std::string body;
  };
  auto transport = transport_;
  auto work = [transport, request = std::move(request), expectedBytes] {
    Download result;
    // The reservation is capped at maxBytes. Example: expectedBytes of 10 MB with a cap of 2 MB
    // reserves 2 MB.
    result.body.reserve(
        static_cast<std::size_t>(std::min(expectedBytes, request.maxResponseBytes)));
    // The transport enforces the cap while it reads, so the body never grows past it.
    core::HttpResponse response =
        transport->performStreaming(request, [&result](std::string_view chunk) {
          result.body.append(chunk);
          // Returning true lets the transfer go on.
          return true;
        });
    result.status = response.status;
    return result;
  };
  std::optional<Download> received;
  try {
    received = co_await core::onWorker(std::move(work));
  } catch (const core::HttpError& error) {
    // The cap is the caller's limit on the object; a refusal that happens to be large is
    // still a refusal, reported by its status.
    if (error.kind() != core::HttpErrorKind::bodyTooLarge || error.status() == 0 ||
        succeeded(error.status()))
      throw;
    received.emplace();
    received->status = error.status();
  }
  Download result = std::move(*received);
  if (!succeeded(result.status)) {
    json body;
    try {
      body = core::parseJson(result.body);
    } catch (const core::JsonDecodeError&) {
      body = nullptr;
    }
    // An error body that is not JSON counts as null, so the refusal carries only the status.
    throw refusal(result.status, body);
  }
  co_return std::move(result.body);
}

}  // namespace quorvel::store
