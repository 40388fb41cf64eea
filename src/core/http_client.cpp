#include "core/http_client.h"

#include "core/build_settings.h"
#include "core/worker.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include <unistd.h>

namespace quorvel::core {

namespace {

// libcurl is opened on the first request, not linked: the program starts without it and the
// dozen libraries it brings (TLS, LDAP, SSH and their own dependencies), which nothing before
// the first request needs.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// Null when libcurl cannot be opened: every request then fails.
const CurlLibrary* openCurl() {
  static const CurlLibrary* const opened = []() -> const CurlLibrary* {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static CurlLibrary library;
    bool complete = true;
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      complete = complete && function != nullptr;
    };
    find(library.global_init, "curl_global_init");
    find(library.easy_init, "curl_easy_init");
    find(library.easy_cleanup, "curl_easy_cleanup");
    find(library.easy_reset, "curl_easy_reset");
    find(library.easy_setopt, "curl_easy_setopt");
    find(library.easy_getinfo, "curl_easy_getinfo");
    find(library.easy_perform, "curl_easy_perform");
    find(library.slist_append, "curl_slist_append");
    find(library.slist_free_all, "curl_slist_free_all");
    find(library.url, "curl_url");
    find(library.url_set, "curl_url_set");
    find(library.url_get, "curl_url_get");
    find(library.url_cleanup, "curl_url_cleanup");
    find(library.free, "curl_free");
    if (!complete || library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &library;
  }();
  return opened;
}

const CurlLibrary& curl() {
  const CurlLibrary* library = openCurl();
  if (library == nullptr) throw HttpError(HttpErrorKind::other);
  return *library;
}

// Only handles made through the library come here, so it is open.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const { openCurl()->easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { openCurl()->slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Loopback never goes through a proxy, whatever the environment says.
constexpr const char* kNoProxy = "localhost,127.0.0.0/8,::1";
constexpr const char* kProtocols = "http,https";
constexpr long kMaxRedirects = 5;
constexpr const char* kFallbackSystemFolder = "/etc/ssl/certs";

CurlEasy newEasyHandle() {
  CurlEasy handle(curl().easy_init());
  if (!handle) throw HttpError(HttpErrorKind::other);
  return handle;
}

template <typename T>
void setOption(CURL* handle, CURLoption option, T value) {
  if (curl().easy_setopt(handle, option, value) != CURLE_OK) throw HttpError(HttpErrorKind::other);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::ranges::any_of(
      headers, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

// Everything that would let a caller's data change the shape of the request is refused here,
// before anything goes on the wire.
void validate(const HttpRequest& request) {
  auto invalid = [] { return HttpError(HttpErrorKind::invalidRequest); };
  if (!startsWithIgnoringCase(request.url, "http://") &&
      !startsWithIgnoringCase(request.url, "https://")) {
    throw invalid();
  }
  if (std::ranges::any_of(request.url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    throw invalid();
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !std::ranges::all_of(name, [](unsigned char c) { return isTokenChar(c); }))
      throw invalid();
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) throw invalid();
  }
  bool bodyless = request.method == HttpMethod::get || request.method == HttpMethod::head;
  if (bodyless && !request.body.empty()) throw invalid();
  if (request.stallTimeout.count() < 0) throw invalid();
  if (request.timeout.count() < 0 ||
      (request.timeout.count() == 0 && request.stallTimeout.count() == 0)) {
    throw invalid();
  }
}

CurlSlist headerList(const HttpHeaders& headers) {
  CurlSlist list;
  auto append = [&](const std::string& line) {
    curl_slist* head = curl().slist_append(list.get(), line.c_str());
    if (!head) throw HttpError(HttpErrorKind::other);
    (void)list.release();
    list.reset(head);
  };
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would drop it).
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Send only what the caller asked for: no guessed form content type, and no 100-continue
  // round trip that stalls on servers that ignore it.
  if (!hasHeader(headers, "Content-Type")) append("Content-Type:");
  if (!hasHeader(headers, "Expect")) append("Expect:");
  return list;
}

const char* methodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::patch:
      return "PATCH";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::delete_:
      return "DELETE";
    case HttpMethod::head:
      return "HEAD";
  }
  return "GET";
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  CURL* handle = nullptr;
  const HttpBodySink* sink = nullptr;
  std::uint64_t cap = 0;
  bool headRequest = false;
  bool followRedirects = false;
  bool redirecting = false;  // this answer is a redirect that will be followed
  std::uint64_t received = 0;
  HttpHeaders headers;
  bool tooLarge = false;
  long tooLargeStatus = 0;  // the status of the answer that went over the cap
  bool sinkStopped = false;
  std::exception_ptr failure;
  // The stall limit: when the last byte moved, and whether the limit ended the transfer.
  std::chrono::milliseconds stallTimeout{0};
  std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
  curl_off_t lastCount = 0;
  bool stalled = false;
  const std::function<bool()>* cancelled = nullptr;

