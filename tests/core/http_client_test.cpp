/*
 * Tests HttpClient against two kinds of loopback server: a cpp-httplib server, run plain and over
 * TLS with routes that echo, redirect, report what they received and produce bodies of a requested
 * size and framing, and a raw socket server that plays scripted byte exchanges no ordinary server
 * would. Each test builds an HttpRequest, calls perform (or send on an executor) and checks either
 * the HttpResponse or the kind and status of the HttpError thrown. The fixture starts both httplib
 * servers before the client, so their ports are known when URLs are built. The TLS server and the
 * trusting client both read certificates from the source tree's .local/certs folder.
 */
#include "core/http_client.h"

#include "core/build_settings.h"
#include "core/executor.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::core {

// Names the kind in failure messages.
void PrintTo(HttpErrorKind kind, std::ostream* out) {
  // The array is indexed by the enum's integer value, so its order must match the declaration
  // order of HttpErrorKind.
  static const char* const names[] = {"timedOut",        "bodyTooLarge",   "cannotConnect", "tls",
                                      "redirectRefused", "invalidRequest", "other"};
  *out << names[static_cast<int>(kind)];
}

namespace {

using namespace std::chrono_literals;

std::filesystem::path certsDir() {
  // A non-empty QUORVEL_SOURCE_DIR in the environment wins over the value compiled in, so with it
  // set to /src the folder is /src/.local/certs.
  const char* fromEnvironment = std::getenv("QUORVEL_SOURCE_DIR");
  std::filesystem::path source =
      fromEnvironment && *fromEnvironment ? fromEnvironment : QUORVEL_SOURCE_DIR;
  return source / ".local" / "certs";
}

// The authority file that lets a client trust the TLS server's certificate; the trust test shows
// clients without it fail with a tls error.
std::filesystem::path caFile() {
  return certsDir() / "ca.pem";
}

// Move-only owner of a socket descriptor; move construction leaves the source at -1 so exactly one
// object closes it, and move assignment is deleted.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Fd loopbackSocket(int& port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // length serves as the input size for bind and as the in/out size for getsockname.
  socklen_t length = sizeof address;
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot bind a loopback socket";
    return Fd();
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A cpp-httplib server on loopback, plain or with the stand-in certificate.
class LoopbackServer {
 public:
  // Registers the routes, binds a free port on host and starts listening on its own thread; if the
  // certificate cannot be loaded or the bind fails it records a failure and returns with no
  // thread, and the destructor then does nothing.
  LoopbackServer(bool tls, const std::function<void(httplib::Server&)>& routes,
                 const std::string& host = "127.0.0.1")
      : tls_(tls), host_(host) {
    if (tls) {
      auto cert = (certsDir() / "standin.pem").string();
      auto key = (certsDir() / "standin.key").string();
      server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) {
      ADD_FAILURE() << "no usable certificate in " << certsDir() << " (run scripts/setup)";
      return;
    }
    // Counts every request that reaches the server, routed or not, and returns Unhandled so normal
    // routing still runs; tests use the count to prove a request was never sent.
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Answers end their connection, but those of /port, which show a connection being reused: a
    // connection the client keeps for its next request would hold the stop for the library's
    // keep-alive time.
    server_->set_post_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
          if (request.path != "/port") response.set_header("Connection", "close");
        });
    routes(*server_);
    // Port 0 is never used: bind_to_any_port picks one, and a non-positive result means no port
    // was bound.
    port_ = server_->bind_to_any_port(host_);
    if (port_ <= 0) {
      ADD_FAILURE() << "cannot bind " << host_;
      return;
    }
    // Until listen_after_bind starts, the socket is bound but not listening, so the loop below
    // waits for is_running before any test can connect.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }

  // A thread exists only if construction got past the bind, so stop and join run only for a server
  // that actually started.
  ~LoopbackServer() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  std::string url(std::string_view path) const {
    return (tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_) +
           std::string(path);
  }
  int requests() const { return requests_; }

 private:
  bool tls_;
  std::string host_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  // Atomic because the handler increments it on server threads while the test reads it on its own.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Plays a scripted exchange on every connection, for answers no well-behaved server gives.
class RawServer {
 public:
  using Script = std::function<void(int fd)>;

