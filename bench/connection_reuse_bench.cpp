// Connection reuse: the six requests that page through a firm's 1,000 tasks (200 rows a page,
// keyset on the id), recorded from the store against the in-process stand-in over HTTPS on
// loopback, then sent again in one interleaved run, round after round, several ways:
//
//   fresh-handle-blob   a new libcurl handle per request, trusting the whole system bundle plus
//                       the extra authority handed over as one blob (parsed on every request):
//                       how the HTTP client worked before it kept its handles
//   client-kept         core::HttpClient from one thread across rounds: the handle, its open
//                       connection and parsed trust stay from round to round, as on a worker
//   client-new-thread   core::HttpClient from a new thread each round: the first request of the
//                       round opens the connection and loads the trust
//   one-handle          one libcurl handle made for the round and reused for its six requests
//                       (trusting the local authority only): what one curl process does
//   one-handle-capath   the same, trusting the system folder too, as the client does
//   curl-process        one curl process for the six (`--next`), when curl is installed
//
// The order of the ways turns each round so that none always runs first. Prints per way the
// median and the mean of a round's six requests, and the ratio of the median to one-handle's.
// Options: --rounds N (default 30). Needs the local certificates (scripts/setup).

#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "standin/server.h"
#include "standin_store_fixture.h"
#include "store/workspace_store.h"

namespace quorvel::store {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::kCerts;
constexpr std::size_t kTasks = 1000;
constexpr std::size_t kPageRows = 200;

// Passes every exchange to the real transport and keeps a copy of each request.
class RecordingTransport final : public HttpTransport {
 public:
  explicit RecordingTransport(core::HttpClient client) : inner_(std::move(client)) {}
  core::HttpResponse perform(const core::HttpRequest& request) const override {
    keep(request);
    return inner_.perform(request);
  }
  core::HttpResponse performStreaming(const core::HttpRequest& request,
                                      const core::HttpBodySink& sink) const override {
    keep(request);
    return inner_.performStreaming(request, sink);
  }
  std::vector<core::HttpRequest> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }

 private:
  void keep(const core::HttpRequest& request) const {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  CurlHttpTransport inner_;
  mutable std::mutex mutex_;
  mutable std::vector<core::HttpRequest> requests_;
};

// The stand-in on a fresh data folder, a firm of 1,000 tasks and the requests the store sends
// to page through them.
class Fixture : public bench::StandinStoreFixture {
 public:
  Fixture() : Fixture(std::make_shared<RecordingTransport>(core::HttpClient(kCerts / "ca.pem"))) {}

  void fillTasks() { addTasks(pageThrough().size(), kTasks); }

  // The store's own paging; answers the rows read.
  std::vector<LegalRecord> pageThrough() {
    std::vector<LegalRecord> rows;
    std::optional<core::Uuid> after;
    while (true) {
      auto page = executor_->runTask(store_->records("tasks", after, std::nullopt));
      rows.insert(rows.end(), page.begin(), page.end());
      if (page.size() < kPageRows) return rows;
      after = page.back().id;
    }
  }

  std::vector<core::HttpRequest> pagingRequests() {
    fillTasks();
    transport_->take();
    const auto rows = pageThrough();
    if (rows.size() != kTasks) throw std::runtime_error("the firm does not have 1,000 tasks");
    return transport_->take();
  }

 private:
  explicit Fixture(std::shared_ptr<RecordingTransport> transport)
      : StandinStoreFixture("quorvel-reuse-bench", transport), transport_(std::move(transport)) {}

  std::shared_ptr<RecordingTransport> transport_;
};

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string systemBundlePath() {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
  char* path = nullptr;
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path && *path)
    return path;
  return "/etc/ssl/certs/ca-certificates.crt";
}

