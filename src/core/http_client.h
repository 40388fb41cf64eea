#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/task.h"

namespace quorvel::core {

class BuildSettings;

enum class HttpMethod { get, post, patch, put, delete_, head };

// Header fields in the order they were given or received; a name may repeat.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;  // absolute, http or https
  HttpHeaders headers;
  std::string body;  // raw bytes; refused on GET and HEAD
  // Bounds the whole exchange: connecting, sending and reading the answer. Zero leaves the
  // whole unbounded, only with a stall limit (a large download on a slow line).
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // When not zero, the transfer ends as timed out once nothing has arrived for this long
  // (connecting included); checked about every second, so give at least a second.
  std::chrono::milliseconds stallTimeout{0};
  // Asked while the transfer runs (at least about once a second, also while nothing arrives):
  // true ends it with an error.
  std::function<bool()> cancelled;
  // Off by default so that a credential never travels to where a 3xx points. When on, at most
  // five are followed, over http(s) only, and the headers above go on only to the same origin
  // over https.
  bool allowRedirects = false;
  std::uint64_t maxResponseBytes = 0;  // 0: defaultMaxResponseBytes
};

inline constexpr std::uint64_t defaultMaxResponseBytes = 64u * 1024u * 1024u;

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response
  std::string body;     // empty when the body went to a sink
  std::string url;      // after any redirects that were followed

  // First header with this name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorKind {
  timedOut,
  bodyTooLarge,
  cannotConnect,
  tls,
  redirectRefused,  // too many redirects, or one to a scheme other than http(s)
  invalidRequest,
  other,
};

// what() is the Spanish text shown to the user.
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(HttpErrorKind kind, long status = 0);
  HttpErrorKind kind() const noexcept { return kind_; }
  // The status of the answer whose body was too large (so that a caller can tell a large
  // refusal from a large success); 0 when no status was received or it does not apply.
  long status() const noexcept { return status_; }
  static const char* description(HttpErrorKind kind) noexcept;

 private:
  HttpErrorKind kind_;
  long status_;
};

// Receives the body as it arrives; answering false stops the transfer.
using HttpBodySink = std::function<bool(std::string_view chunk)>;

// HTTP over libcurl: no cookies, no cache, TLS always verified, proxies never used for
// loopback. One instance may serve many threads at once; copies are cheap and share the trust.
// Each thread keeps its connections open between requests (keep-alive, TLS sessions).
class HttpClient {
 public:
  // Trusts the system certificate store only.
  HttpClient();
  // Trusts the system store and, when given and a readable file, the authorities in extraCA
  // (PEM).
  explicit HttpClient(std::optional<std::filesystem::path> extraCA);
  // Takes the extra authority from the build's settings (local builds only have one).
  explicit HttpClient(const BuildSettings& settings);

  // Throws HttpError. Any status, 3xx included, comes back as a response.
  HttpResponse perform(const HttpRequest& request) const;
  // The same, with the body handed to sink under the same size cap instead of kept. The sink
  // sees the body of any status, so check the status before keeping what it wrote. An
  // exception from the sink ends the transfer and reaches the caller as it is.
  HttpResponse perform(const HttpRequest& request, const HttpBodySink& sink) const;

  // perform on a worker thread, resuming on the main executor. The task keeps its own copy of
  // the client, so it does not depend on this instance staying alive.
  Task<HttpResponse> send(HttpRequest request) const;

 private:
  HttpResponse performOnce(const HttpRequest& request, const HttpBodySink& sink,
                           std::optional<std::string>* redirect) const;

  std::shared_ptr<const std::string> extraCA_;  // the file's path; null: the system store only
};

}  // namespace quorvel::core