  // port_ is declared before listener_, so its zero initializer runs first and loopbackSocket then
  // writes the real port into it; in the opposite order the port would be reset to 0.
  explicit RawServer(Script script) : script_(std::move(script)), listener_(loopbackSocket(port_)) {
    if (::listen(listener_.get(), 8) != 0) ADD_FAILURE() << "cannot listen";
    // Each accepted connection gets its own worker running the script, while connections_ keeps
    // the descriptor so it is closed only after the worker has been joined; scripts must not close
    // the descriptor themselves.
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener_.get(), nullptr, nullptr);
        if (fd < 0) return;  // woken by the shutdown in the destructor
        std::lock_guard lock(mutex_);
        connections_.emplace_back(fd);
        workers_.emplace_back([this, fd] { script_(fd); });
      }
    });
  }

  // Order matters: the listener is shut down first so no new worker can start, then each
  // connection is shut down so scripts blocked in recv or poll return, and only then are the
  // workers joined.
  ~RawServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) ::shutdown(connection.get(), SHUT_RDWR);
    for (auto& worker : workers_) worker.join();
  }

  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Reads one byte at a time so nothing past the blank line that ends the head is consumed; on end
  // of stream or error the partial head is returned.
  static std::string readHead(int fd) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
    return head;
  }
  // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE; the result is
  // true only when the whole buffer went out in one call.
  static bool send(int fd, std::string_view data) {
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Drains and discards input until the peer closes, an error occurs or the destructor's shutdown
  // ends the read.
  static void waitForClose(int fd) {
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }

 private:
  Script script_;
  int port_ = 0;
  Fd listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<Fd> connections_;
  std::vector<std::thread> workers_;
};

// Sets proxy variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  // A null value unsets the variable; each variable's previous value, or its absence, is saved
  // first so the destructor can restore it.
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Registers every route the httplib servers share; both the plain and the TLS server get the same
// set.
void routes(httplib::Server& server) {
  // Answers 201 and mirrors the method, the X-Custom value, how many X-Multi fields arrived, the
  // Content-Type and the body, so a test can see exactly what the client sent.
  auto echo = [](const httplib::Request& request, httplib::Response& response) {
    response.status = 201;
    response.set_header("X-Method", request.method);
    response.set_header("X-Custom", request.get_header_value("X-Custom"));
    response.set_header("X-Multi-Count", std::to_string(request.get_header_value_count("X-Multi")));
    response.set_header("X-Content-Type", request.get_header_value("Content-Type"));
    response.set_content(request.body, "application/octet-stream");
  };
  server.Get("/echo", echo);
  server.Post("/echo", echo);
  server.Put("/echo", echo);
  server.Patch("/echo", echo);
  server.Delete("/echo", echo);

  server.Get("/from", [](const auto&, auto& response) { response.set_redirect("/to", 302); });
  server.Get("/to",
             [](const auto&, auto& response) { response.set_content("arrived", "text/plain"); });
  // Redirects to itself, so only a limit in the client can end the chain.
  server.Get("/loop", [](const auto&, auto& response) { response.set_redirect("/loop", 302); });
  server.Get("/to-file",
             [](const auto&, auto& response) { response.set_redirect("file:///etc/passwd", 302); });
  server.Get("/to-ftp", [](const auto&, auto& response) {
    response.set_redirect("ftp://127.0.0.1/file", 302);
  });

  // Sends the client on to the URL in "to" with the status in "status" (302 when absent).
  auto redirect = [](const httplib::Request& request, httplib::Response& response) {
    // stoi throws on a non-numeric status, which only test-built URLs supply.
    auto status = request.has_param("status") ? std::stoi(request.get_param_value("status")) : 302;
    response.set_redirect(request.get_param_value("to"), status);
  };
  server.Get("/redirect", redirect);
  server.Post("/redirect", redirect);
  // Reports the method, the apikey and Authorization values and the body, showing which caller
  // data survived a redirect; an absent header shows as empty.
  auto seen = [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.method + " apikey=" + request.get_header_value("apikey") +
                             " auth=" + request.get_header_value("Authorization") +
                             " body=" + request.body,
                         "text/plain");
  };
  server.Get("/seen", seen);
  server.Post("/seen", seen);
  // Reports the client's source port, so two answers with equal text came over the same
  // connection; this is the one route not given Connection: close.
  server.Get("/port", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::to_string(request.remote_port), "text/plain");
  });

  // Answers with n bytes and a declared Content-Length, where n is the number in the path.
  server.Get(R"(/declared/(\d+))", [](const auto& request, auto& response) {
    response.set_content(std::string(std::stoul(request.matches[1]), 'd'), "text/plain");
  });
  // Same as declared, but with status 503, to show that a refused body still reports its status.
  server.Get(R"(/refused/(\d+))", [](const auto& request, auto& response) {
    response.status = 503;
    response.set_content(std::string(std::stoul(request.matches[1]), 'e'), "text/html");
  });
  // Sends n bytes in chunks of at most 97; for 1000 that is ten pieces of 97 and a last one of 30,
  // after which done ends the stream.
  server.Get(R"(/chunked/(\d+))", [](const auto& request, auto& response) {
    std::size_t size = std::stoul(request.matches[1]);
    response.set_chunked_content_provider(
        "text/plain", [size, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          std::size_t piece = std::min<std::size_t>(97, size - sent);
          std::string bytes(piece, 'c');
          // A zero-size body skips the write, and since sent then equals size the stream ends at
          // once.
          if (piece > 0 && !sink.write(bytes.data(), bytes.size())) return false;
          sent += piece;
          if (sent == size) sink.done();
          return true;
        });
  });
}