  // A declared length over the cap ends the transfer before any of the body is read.
  bool acceptHeaderBlock() {
    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    redirecting =
        followRedirects && hasHeader(headers, "Location") &&
        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
    if (status < 200 || status == 204 || status == 304 || headRequest || redirecting) return true;
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
      if (!equalsIgnoringCase(it->first, "Content-Length")) continue;
      std::uint64_t length = 0;
      auto [end, error] =
          std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
      if (error == std::errc::result_out_of_range || (error == std::errc() && length > cap)) {
        tooLarge = true;
        tooLargeStatus = status;
        return false;
      }
      break;
    }
    return true;
  }

  bool takeHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      headers.clear();  // each response (interim, redirect, final) starts afresh
    } else if (line.empty()) {
      return acceptHeaderBlock();
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (!headers.empty()) {
        headers.back().second += ' ';
        headers.back().second += trimmed(line);
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                           std::string(trimmed(line.substr(colon + 1))));
    }
    return true;
  }

  bool takeBody(std::string_view chunk) {
    if (redirecting) return true;  // the body of a hop is not the answer
    if (chunk.size() > cap - received) {
      tooLarge = true;
      curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &tooLargeStatus);
      return false;
    }
    received += chunk.size();
    if (!(*sink)(chunk)) {
      sinkStopped = true;
      return false;
    }
    return true;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    try {
      return transfer.takeHeaderLine({data, length}) ? length : 0;
    } catch (...) {
      transfer.failure = std::current_exception();
      return 0;
    }
  }

  // libcurl calls this about once a second, and more often while bytes move.
  static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                        curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
      if (transfer.cancelled && *transfer.cancelled && (*transfer.cancelled)()) return 1;
    } catch (...) {
      transfer.failure = std::current_exception();
      return 1;
    }
    if (transfer.stallTimeout.count() <= 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    const curl_off_t count = downloaded + uploaded;
    if (count != transfer.lastCount) {
      transfer.lastCount = count;
      transfer.lastMoved = now;
      return 0;
    }
    if (now - transfer.lastMoved < transfer.stallTimeout) return 0;
    transfer.stalled = true;
    return 1;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (length == 0) return 0;
    try {
      return transfer.takeBody({data, length}) ? length : CURL_WRITEFUNC_ERROR;
    } catch (...) {
      transfer.failure = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  }
};

HttpErrorKind classify(CURLcode code, const Transfer& transfer) {
  if (transfer.tooLarge) return HttpErrorKind::bodyTooLarge;
  if (transfer.stalled) return HttpErrorKind::timedOut;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::cannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpErrorKind::tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::redirectRefused;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::invalidRequest;
    default:
      return HttpErrorKind::other;
  }
}

// A file we can read with something in it; anything else (missing, a folder, empty) is not.
bool readableFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) &&
         std::filesystem::file_size(path, error) > 0 && !error && ::access(path.c_str(), R_OK) == 0;
}

const std::string& systemCertificateFolder() {
  static const std::string folder = [] {
    CurlEasy probe = newEasyHandle();
    char* path = nullptr;
    if (curl().easy_getinfo(probe.get(), CURLINFO_CAPATH, &path) == CURLE_OK && path && *path)
      return std::string(path);
    return std::string(kFallbackSystemFolder);
  }();
  return folder;
}

