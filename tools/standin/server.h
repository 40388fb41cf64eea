#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::standin {

// Argon2id cost of the stored password hashes.
enum class PasswordCost {
  interactive,  // libsodium's "interactive" limits (64 MiB), as a hosted service would use
  minimum,      // libsodium's least: for tests that start many servers and sign in often
};

struct ServerOptions {
  int port = 0;  // 0 picks a free port
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
  std::filesystem::path dataDir;  // created when missing; holds the database, keys and objects
  std::string publicKey = "standin-public-key";  // the "apikey" every backend request carries
  std::int64_t accessTokenLifetime = 3600;       // seconds
  std::function<std::int64_t()> clock;           // Unix seconds; the system clock when empty
  // A client that sends or reads nothing for this long is dropped.
  std::chrono::milliseconds idleTimeLimit = std::chrono::seconds(5);
  // A connection waits this long for its client's next request (whole seconds).
  std::chrono::seconds keepAliveTimeLimit = std::chrono::seconds(2);
  // A request head must arrive within this from its first byte, or the connection is closed.
  std::chrono::milliseconds headTimeLimit = std::chrono::seconds(10);
  // A statement still running this long after its request's handler started is stopped, and
  // the request answered 500 (code 57014), as the hosted service answers a statement time-out.
  std::chrono::milliseconds statementTimeLimit = std::chrono::seconds(3);
  // Of the demo users' passwords, hashed when the data folder is seeded (a check reads the cost
  // from the stored hash).
  PasswordCost passwordCost = PasswordCost::interactive;
  // Keeps every request for receivedRequests(). For tests: the log only grows.
  bool recordRequests = false;
};

// One request as the server received it, kept when ServerOptions::recordRequests is set.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent, escapes kept
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;  // of the answer

  // The first header of that name, in any letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// A stored version of a document, added by a test: the object in the documents bucket and the
// row of document_versions that points at it.
struct StoredVersion {
  std::string firmId;
  std::string documentId;
  std::int64_t version = 1;
  std::string storagePath;  // the object's name in the bucket, and the row's storage_path
  std::string mimeType = "application/pdf";
  std::string bytes;
  std::optional<std::int64_t> declaredSize;  // the row's size_bytes; the object's size when none
};

// A release announced by the workspace host's feed at /api/releases/linux. The test writes the
// feed's body itself (so that it can be wrong on purpose), normally with `signedReleaseFeed`;
// the archive is served at /api/releases/linux/<archiveName>, or answers a redirect to
// `archiveRedirect` when one is given.
struct PublishedRelease {
  std::string feed;
  std::string archiveName;
  std::string archive;
  std::optional<std::string> archiveRedirect;
};

// What the release signer signs for one release.
struct ReleaseToSign {
  std::string version;
  std::int64_t build = 0;
  std::string archiveUrl;
  std::string archive;  // its length and SHA-256 are signed
};

// The release statement: "quorvel-release-v1", then "version", "build", "length" and "sha256"
// (lowercase hex) lines, each "key value" and ending in a line feed.
std::string releaseStatement(std::string_view version, std::int64_t build, std::uint64_t length,
                             std::string_view sha256Hex);

// The feed's JSON body of a release whose statement is signed with `secretKey` (Ed25519, the
// 64-byte secret key of libsodium's crypto_sign_keypair), as the release signer publishes it.
std::string signedReleaseFeed(const ReleaseToSign& release, std::string_view secretKey);

// HTTPS on 127.0.0.1: the backend (auth, REST tables, object storage), the workspace host's
// pages and HTTP API. Usable in-process: start() returns once it listens.
class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens (or creates and seeds) the data folder and listens. Throws std::runtime_error.
  void start();
  int port() const;
  // Stops listening and waits for the listener thread; safe to call more than once.
  void stop();

  // The next `count` AI calls answer `status`, with the JSON body {"error": text} when a text is
  // given and a non-JSON body otherwise.
  void failNextAiCalls(int count, int status, std::optional<std::string> error);

  // The next widget summary (GET /api/widgets/device) answers exactly this instead, whatever
  // the token: for testing how a client takes malformed, oversized, stale or redirected answers.
  void answerNextWidgetSummary(int status, std::string body,
                               std::string contentType = "application/json",
                               std::vector<std::pair<std::string, std::string>> headers = {});

  // The requests answered so far, oldest first (empty unless recordRequests is set).
  std::vector<ReceivedRequest> receivedRequests() const;
  void clearReceivedRequests();
  // Adds a stored version; answers the row's id.
  std::string addDocumentVersion(const StoredVersion& version);
  // Objects go out chunked, without a declared length, as some proxies send them.
  void sendObjectsWithoutLength(bool withoutLength);
  // The release feed answers 404 while no release is published.
  void publishRelease(std::optional<PublishedRelease> release);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::standin
