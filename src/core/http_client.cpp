#include "core/http_client.h"

#include "core/build_settings.h"
#include "core/worker.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace quorvel::core {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Loopback never goes through a proxy, whatever the environment says.
constexpr const char* kNoProxy = "localhost,127.0.0.0/8,::1";
constexpr const char* kProtocols = "http,https";
constexpr long kMaxRedirects = 5;
constexpr const char* kFallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

CurlEasy newEasyHandle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlEasy handle(curl_easy_init());
  if (!handle) throw HttpError(HttpErrorKind::other);
  return handle;
}

template <typename T>
void setOption(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) throw HttpError(HttpErrorKind::other);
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
  if (request.timeout.count() <= 0) throw invalid();
}

CurlSlist headerList(const HttpHeaders& headers) {
  CurlSlist list;
  auto append = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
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
  std::uint64_t received = 0;
  HttpHeaders headers;
  bool tooLarge = false;
  long tooLargeStatus = 0;  // the status of the answer that went over the cap
  bool sinkStopped = false;
  std::exception_ptr failure;

  // A declared length over the cap ends the transfer before any of the body is read.
  bool acceptHeaderBlock() {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status == 204 || status == 304 || headRequest) return true;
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
    if (chunk.size() > cap - received) {
      tooLarge = true;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &tooLargeStatus);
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

HttpErrorKind classify(CURLcode code, const Transfer& transfer, bool followingRedirects) {
  if (transfer.tooLarge) return HttpErrorKind::bodyTooLarge;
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
    case CURLE_URL_MALFORMAT: {
      // After a 3xx these come from the Location we were asked to follow.
      long status = 0;
      curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
      if (followingRedirects && status >= 300 && status < 400)
        return HttpErrorKind::redirectRefused;
      return HttpErrorKind::invalidRequest;
    }
    default:
      return HttpErrorKind::other;
  }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || content.empty()) return std::nullopt;
  return content;
}

std::filesystem::path systemBundlePath() {
  CurlEasy probe = newEasyHandle();
  char* path = nullptr;
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path && *path)
    return path;
  return kFallbackSystemBundle;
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
  if (!extraCA || extraCA->empty()) return;
  auto extra = readWholeFile(*extraCA);
  if (!extra) return;
  // A CA blob replaces libcurl's default store, so the system bundle goes in with it.
  std::string bundle = readWholeFile(systemBundlePath()).value_or(std::string());
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += *extra;
  trustBundle_ = std::make_shared<const std::string>(std::move(bundle));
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

HttpResponse HttpClient::perform(const HttpRequest& request, const HttpBodySink& sink) const {
  validate(request);
  CurlEasy easy = newEasyHandle();
  CURL* handle = easy.get();
  CurlSlist headers = headerList(request.headers);

  Transfer transfer;
  transfer.handle = handle;
  transfer.sink = &sink;
  transfer.cap = request.maxResponseBytes == 0 ? defaultMaxResponseBytes : request.maxResponseBytes;
  transfer.headRequest = request.method == HttpMethod::head;

  setOption(handle, CURLOPT_URL, request.url.c_str());
  setOption(handle, CURLOPT_PROTOCOLS_STR, kProtocols);
  setOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  setOption(handle, CURLOPT_NOSIGNAL, 1L);
  setOption(handle, CURLOPT_NOPROXY, kNoProxy);
  setOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  setOption(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
  setOption(handle, CURLOPT_FOLLOWLOCATION, request.allowRedirects ? 1L : 0L);
  setOption(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob bundle{};
  if (trustBundle_) {
    bundle.data = const_cast<char*>(trustBundle_->data());
    bundle.len = trustBundle_->size();
    bundle.flags = CURL_BLOB_NOCOPY;  // lives as long as this client
    setOption(handle, CURLOPT_CAINFO_BLOB, &bundle);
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

  CURLcode code = curl_easy_perform(handle);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (code != CURLE_OK) {
    const HttpErrorKind kind = classify(code, transfer, request.allowRedirects);
    throw HttpError(kind, kind == HttpErrorKind::bodyTooLarge ? transfer.tooLargeStatus : 0);
  }

  HttpResponse response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  char* finalUrl = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl)
    response.url = finalUrl;
  response.headers = std::move(transfer.headers);
  return response;
}

Task<HttpResponse> HttpClient::send(HttpRequest request) const {
  return performOnWorker(*this, std::move(request));
}

}  // namespace quorvel::core