// Handles kept per thread and per trust setting between requests, so that a request reuses the
// open connection, the TLS session and the parsed trust store of the one before. A handle is
// taken out while in use: a request made from inside another one's callback gets its own.
class HandleLease {
 public:
  explicit HandleLease(std::string trustKey) : key_(std::move(trustKey)) {
    auto& idle = idleHandles();
    auto it = std::ranges::find(idle, key_, &Idle::first);
    if (it != idle.end()) {
      handle_ = std::move(it->second);
      idle.erase(it);
      curl().easy_reset(handle_.get());  // keeps connections, sessions and caches
    } else {
      handle_ = newEasyHandle();
    }
  }
  ~HandleLease() {
    auto& idle = idleHandles();
    if (!reusable_ || std::ranges::find(idle, key_, &Idle::first) != idle.end()) return;
    idle.emplace_back(std::move(key_), std::move(handle_));
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  CURL* get() const { return handle_.get(); }
  // After a failed transfer the handle is dropped rather than kept.
  void discard() { reusable_ = false; }

 private:
  using Idle = std::pair<std::string, CurlEasy>;
  static std::vector<Idle>& idleHandles() {
    thread_local std::vector<Idle> idle;
    return idle;
  }

  std::string key_;
  CurlEasy handle_;
  bool reusable_ = true;
};

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const std::string& url) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { openCurl()->url_cleanup(u); }
  };
  const CurlLibrary* library = openCurl();
  if (library == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> parsed(library->url());
  if (!parsed || library->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (library->url_get(parsed.get(), which, &text, flags) != CURLUE_OK || !text)
      return std::nullopt;
    std::string value(text);
    library->free(text);
    std::ranges::transform(value, value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

std::optional<std::filesystem::path> extraCAFrom(const BuildSettings& settings) {
  auto value = settings.value(setting::extraCA);
  if (!value) return std::nullopt;
  return std::filesystem::path(*value);
}

Task<HttpResponse> performOnWorker(HttpClient client, HttpRequest request) {
  auto transfer = [client = std::move(client), request = std::move(request)] {
    return client.perform(request);
  };
  co_return co_await onWorker(std::move(transfer));
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [fieldName, value] : headers) {
    if (equalsIgnoringCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

HttpError::HttpError(HttpErrorKind kind, long status)
    : std::runtime_error(description(kind)), kind_(kind), status_(status) {}

const char* HttpError::description(HttpErrorKind kind) noexcept {
  switch (kind) {
    case HttpErrorKind::timedOut:
      return "La solicitud tardó demasiado.";
    case HttpErrorKind::bodyTooLarge:
      return "La respuesta es demasiado grande.";
    case HttpErrorKind::cannotConnect:
      return "No se pudo conectar con el servidor.";
    case HttpErrorKind::tls:
      return "No se pudo establecer una conexión segura con el servidor.";
    case HttpErrorKind::redirectRefused:
      return "El servidor redirigió la solicitud a un destino no permitido.";
    case HttpErrorKind::invalidRequest:
      return "La solicitud no es válida.";
    case HttpErrorKind::other:
      break;
  }
  return "No se pudo completar la solicitud.";
}

HttpClient::HttpClient() : HttpClient(std::optional<std::filesystem::path>()) {}

HttpClient::HttpClient(std::optional<std::filesystem::path> extraCA) {
  if (!extraCA || extraCA->empty() || !readableFile(*extraCA)) return;
  extraCA_ = std::make_shared<const std::string>(extraCA->string());
}

HttpClient::HttpClient(const BuildSettings& settings) : HttpClient(extraCAFrom(settings)) {}

HttpResponse HttpClient::perform(const HttpRequest& request) const {
  std::string body;
  HttpResponse response = perform(request, [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  response.body = std::move(body);
  return response;
}

HttpResponse HttpClient::performOnce(const HttpRequest& request, const HttpBodySink& sink,
                                     std::optional<std::string>* redirect) const {
  HandleLease lease(extraCA_ ? *extraCA_ : std::string());
  CURL* handle = lease.get();
  CurlSlist headers = headerList(request.headers);

  Transfer transfer;
  transfer.handle = handle;
  transfer.sink = &sink;
  transfer.cap = request.maxResponseBytes == 0 ? defaultMaxResponseBytes : request.maxResponseBytes;
  transfer.headRequest = request.method == HttpMethod::head;
  transfer.followRedirects = redirect != nullptr;
  transfer.stallTimeout = request.stallTimeout;
  transfer.cancelled = &request.cancelled;

  setOption(handle, CURLOPT_URL, request.url.c_str());
  setOption(handle, CURLOPT_PROTOCOLS_STR, kProtocols);
  setOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  setOption(handle, CURLOPT_NOSIGNAL, 1L);
  setOption(handle, CURLOPT_NOPROXY, kNoProxy);
  // 0: no bound on the whole; the stall limit then bounds connecting too.
  setOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  const auto connectLimit = request.timeout.count() > 0 ? request.timeout : request.stallTimeout;
  setOption(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
  // Redirects are followed by perform(), which decides what the next hop may carry.
  setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (extraCA_) {
    // The extra authority's file with the system's folder of authorities: both read by path,
    // so the handle's cached trust store serves the next request too.
    setOption(handle, CURLOPT_CAINFO, extraCA_->c_str());
    setOption(handle, CURLOPT_CAPATH, systemCertificateFolder().c_str());
  }
  setOption(handle, CURLOPT_HTTPHEADER, headers.get());

  switch (request.method) {
    case HttpMethod::get:
      setOption(handle, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::head:
      setOption(handle, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::delete_:
      setOption(handle, CURLOPT_CUSTOMREQUEST, methodName(request.method));
      if (request.body.empty()) break;
      [[fallthrough]];
    case HttpMethod::post:
    case HttpMethod::put:
    case HttpMethod::patch:
      if (request.method != HttpMethod::post)
        setOption(handle, CURLOPT_CUSTOMREQUEST, methodName(request.method));
      setOption(handle, CURLOPT_POST, 1L);
      setOption(handle, CURLOPT_POSTFIELDS, request.body.data());
      setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      break;
  }

  setOption(handle, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  setOption(handle, CURLOPT_HEADERDATA, &transfer);
  setOption(handle, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  setOption(handle, CURLOPT_WRITEDATA, &transfer);
  if (request.stallTimeout.count() > 0 || request.cancelled) {
    setOption(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    setOption(handle, CURLOPT_XFERINFODATA, &transfer);
    setOption(handle, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl().easy_perform(handle);
  if (code != CURLE_OK) lease.discard();
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (code != CURLE_OK) {
    const HttpErrorKind kind = classify(code, transfer);
    throw HttpError(kind, kind == HttpErrorKind::bodyTooLarge ? transfer.tooLargeStatus : 0);
  }
  if (transfer.redirecting) {
    char* next = nullptr;
    if (curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
      throw HttpError(HttpErrorKind::redirectRefused);
    *redirect = std::string(next);
  }

  HttpResponse response;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  char* finalUrl = nullptr;
  if (curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl)
    response.url = finalUrl;
  response.headers = std::move(transfer.headers);
  return response;
}

HttpResponse HttpClient::perform(const HttpRequest& request, const HttpBodySink& sink) const {
  validate(request);
  const bool bounded = request.timeout.count() > 0;
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  const auto origin = originOf(request.url);
  HttpRequest hop = request;
  for (long redirects = 0;; ++redirects) {
    if (bounded) {
      auto remaining =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (remaining.count() <= 0) throw HttpError(HttpErrorKind::timedOut);
      hop.timeout = remaining;
    }
    std::optional<std::string> next;
    HttpResponse response = performOnce(hop, sink, request.allowRedirects ? &next : nullptr);
    if (!next) return response;
    if (redirects >= kMaxRedirects) throw HttpError(HttpErrorKind::redirectRefused);
    auto target = originOf(*next);
    if (!target || (target->scheme != "https" && target->scheme != "http"))
      throw HttpError(HttpErrorKind::redirectRefused);
    // The caller's headers (credentials, keys) go on only to the same origin over https.
    if (!origin || *target != *origin || target->scheme != "https") hop.headers.clear();
    // As browsers do: 303 always, and 301/302 after a POST, go on as GET without the body.
    if (response.status == 303 ||
        (hop.method == HttpMethod::post && (response.status == 301 || response.status == 302))) {
      if (hop.method != HttpMethod::head) hop.method = HttpMethod::get;
      hop.body.clear();
      std::erase_if(hop.headers, [](const auto& field) {
        return equalsIgnoringCase(field.first, "Content-Type");
      });
    }
    hop.url = std::move(*next);
    try {
      validate(hop);
    } catch (const HttpError&) {
      throw HttpError(HttpErrorKind::redirectRefused);
    }
  }
}

Task<HttpResponse> HttpClient::send(HttpRequest request) const {
  return performOnWorker(*this, std::move(request));
}

}  // namespace quorvel::core
