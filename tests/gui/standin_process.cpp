#include "standin_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing {

namespace {

// Reads the port from the line the server prints once it listens.
int readPort(int fd) {
  const std::string prefix = "listening on https://localhost:";
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<size_t>(n));
    auto at = output.find(prefix);
    auto end = at == std::string::npos ? at : output.find('\n', at);
    if (end != std::string::npos) return std::stoi(output.substr(at + prefix.size()));
  }
  throw std::runtime_error("stand-in server did not start: " + output);
}

}  // namespace

StandinProcess::StandinProcess(const std::filesystem::path& executable,
                               const std::filesystem::path& certificate,
                               const std::filesystem::path& key) {
  std::vector<std::string> args{executable.string(),
                                "--port",
                                "0",
                                "--cert",
                                certificate.string(),
                                "--key",
                                key.string(),
                                "--data",
                                (data_.path() / "standin").string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid_, nullptr, &output_, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start the stand-in server: " + message);
  }
  try {
    port_ = readPort(output_);
  } catch (...) {
    close(output_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    throw;
  }
}

StandinProcess::~StandinProcess() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  g_spawn_close_pid(pid_);
  close(output_);
}

}  // namespace quorvel::testing
