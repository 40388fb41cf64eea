#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace quorvel::testing {

// A one-page HTTPS server on a free loopback port, run on its own thread. Counts the
// requests that got past the TLS handshake.
class HttpsPageServer {
 public:
  // On `port` when one is given (it must be free), otherwise on a free one.
  HttpsPageServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                  std::string html, int port = 0);
  ~HttpsPageServer();
  HttpsPageServer(const HttpsPageServer&) = delete;
  HttpsPageServer& operator=(const HttpsPageServer&) = delete;

  int port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::string html_;
  std::atomic<int> requests_{0};
  int port_ = -1;
  std::thread thread_;
};

}  // namespace quorvel::testing
