#include "standin/server.h"

#include "standin/context.h"
#include "standin/crypto.h"
#include "standin/read_limits.h"
#include "standin/routes.h"
#include "standin/schema.h"
#include "standin/seed.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quorvel::standin {
namespace {

namespace fs = std::filesystem;

// A secret of the data folder (the token-signing key, the admin key): made on first start,
// owner-only, never logged.
std::string loadOrCreateSecret(const fs::path& file) {
  if (fs::exists(file)) {
    std::ifstream in(file, std::ios::binary);
    std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (secret.size() < 32)
      throw std::runtime_error("the signing secret is damaged: " + file.string());
    return secret;
  }
  auto secret = randomToken(48);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  bool ok = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + file.string());
  return secret;
}

void prepareDatabase(Context& ctx) {
  ctx.db = Database::open(ctx.options.dataDir / "standin.sqlite3");
  auto version = ctx.db->queryOne("PRAGMA user_version");
  if (version && integer((*version)[0]) != 0) return;
  // Schema and demo data land together or not at all.
  Database::Transaction tx(*ctx.db);
  ctx.db->execScript(schemaSql());
  seedDemoData(ctx);
  ctx.db->execScript("PRAGMA user_version = 1");
  tx.commit();
}

// Limits of a request head, checked before the body is read: the library bounds each header
// line but not how many there are.
constexpr std::size_t kMaxHeaderCount = 100;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// What a connection may send while the library reads a head or a body, counted as it arrives;
// past it the connection is closed. Room is left for the request line, the framing of TLS and a
// head just over kMaxHeaderBytes (answered 431).
ReadLimits readLimits(const ServerOptions& options) {
  return {.headBytes = kMaxHeaderBytes + 32 * 1024,
          .headTime = options.headTimeLimit,
          .bodyBytes = kMaxBodyBytes + 32 * 1024};
}
// Connections served at once, each on its own thread: a slow client holds only its own
// thread, never one of a small pool that every other request waits for.
constexpr std::size_t kMaxConnections = 128;

// Refuses, before any body is read, what the library would take without limit: chunked or
// compressed bodies (their size is only known once read or inflated) and oversized heads.
httplib::Server::HandlerResponse screenRequest(const httplib::Request& req,
                                               httplib::Response& res) {
  headRead();
  auto refuse = [&res](int status, const char* message) {
    res.status = status;
    res.set_content(std::string("{\"message\":\"") + message + "\"}",
                    "application/json; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  };
  std::size_t bytes = 0;
  for (const auto& [name, value] : req.headers) bytes += name.size() + value.size() + 4;
  if (req.headers.size() > kMaxHeaderCount || bytes > kMaxHeaderBytes) {
    return refuse(431, "Request Header Fields Too Large");
  }
  if (req.has_header("Transfer-Encoding")) return refuse(411, "Length Required");
  if (req.has_header("Content-Encoding")) return refuse(415, "Unsupported Media Type");
  return httplib::Server::HandlerResponse::Unhandled;
}

// The sockets of the connections being served, by the thread serving each, so that a stop ends
// them at once: the library notices a stop only between requests, so a connection that waits
// for its client's next request would hold the stop for the keep-alive time, and one that waits
// in the middle of a request for the idle time limit.
class OpenConnections {
 public:
  // Each connection reads through `context`; its thread must call closed() once the library has
  // closed the connection.
  void watch(SSL_CTX* context) {
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_set_info_callback(context, [](const SSL* ssl, int where, int) {
      if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
      auto* open = static_cast<OpenConnections*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
      if (open != nullptr) open->opened(SSL_get_fd(ssl));
    });
  }

  // Serving again after a stop.
  void accept() {
    std::scoped_lock lock(mutex_);
    ending_ = false;
  }

  // Ends every connection's reading: one that waits for its next request ends, an answer being
  // written still goes out. Connections that start from now on end at once.
  void endAll() {
    std::scoped_lock lock(mutex_);
    ending_ = true;
    for (const auto& [thread, socket] : sockets_) ::shutdown(socket, SHUT_RD);
  }

  // On a connection's thread, when the library has closed its socket.
  void closed() {
    std::scoped_lock lock(mutex_);
    auto found = sockets_.find(std::this_thread::get_id());
    if (found == sockets_.end()) return;
    ::close(found->second);
    sockets_.erase(found);
  }

 private:
  // On a connection's thread, as its handshake starts (again, after a renegotiation).
  void opened(int socket) {
    if (socket < 0) return;
    std::scoped_lock lock(mutex_);
    if (sockets_.contains(std::this_thread::get_id())) return;
    // A descriptor of our own: the library closes its one, and the number could then name
    // another socket of the process by the time endAll() shuts it.
    const int own = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return;
    sockets_.emplace(std::this_thread::get_id(), own);
    if (ending_) ::shutdown(own, SHUT_RD);
  }

  std::mutex mutex_;
  std::map<std::thread::id, int> sockets_;
  bool ending_ = false;
};

// One thread per connection, at most kMaxConnections at once (further connections wait to be
// accepted). shutdown() waits for every thread.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(OpenConnections& open) : open_(open) {}

  void enqueue(std::function<void()> task) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ < kMaxConnections; });
    ++running_;
    lock.unlock();
    try {
      std::thread([this, task = std::move(task)] {
        try {
          task();
        } catch (...) {
        }
        open_.closed();
        std::scoped_lock done(mutex_);
        --running_;
        changed_.notify_all();  // under the lock: shutdown() may destroy this queue right after
      }).detach();
    } catch (const std::system_error&) {
      std::scoped_lock failed(mutex_);
      --running_;
      changed_.notify_all();
    }
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  OpenConnections& open_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
};

}  // namespace