// Members are built in declaration order, plain, secure and then a client trusting caFile, and
// destroyed in reverse, so the client goes before the servers.
class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer plain{false, routes};
  LoopbackServer secure{true, routes};
  HttpClient client{caFile()};
};

// Returns the kind of the HttpError that perform throws; a successful answer records a failure and
// returns other, and exceptions of any other type propagate.
HttpErrorKind errorKindOf(const HttpClient& client, const HttpRequest& request) {
  try {
    auto response = client.perform(request);
    ADD_FAILURE() << request.url << " answered " << response.status << " instead of failing";
  } catch (const HttpError& error) {
    return error.kind();
  }
  return HttpErrorKind::other;
}

// at throws for a method missing from the table.
const char* methodName(HttpMethod method) {
  static const std::map<HttpMethod, const char*> names{
      {HttpMethod::get, "GET"},     {HttpMethod::post, "POST"},      {HttpMethod::put, "PUT"},
      {HttpMethod::patch, "PATCH"}, {HttpMethod::delete_, "DELETE"}, {HttpMethod::head, "HEAD"}};
  return names.at(method);
}

TEST_F(HttpClientTest, MethodHeadersAndBodyRoundTripOverPlainAndTls) {
  struct Case {
    HttpMethod method;
    std::string body;
    std::optional<std::string> contentType;
  };
  // The explicit length of 11 keeps the NUL, the 0xff byte and the CRLF, which a plain C string
  // would cut at the NUL.
  const std::string binary("{\"a\":1}\0\xff\r\n", 11);
  const Case cases[] = {
      {HttpMethod::get, "", std::nullopt},
      {HttpMethod::head, "", std::nullopt},
      {HttpMethod::post, binary, "application/json"},
      {HttpMethod::post, "a=1", std::nullopt},  // no content type is made up
      {HttpMethod::post, "", std::nullopt},
      {HttpMethod::put, binary, "application/json"},
      {HttpMethod::patch, "{}", "application/json"},
      {HttpMethod::delete_, "", std::nullopt},
      {HttpMethod::delete_, "{\"all\":true}", "application/json"},
  };
  for (const LoopbackServer* server : {&plain, &secure}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(server->url("") + " " + methodName(c.method) + " body " +
                   std::to_string(c.body.size()));
      HttpRequest request;
      request.method = c.method;
      request.url = server->url("/echo");
      request.headers = {{"X-Custom", "valor"}, {"X-Multi", "1"}, {"X-Multi", "2"}};
      // The type is sent only when the case gives one, so an echoed empty value proves the client
      // added none of its own.
      if (c.contentType) request.headers.emplace_back("Content-Type", *c.contentType);
      request.body = c.body;

      auto response = client.perform(request);
      EXPECT_EQ(response.status, 201);
      EXPECT_EQ(response.url, request.url);
      // The lookups use different letter cases from the server's names, so response.header must
      // match case-insensitively.
      EXPECT_EQ(response.header("x-method"), methodName(c.method));
      EXPECT_EQ(response.header("X-CUSTOM"), "valor");
      EXPECT_EQ(response.header("X-Multi-Count"), "2");
      EXPECT_EQ(response.header("X-Content-Type"), c.contentType.value_or(""));
      EXPECT_EQ(response.header("X-Absent"), std::nullopt);
      // A HEAD answer carries no body even though the echo route sets one.
      EXPECT_EQ(response.body, c.method == HttpMethod::head ? "" : c.body);
    }
  }
}

