// quorvel-standin: the local stand-in server. Runs until SIGINT or SIGTERM.
#include "standin/server.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "Usage: quorvel-standin --port N --cert FILE --key FILE --data DIR\n"
    "\n"
    "Serves the local stand-in of the backend (auth, REST tables, object storage) and of the\n"
    "workspace host (web pages, HTTP API) over HTTPS on 127.0.0.1.\n"
    "\n"
    "  --port N      TCP port (0 picks a free one)\n"
    "  --cert FILE   server certificate (PEM)\n"
    "  --key FILE    server private key (PEM)\n"
    "  --data DIR    data folder; created and seeded with demo data on first start\n"
    "  --help        show this text\n";

}  // namespace

int main(int argc, char** argv) {
  quorvel::standin::ServerOptions options;
  options.port = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << "quorvel-standin: " << arg << " needs a value\n" << kUsage;
      return 2;
    }
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        std::cerr << "quorvel-standin: invalid port " << value << "\n";
        return 2;
      }
      options.port = static_cast<int>(port);
    } else if (arg == "--cert") {
      options.certFile = value;
    } else if (arg == "--key") {
      options.keyFile = value;
    } else if (arg == "--data") {
      options.dataDir = value;
    } else {
      std::cerr << "quorvel-standin: unknown option " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (options.port < 0 || options.certFile.empty() || options.keyFile.empty() ||
      options.dataDir.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  // Block the stop signals before any thread starts, so that only sigwait() sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  quorvel::standin::Server server(options);
  try {
    server.start();
  } catch (const std::exception& e) {
    std::cerr << "quorvel-standin: " << e.what() << "\n";
    return 1;
  }
  std::cout << "quorvel-standin: listening on https://localhost:" << server.port() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