struct Server::Impl {
  Context ctx;
  ReadLimits readLimits;
  OpenConnections connections;
  std::unique_ptr<httplib::SSLServer> http;
  std::thread listener;
  int port = 0;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->ctx.options = std::move(options);
}

Server::~Server() {
  stop();
}

void Server::start() {
  auto& ctx = impl_->ctx;
  if (impl_->http) throw std::runtime_error("the server is already started");
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  const auto& options = ctx.options;
  if (options.dataDir.empty()) throw std::runtime_error("a data folder is required");
  fs::create_directories(options.dataDir);
  fs::permissions(options.dataDir, fs::perms::owner_all, fs::perm_options::replace);
  ctx.objectsDir = options.dataDir / "objects";
  fs::create_directories(ctx.objectsDir);
  ctx.jwtSecret = loadOrCreateSecret(options.dataDir / "jwt-secret");
  ctx.adminKey = loadOrCreateSecret(options.dataDir / "admin-key");
  if (!ctx.db) prepareDatabase(ctx);

  auto http =
      std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
  if (!http->is_valid()) {
    throw std::runtime_error("cannot load the certificate or key: " + options.certFile.string());
  }
  http->set_payload_max_length(kMaxBodyBytes);
  http->set_keep_alive_timeout(options.keepAliveTimeLimit.count());
  const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(options.idleTimeLimit);
  http->set_read_timeout(idle.count() / 1'000'000, idle.count() % 1'000'000);
  http->set_write_timeout(idle.count() / 1'000'000, idle.count() % 1'000'000);
  impl_->readLimits = readLimits(options);
  limitReads(http->ssl_context(), impl_->readLimits);
  impl_->connections.accept();
  impl_->connections.watch(http->ssl_context());
  http->set_pre_routing_handler(screenRequest);
  // The library's interface hands over ownership of a raw pointer.
  http->new_task_queue = [open = &impl_->connections] { return new ConnectionThreads(*open); };
  // httplib's default sets SO_REUSEPORT, which would let a second server share the port.
  // No Nagle delay: httplib writes the head and the body of an answer separately, and the
  // second write would wait for the client's delayed acknowledgement (about 40 ms).
  http->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // Runs after the handler and before the answer is written, so a request is in the log by the
  // time its client has the answer.
  http->set_post_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    answerStarted();
    if (ctx.options.recordRequests) {
      ReceivedRequest received;
      received.method = req.method;
      received.target = req.target;
      for (const auto& [name, value] : req.headers) received.headers.emplace_back(name, value);
      received.body = req.body;
      received.status = res.status;
      std::scoped_lock lock(ctx.logMutex);
      ctx.received.push_back(std::move(received));
    }
  });
  // Before the workspace pages, whose section route would take the checks page's path.
  registerDemoPages(*http, ctx);
  registerPages(*http, ctx);
  registerAuthRoutes(*http, ctx);
  registerWidgetRoutes(*http, ctx);
  registerRestRoutes(*http, ctx);
  registerStorageRoutes(*http, ctx);
  registerAiRoutes(*http, ctx);
  registerReleaseRoutes(*http, ctx);
  registerPushRoutes(*http, ctx);

  int port = options.port;
  if (port == 0) {
    port = http->bind_to_any_port("127.0.0.1");
  } else if (!http->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
  ctx.origin = "https://localhost:" + std::to_string(port);
  impl_->port = port;
  auto* raw = http.get();
  impl_->listener = std::thread([raw] { raw->listen_after_bind(); });
  impl_->http = std::move(http);
  // listen_after_bind() flips is_running() once its accept loop is about to start.
  for (int i = 0; i < 5000 && !raw->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!raw->is_running()) {
    stop();
    throw std::runtime_error("the listener did not start");
  }
}

int Server::port() const {
  return impl_->port;
}

void Server::stop() {
  if (!impl_->http) return;
  impl_->http->stop();
  impl_->connections.endAll();
  if (impl_->listener.joinable()) impl_->listener.join();
  impl_->http.reset();
}

void Server::failNextAiCalls(int count, int status, std::optional<std::string> error) {
  std::scoped_lock lock(impl_->ctx.mutex);
  for (int i = 0; i < count; ++i) impl_->ctx.aiFailures.push_back({status, error});
}

void Server::answerNextWidgetSummary(int status, std::string body, std::string contentType,
                                     std::vector<std::pair<std::string, std::string>> headers) {
  std::scoped_lock lock(impl_->ctx.mutex);
  impl_->ctx.widgetAnswers.push_back(
      {status, std::move(body), std::move(contentType), std::move(headers)});
}

std::vector<ReceivedRequest> Server::receivedRequests() const {
  std::scoped_lock lock(impl_->ctx.logMutex);
  return impl_->ctx.received;
}

void Server::clearReceivedRequests() {
  std::scoped_lock lock(impl_->ctx.logMutex);
  impl_->ctx.received.clear();
}

std::string Server::addDocumentVersion(const StoredVersion& version) {
  std::scoped_lock lock(impl_->ctx.mutex);
  if (!impl_->ctx.db) throw std::runtime_error("the server is not started");
  return storeDocumentVersion(impl_->ctx, version);
}

void Server::sendObjectsWithoutLength(bool withoutLength) {
  std::scoped_lock lock(impl_->ctx.mutex);
  impl_->ctx.objectsWithoutLength = withoutLength;
}

void Server::publishRelease(std::optional<PublishedRelease> release) {
  std::scoped_lock lock(impl_->ctx.mutex);
  impl_->ctx.release = std::move(release);
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  auto same = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), same))
      return value;
  }
  return std::nullopt;
}

}  // namespace quorvel::standin