// cpp-httplib drops empty header fields, so this one reads the request as it came.
TEST(HttpClient, HeaderFieldsGoOutInOrderAndEmptyOnesSurvive) {
  std::mutex mutex;
  std::string head;
  // The script runs on a worker thread, so the captured head is handed over under the mutex.
  RawServer raw([&](int fd) {
    std::string received = RawServer::readHead(fd);
    {
      std::lock_guard lock(mutex);
      head = received;
    }
    RawServer::send(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    RawServer::waitForClose(fd);
  });
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = raw.url();
  request.headers = {{"X-Order", "1"}, {"X-Empty", ""}, {"X-Order", "2"}};
  request.body = "a=1";
  EXPECT_EQ(HttpClient().perform(request).status, 204);
  std::lock_guard lock(mutex);
  // The three fields must appear contiguously in the given order, with the empty value written as
  // the name and colon followed directly by CRLF.
  EXPECT_NE(head.find("\r\nX-Order: 1\r\nX-Empty:\r\nX-Order: 2\r\n"), std::string::npos) << head;
}

TEST_F(HttpClientTest, RedirectIsReturnedUnlessAllowed) {
  HttpRequest request;
  request.url = secure.url("/from");
  request.headers = {{"Authorization", "Bearer secreto"}};

  // Without allowRedirects the 302 itself comes back, and the request count of 1 shows the client
  // did not fetch the Location.
  auto refused = client.perform(request);
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.header("Location"), "/to");
  EXPECT_EQ(refused.url, request.url);
  EXPECT_EQ(secure.requests(), 1) << "the Location target must not be asked";

  request.allowRedirects = true;
  auto followed = client.perform(request);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  EXPECT_EQ(followed.url, secure.url("/to"));
  EXPECT_EQ(followed.header("Location"), std::nullopt) << "headers are the final response's";
}

// A self-loop, a file target and an ftp target must all end as redirectRefused rather than as some
// other error.
TEST_F(HttpClientTest, AllowedRedirectsStayOnHttpAndEnd) {
  for (const char* path : {"/loop", "/to-file", "/to-ftp"}) {
    SCOPED_TRACE(path);
    HttpRequest request;
    request.url = plain.url(path);
    request.allowRedirects = true;
    EXPECT_EQ(errorKindOf(client, request), HttpErrorKind::redirectRefused);
  }
}

TEST_F(HttpClientTest, CallerHeadersFollowOnlySameOriginHttpsRedirects) {
  LoopbackServer otherSecure{true, routes};
  // Builds a /redirect URL whose target is percent-encoded, so the target's own scheme, colons and
  // query cannot split the outer query.
  auto via = [](const LoopbackServer& from, const std::string& to, int status = 302) {
    return from.url("/redirect?status=" + std::to_string(status) + "&to=") +
           httplib::detail::encode_query_param(to);
  };
  struct Case {
    std::string name;
    std::string url;
    HttpMethod method;
    std::string seen;
  };
  // Caller headers survive only a redirect to the same origin over https; the other cases show
  // them dropped. 307 keeps POST and its body, while 303 turns the request into a bodiless GET but
  // keeps the headers on the same origin.
  const std::string kept = " apikey=clave auth=Bearer secreto";
  const std::string dropped = " apikey= auth=";
  const Case cases[] = {
      {"same origin over https", via(secure, "/seen"), HttpMethod::get, "GET" + kept + " body="},
      {"to another https origin", via(secure, otherSecure.url("/seen")), HttpMethod::get,
       "GET" + dropped + " body="},
      {"down to http", via(secure, plain.url("/seen")), HttpMethod::get,
       "GET" + dropped + " body="},
      {"same origin over http", via(plain, "/seen"), HttpMethod::get, "GET" + dropped + " body="},
      {"307 keeps the method and body", via(secure, "/seen", 307), HttpMethod::post,
       "POST" + kept + " body=datos"},
      {"303 goes on as GET", via(secure, "/seen", 303), HttpMethod::post, "GET" + kept + " body="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.url = c.url;
    request.headers = {{"apikey", "clave"}, {"Authorization", "Bearer secreto"}};
    if (c.method == HttpMethod::post) request.body = "datos";
    request.allowRedirects = true;
    auto response = client.perform(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.seen);
  }
}

TEST_F(HttpClientTest, RequestsOfOneThreadReuseTheirConnection) {
  for (const auto* server : {&plain, &secure}) {
    HttpRequest request;
    request.url = server->url("/port");
    // Equal port text in both answers means the second request reused the first one's connection.
    auto first = client.perform(request);
    auto second = client.perform(request);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.body, first.body) << "the second request came from another connection";
    // Another client with the same trust shares the thread's connection too.
    EXPECT_EQ(HttpClient(caFile()).perform(request).body, first.body);
    // An answer that ends the connection, so that the server stops at once.
    request.url = server->url("/to");
    // /to answers with Connection: close, so the kept connection ends and the server's stop does
    // not wait out its keep-alive.
    EXPECT_EQ(client.perform(request).body, "arrived");
  }
}

