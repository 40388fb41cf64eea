#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::standin {

struct ServerOptions {
  int port = 0;  // 0 picks a free port
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
  std::filesystem::path dataDir;  // created when missing; holds the database, keys and objects
  std::string publicKey = "standin-public-key";  // the "apikey" every backend request carries
  std::int64_t accessTokenLifetime = 3600;       // seconds
  std::function<std::int64_t()> clock;           // Unix seconds; the system clock when empty
};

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::standin
