// Checks for a release and asks to install it while another process holds the installation's
// versions folder, then quits while the install waits to try again, as the application does
// when its window closes. Used by the updater's tests.
//
//   release_busy_child <installation root> <feed address> <CA file> <signer key in hex>
//
// Exits 0 once the check has answered, the install has tried and been put away, and everything
// ended; 3 when the check did not answer, 4 when the install never came to wait, 5 when the
// feed could not be reached. Quitting
// itself must not wait for the lock: the process ends while it is still held.
#include <filesystem>
#include <memory>
#include <string>

#include "core/executor.h"
#include "core/http_client.h"
#include "services/updates/release_updater.h"

namespace {

namespace services = quorvel::services;

class Delegate final : public services::UpdaterDelegate {
 public:
  void handleFoundUpdate(const services::UpdateItem&) override { ++answers; }
  void handleAbortedCheck(const services::UpdateCheckError&) override { ++answers; }
  void handleFinishedCycle() override {}
  int answers = 0;
};

class Driver final : public services::UpdateUserDriver {
 public:
  void showDownloading(const services::UpdateItem&, std::function<void()>) override {
    ++downloading;
  }
  void bringForward() override {}
  void showUpToDate() override {}
  void showInstallFailed(std::string_view) override {}
  void relaunch(const std::filesystem::path&) override {}
  int downloading = 0;
};

std::string fromHex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  namespace core = quorvel::core;
  // The TLS library is set up before any worker thread starts, so that at exit it is let go
  // after them: the sanitizer build's leak check then sees their per-thread state freed.
  try {
    core::HttpRequest request;
    request.url = argv[2];
    core::HttpClient(std::filesystem::path(argv[3])).perform(request);
  } catch (const core::HttpError&) {
    return 5;
  }
  auto executor = std::make_shared<core::ManualExecutor>();
  const core::ScopedMainExecutor scope(executor);
  Delegate delegate;
  auto driver = std::make_shared<Driver>();
  services::ReleaseUpdaterOptions options{argv[2], fromHex(argv[4]), 1,
                                          core::HttpClient(std::filesystem::path(argv[3])),
                                          services::ReleaseInstallation(argv[1])};
  const auto wait = options.lockWait;
  auto updater = std::make_unique<services::ReleaseUpdater>(std::move(options), delegate, driver);
  updater->startUpdater();
  updater->checkForUpdateInformation();
  if (!executor->runUntil([&] { return delegate.answers > 0; })) return 3;
  executor->runUntilIdle();
  updater->checkForUpdates();
  // The install tried once and waits on the main loop for its next try.
  const bool waiting = executor->runUntil(
      [&] { return driver->downloading > 0 && executor->pendingCount() > executor->readyCount(); });
  if (!waiting) return 4;
  updater.reset();
  executor->advance(wait);
  executor->runUntilIdle();
  return 0;
}