TEST_F(HttpClientTest, BodyCapHoldsWhateverTheFraming) {
  // Each framing is tried at exactly the cap and one byte over it: declared length, chunked, and a
  // body ended only by the server closing the connection.
  constexpr std::uint64_t cap = 1000;
  // A server that sends no Content-Length, writes the body in 89-byte slices and closes its write
  // side, so the client learns the body has ended only from the close.
  auto closeDelimited = [](std::size_t size) {
    return std::make_unique<RawServer>([size](int fd) {
      RawServer::readHead(fd);
      RawServer::send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      std::string body(size, 'r');
      for (std::size_t at = 0; at < size; at += 89)
        if (!RawServer::send(fd, std::string_view(body).substr(at, 89))) return;
      ::shutdown(fd, SHUT_WR);
    });
  };
  struct Case {
    const char* framing;
    HttpMethod method;
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {
      {"declared", HttpMethod::get, cap, true},      {"declared", HttpMethod::get, cap + 1, false},
      {"chunked", HttpMethod::get, cap, true},       {"chunked", HttpMethod::get, cap + 1, false},
      {"close", HttpMethod::get, cap, true},         {"close", HttpMethod::get, cap + 1, false},
      {"declared", HttpMethod::head, cap + 1, true},  // a HEAD answer carries no body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.framing) + " " + methodName(c.method) + " " +
                 std::to_string(c.size));
    std::unique_ptr<RawServer> raw;
    HttpRequest request;
    request.method = c.method;
    request.maxResponseBytes = cap;
    if (std::string_view(c.framing) == "close") {
      raw = closeDelimited(c.size);
      request.url = raw->url();
    } else {
      request.url = plain.url("/" + std::string(c.framing) + "/" + std::to_string(c.size));
    }

    // sunk totals the bytes handed to the sink; on refusal it must never exceed the cap, so no
    // byte beyond it was delivered.
    std::size_t sunk = 0;
    auto sink = [&sunk](std::string_view chunk) {
      sunk += chunk.size();
      return true;
    };
    if (c.accepted) {
      auto response = client.perform(request);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body.size(), c.method == HttpMethod::head ? 0 : c.size);
      // The sink run is skipped for HEAD since there is no body to stream.
      if (c.method == HttpMethod::head) continue;
      client.perform(request, sink);
      EXPECT_EQ(sunk, c.size);
    } else {
      EXPECT_EQ(errorKindOf(client, request), HttpErrorKind::bodyTooLarge);
      try {
        client.perform(request, sink);
        ADD_FAILURE() << "the sink took the whole body";
      } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::bodyTooLarge);
      }
      EXPECT_LE(sunk, cap);
    }
  }
}

TEST_F(HttpClientTest, BodyOverTheCapCarriesTheStatusOfItsAnswer) {
  struct Case {
    const char* path;
    long status;
  };
  // The body is refused in both cases, and the error still carries the status of the answer: 503
  // for one, 200 for the other.
  const Case cases[] = {{"/refused/1001", 503}, {"/declared/1001", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request;
    request.url = plain.url(c.path);
    request.maxResponseBytes = 1000;
    try {
      client.perform(request);
      ADD_FAILURE() << "the body was taken";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), HttpErrorKind::bodyTooLarge);
      EXPECT_EQ(error.status(), c.status);
    }
  }
  // Other failures carry no status.
  EXPECT_EQ(HttpError(HttpErrorKind::timedOut).status(), 0);
}