struct CurlList {
  curl_slist* list = nullptr;
  CurlList() = default;
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;
  ~CurlList() { curl_slist_free_all(list); }
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One GET on `handle` with the request's headers; answers the status, the body in `body`.
long curlGet(CURL* handle, const core::HttpRequest& request, std::string& body) {
  CurlList headers;
  for (const auto& [name, value] : request.headers) {
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  }
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  long status = 0;
  if (curl_easy_perform(handle) == CURLE_OK)
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

constexpr const char* kStatusMarker = "\n--quorvel-status ";

using Round = std::function<std::vector<std::string>()>;  // the six bodies

// Checks that a round read every task; the bodies are parsed outside the timing.
bool readEveryTask(const std::vector<std::string>& bodies) {
  std::size_t rows = 0;
  for (const auto& body : bodies) {
    auto page = nlohmann::json::parse(body, nullptr, false);
    if (!page.is_array()) return false;
    rows += page.size();
  }
  return rows == kTasks;
}

struct Way {
  Way(std::string n, Round r) : name(std::move(n)), round(std::move(r)) {}
  std::string name;
  Round round;
  std::vector<double> ms;
  bool failed = false;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The six requests on one curl command line, each after `--next`; answers the bodies, which
// curl writes one after the other to its standard output.
std::vector<std::string> curlProcess(const std::vector<core::HttpRequest>& requests,
                                     const std::string& curl) {
  std::vector<std::string> args{curl};
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) args.emplace_back("--next");
    for (const auto& option : {"-s", "--noproxy", "*", "--cacert"}) args.emplace_back(option);
    args.push_back((kCerts / "ca.pem").string());
    args.emplace_back("-w");
    args.push_back(std::string(kStatusMarker) + "%{http_code}\n");
    for (const auto& [name, value] : requests[i].headers) {
      args.emplace_back("-H");
      args.push_back(name + ": " + value);
    }
    args.push_back(requests[i].url);
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(curl.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string all;
  char chunk[65536];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) all.append(chunk, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Each body is followed by the marker and its status.
  std::vector<std::string> bodies;
  size_t position = 0;
  for (size_t at; (at = all.find(kStatusMarker, position)) != std::string::npos;) {
    const size_t code = at + std::strlen(kStatusMarker);
    const size_t end = all.find('\n', code);
    if (end == std::string::npos || all.compare(code, end - code, "200") != 0) return {};
    bodies.push_back(all.substr(position, at - position));
    position = end + 1;
  }
  return bodies;
}

}  // namespace
}  // namespace quorvel::store

int main(int argc, char** argv) {
  using namespace quorvel;
  using namespace quorvel::store;
  int rounds = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Fixture fixture;
  const std::vector<core::HttpRequest> requests = fixture.pagingRequests();
  std::printf("%zu requests for %zu tasks\n", requests.size(), kTasks);

  // The trust the client used to hand over on every request: the system bundle, then the
  // extra authority.
  std::string bundle = readWholeFile(systemBundlePath());
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += readWholeFile(kCerts / "ca.pem");
  const std::string localCA = (kCerts / "ca.pem").string();

  const core::HttpClient client(kCerts / "ca.pem");
  auto viaClient = [&] {
    std::vector<std::string> bodies;
    for (const auto& request : requests) {
      auto response = client.perform(request);
      if (response.status != 200) return std::vector<std::string>{};
      bodies.push_back(std::move(response.body));
    }
    return bodies;
  };

  std::vector<Way> ways;
  ways.emplace_back("fresh-handle-blob", [&] {
    std::vector<std::string> bodies;
    for (const auto& request : requests) {
      std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                 curl_easy_cleanup);
      curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(handle.get(), CURLOPT_CAINFO_BLOB, &blob);
      std::string body;
      if (curlGet(handle.get(), request, body) != 200) return std::vector<std::string>{};
      bodies.push_back(std::move(body));
    }
    return bodies;
  });
  ways.emplace_back("client-kept", viaClient);
  ways.emplace_back("client-new-thread", [&] {
    std::vector<std::string> bodies;
    std::thread([&] { bodies = viaClient(); }).join();
    return bodies;
  });
  ways.emplace_back("one-handle", [&] {
    std::vector<std::string> bodies;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(handle.get(), CURLOPT_CAINFO, localCA.c_str());
    for (const auto& request : requests) {
      std::string body;
      if (curlGet(handle.get(), request, body) != 200) return std::vector<std::string>{};
      bodies.push_back(std::move(body));
    }
    return bodies;
  });
  ways.emplace_back("one-handle-capath", [&] {
    std::vector<std::string> bodies;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(handle.get(), CURLOPT_CAINFO, localCA.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_CAPATH, "/etc/ssl/certs");
    for (const auto& request : requests) {
      std::string body;
      if (curlGet(handle.get(), request, body) != 200) return std::vector<std::string>{};
      bodies.push_back(std::move(body));
    }
    return bodies;
  });
  for (const char* curl : {"/usr/bin/curl", "/usr/local/bin/curl"}) {
    if (access(curl, X_OK) != 0) continue;
    ways.emplace_back("curl-process", [&requests, curl = std::string(curl)] {
      return curlProcess(requests, curl);
    });
    break;
  }

  // One untimed round each: the first TLS session and any lazy set-up are not what is compared.
  for (auto& way : ways) way.failed = !readEveryTask(way.round());

  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < ways.size(); ++k) {
      Way& way = ways[(k + static_cast<size_t>(r)) % ways.size()];
      const auto start = Clock::now();
      const auto bodies = way.round();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!readEveryTask(bodies)) way.failed = true;
      way.ms.push_back(ms);
    }
  }

  double baseline = 0;
  for (const auto& way : ways) {
    if (way.name == "one-handle") baseline = median(way.ms);
  }
  std::printf("%-18s %10s %10s %10s %10s  %s\n", "way", "median", "mean", "min", "per-req",
              "vs one-handle");
  for (const auto& way : ways) {
    double sum = 0;
    for (double ms : way.ms) sum += ms;
    const double med = median(way.ms);
    std::printf("%-18s %8.1fms %8.1fms %8.1fms %8.1fms  %.2fx%s\n", way.name.c_str(), med,
                sum / static_cast<double>(way.ms.size()),
                *std::min_element(way.ms.begin(), way.ms.end()),
                med / static_cast<double>(requests.size()), baseline > 0 ? med / baseline : 0.0,
                way.failed ? "  (a round did not read every task)" : "");
  }
  curl_global_cleanup();
  bool failed = false;
  for (const auto& way : ways) failed = failed || way.failed;
  return failed ? 1 : 0;
}