TEST(HttpClient, BodyBeyondItsDeclaredLengthIsNotTaken) {
  RawServer raw([](int fd) {
    RawServer::readHead(fd);
    // The server declares 1000 bytes but sends 1001; the client must return exactly the declared
    // 1000 and not count the extra byte against the cap.
    RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1001, 'u'));
    ::shutdown(fd, SHUT_WR);
  });
  HttpRequest request;
  request.url = raw.url();
  request.maxResponseBytes = 1000;
  auto response = HttpClient().perform(request);
  EXPECT_EQ(response.body, std::string(1000, 'u'));
}

// The server declares its length and then sends nothing: only a refusal at the headers can
// end this before the timeout.
TEST(HttpClient, DeclaredLengthOverTheCapIsRefusedBeforeTheBody) {
  struct Case {
    std::string contentLength;
    std::uint64_t cap;
  };
  // Cases: a declared length one over an explicit cap; one over defaultMaxResponseBytes with cap
  // 0, which shows a zero cap means the default; and a length too large for 64 bits, which must
  // still count as too large rather than wrap.
  const Case cases[] = {
      {"1001", 1000},
      {std::to_string(defaultMaxResponseBytes + 1), 0},
      {"99999999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentLength);
    RawServer raw([&c](int fd) {
      RawServer::readHead(fd);
      RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + c.contentLength + "\r\n\r\n");
      RawServer::waitForClose(fd);
    });
    HttpRequest request;
    request.url = raw.url();
    request.maxResponseBytes = c.cap;
    // The generous timeout means that a quick bodyTooLarge can only come from refusing the
    // declared length at the headers.
    request.timeout = 20s;
    EXPECT_EQ(errorKindOf(HttpClient(), request), HttpErrorKind::bodyTooLarge);
  }
}

// Both servers give up after a few seconds, so that a client without a transfer timeout
// fails here with another error instead of hanging.
TEST(HttpClient, TimeoutCoversTheWholeTransfer) {
  struct Case {
    const char* name;
    RawServer::Script script;
  };
  // The silent server answers nothing for up to 5 s; the trickling one declares 100000 bytes and
  // sends one every 20 ms, at most 250, so bytes keep coming but the body never completes. Both
  // must fail at 300 ms.
  const Case cases[] = {
      {"silent",
       [](int fd) {
         RawServer::readHead(fd);
         pollfd closed{fd, POLLIN, 0};
         ::poll(&closed, 1, 5000);
         ::shutdown(fd, SHUT_WR);
       }},
      {"trickling",
       [](int fd) {
         RawServer::readHead(fd);
         if (!RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
         for (int i = 0; i < 250 && RawServer::send(fd, "t"); ++i)
           std::this_thread::sleep_for(20ms);
         ::shutdown(fd, SHUT_WR);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.script);
    HttpRequest request;
    request.url = raw.url();
    request.timeout = 300ms;
    EXPECT_EQ(errorKindOf(HttpClient(), request), HttpErrorKind::timedOut);
  }
}

// Without a limit on the whole, a transfer runs as long as bytes keep coming, and ends as timed
// out once none has come for the stall limit. The servers would finish the answer after a
// while, so that only the limit can make these fail.
TEST(HttpClient, AStallLimitEndsASilentTransferButNotASlowOne) {
  struct Case {
    const char* name;
    RawServer::Script script;
    bool stalls;
  };
  // The first two cases pause up to 6 s, well past the 1 s stall limit; the third sends 12 bytes
  // 250 ms apart, about 3 s in all, with every gap under the limit.
  const Case cases[] = {
      {"silent after a few bytes",
       [](int fd) {
         RawServer::readHead(fd);
         if (!RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")) return;
         pollfd closed{fd, POLLIN, 0};
         ::poll(&closed, 1, 6000);
         RawServer::send(fd, "defghij");
       },
       true},
      {"silent before the answer",
       [](int fd) {
         RawServer::readHead(fd);
         pollfd closed{fd, POLLIN, 0};
         ::poll(&closed, 1, 6000);
         RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
       },
       true},
      {"slow but steady, longer than the limit in all",
       [](int fd) {
         RawServer::readHead(fd);
         if (!RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n")) return;
         for (int i = 0; i < 12 && RawServer::send(fd, "s"); ++i)
           std::this_thread::sleep_for(250ms);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.script);
    HttpRequest request;
    request.url = raw.url();
    // A zero overall timeout is accepted here alongside a stall limit, whereas the refused-unsent
    // test rejects a zero timeout set on its own.
    request.timeout = 0ms;
    request.stallTimeout = 1s;
    if (c.stalls) {
      EXPECT_EQ(errorKindOf(HttpClient(), request), HttpErrorKind::timedOut);
    } else {
      EXPECT_EQ(HttpClient().perform(request).body, std::string(12, 's'));
    }
  }
}

// A cancel ends a transfer while nothing arrives; the server would finish the answer later.
TEST(HttpClient, ACancelEndsATransferWhileNothingArrives) {
  RawServer raw([](int fd) {
    RawServer::readHead(fd);
    if (!RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc")) return;
    pollfd closed{fd, POLLIN, 0};
    ::poll(&closed, 1, 6000);
    RawServer::send(fd, "def");
  });
  std::atomic<bool> cancelled{false};
  // Raises the flag after 300 ms, long before either the server's 6 s pause or the 20 s timeout,
  // so only the cancel can end the transfer quickly.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancelled = true;
  });
  HttpRequest request;
  request.url = raw.url();
  request.timeout = 20s;
  request.cancelled = [&] { return cancelled.load(); };
  EXPECT_THROW(HttpClient().perform(request), HttpError);
  canceller.join();
}

TEST_F(HttpClientTest, TrustsTheExtraAuthorityOnlyWhenGiven) {
  HttpRequest request;
  request.url = secure.url("/echo");

  // Without the authority, a missing file, or a folder in its place, the handshake fails as tls;
  // only the client built with caFile succeeds.
  EXPECT_EQ(errorKindOf(HttpClient(), request), HttpErrorKind::tls);
  EXPECT_EQ(errorKindOf(HttpClient(certsDir() / "missing.pem"), request), HttpErrorKind::tls);
  // A folder where the file should be is unreadable too, not a failure of its own.
  EXPECT_EQ(errorKindOf(HttpClient(certsDir()), request), HttpErrorKind::tls);
  EXPECT_EQ(client.perform(request).status, 201);

  using Table = std::map<std::string, std::string, std::less<>>;
  // The same trust can come from build settings: extraCA pointing at the file works, and an empty
  // value gives no extra trust.
  TableBuildSettings settings(Table{{std::string(setting::extraCA), caFile().string()}});
  EXPECT_EQ(HttpClient(settings).perform(request).status, 201);
  TableBuildSettings release(Table{{std::string(setting::extraCA), ""}});
  EXPECT_EQ(errorKindOf(HttpClient(release), request), HttpErrorKind::tls);
}

TEST(HttpClient, CertificateForAnotherHostIsRefused) {
  // The stand-in certificate names localhost and 127.0.0.1 only.
  LoopbackServer elsewhere(true, routes, "127.0.0.2");
  HttpRequest request;
  request.url = elsewhere.url("/echo");
  EXPECT_EQ(errorKindOf(HttpClient(caFile()), request), HttpErrorKind::tls);
  // A request count of zero shows the certificate was refused during the handshake, before any
  // request was sent.
  EXPECT_EQ(elsewhere.requests(), 0);
}

TEST(HttpClient, ClosedPortCannotConnect) {
  int port = 0;
  Fd bound = loopbackSocket(port);  // bound, never listening: connections are refused
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(errorKindOf(HttpClient(), request), HttpErrorKind::cannotConnect);
}

TEST_F(HttpClientTest, RequestsThatCouldChangeTheirOwnShapeAreRefusedUnsent) {
  const std::string echo = plain.url("/echo");
  // Extracts the port by cutting off the scheme and host prefix, then everything from the first
  // slash of the path.
  std::string port = echo.substr(std::string("http://127.0.0.1:").size());
  port = port.substr(0, port.find('/'));
  struct Case {
    const char* name;
    std::function<void(HttpRequest&)> change;
  };
  // Each case changes a single field of an otherwise valid GET to the echo route; every one must
  // be refused as invalidRequest, and the request count afterwards shows none reached the server.
  const Case cases[] = {
      {"ftp", [&](auto& r) { r.url = "ftp://127.0.0.1:" + port + "/echo"; }},
      {"file", [](auto& r) { r.url = "file:///etc/passwd"; }},
      {"no scheme", [&](auto& r) { r.url = "127.0.0.1:" + port + "/echo"; }},
      {"empty", [](auto& r) { r.url.clear(); }},
      {"space in url", [&](auto& r) { r.url = echo + " HTTP/1.0"; }},
      {"line break in url", [&](auto& r) { r.url = echo + "\r\nX-Injected: 1"; }},
      {"nul in url", [&](auto& r) { r.url = echo + std::string("\0x", 2); }},
      {"line break in value",
       [](auto& r) {
         r.headers = {{"X-Custom", "a\r\nX-Injected: 1"}};
       }},
      {"colon in name",
       [](auto& r) {
         r.headers = {{"X-Custom: a\r\nX", "b"}};
       }},
      {"space in name",
       [](auto& r) {
         r.headers = {{"X Custom", "b"}};
       }},
      {"empty name",
       [](auto& r) {
         r.headers = {{"", "b"}};
       }},
      {"body on GET", [](auto& r) { r.body = "x"; }},
      {"body on HEAD", [](auto& r) { r.method = HttpMethod::head, r.body = "x"; }},
      {"no timeout", [](auto& r) { r.timeout = 0ms; }},
      {"a negative stall limit", [](auto& r) { r.stallTimeout = -1ms; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = echo;
    c.change(request);
    EXPECT_EQ(errorKindOf(client, request), HttpErrorKind::invalidRequest);
  }
  EXPECT_EQ(plain.requests(), 0);
}

TEST_F(HttpClientTest, LoopbackIgnoresProxySettings) {
  int port = 0;
  // The proxy points at a bound socket that never listens, so any attempt to use it would fail to
  // connect; the no_proxy variables are unset so only the client itself can decide to bypass the
  // proxy for loopback.
  Fd deadProxy = loopbackSocket(port);
  std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  ScopedEnvironment environment({{"http_proxy", proxy.c_str()},
                                 {"https_proxy", proxy.c_str()},
                                 {"HTTPS_PROXY", proxy.c_str()},
                                 {"all_proxy", proxy.c_str()},
                                 {"ALL_PROXY", proxy.c_str()},
                                 {"no_proxy", nullptr},
                                 {"NO_PROXY", nullptr}});
  for (const auto& url : {plain.url("/echo"), secure.url("/echo")}) {
    HttpRequest request;
    request.url = url;
    EXPECT_EQ(client.perform(request).status, 201) << url;
  }
}

TEST_F(HttpClientTest, SinkDecidesWhetherTheTransferGoesOn) {
  HttpRequest request;
  request.url = plain.url("/chunked/5000");

  int calls = 0;
  try {
    // Returning false after the first chunk must stop the transfer with an error of kind other
    // after exactly one call.
    client.perform(request, [&calls](std::string_view) {
      ++calls;
      return false;
    });
    ADD_FAILURE() << "a stopped transfer must not look complete";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpErrorKind::other);
  }
  EXPECT_EQ(calls, 1);

  try {
    // An exception thrown by the sink must reach the caller unchanged, not wrapped in an
    // HttpError.
    client.perform(request,
                   [](std::string_view) -> bool { throw std::logic_error("disco lleno"); });
    ADD_FAILURE() << "the sink's exception was lost";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "disco lleno");
  }
}

TEST_F(HttpClientTest, ServesManyThreadsAtOnce) {
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  // Eight threads each make four requests, alternating plain and secure, with distinct bodies;
  // failures are swallowed so the final count of 32 shows that every one was answered correctly.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        HttpRequest request;
        request.method = HttpMethod::post;
        request.url = (i % 2 ? secure : plain).url("/echo");
        request.body = std::to_string(t * 100 + i);
        try {
          auto response = client.perform(request);
          if (response.status == 201 && response.body == request.body) ++answered;
        } catch (const HttpError&) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, 32);
}

TEST_F(HttpClientTest, SendAnswersOnTheMainExecutorAndOutlivesItsClient) {
  auto executor = std::make_shared<ManualExecutor>();
  ScopedMainExecutor installed(executor);
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = secure.url("/echo");
  request.body = "hola";

  Task<HttpResponse> pending;
  {
    // The client is destroyed before its task runs, so the task must not depend on the client
    // still existing.
    HttpClient shortLived(caFile());
    pending = shortLived.send(request);
  }
  // runTask drives the task on the installed main executor and returns its result or rethrows its
  // error.
  auto response = executor->runTask(std::move(pending));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "hola");

  int port = 0;
  Fd bound = loopbackSocket(port);
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  try {
    // A refused connection must surface as cannotConnect when the task is run, not as an answer.
    executor->runTask(client.send(request));
    ADD_FAILURE() << "a refused connection came back as an answer";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpErrorKind::cannotConnect);
  }
}

}  // namespace
}  // namespace quorvel::core
