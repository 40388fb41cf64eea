#include "services/updates/release_updater.h"

#include <exception>
#include <utility>
#include <variant>

#include "core/executor.h"
#include "core/task.h"
#include "core/worker.h"
#include "services/updates/release_feed.h"

namespace quorvel::services {

namespace {

struct NoUpdate {};
struct CheckFailed {
  int code;
};
using FeedOutcome = std::variant<ReleaseEntry, NoUpdate, CheckFailed>;

UpdateItem itemOf(const ReleaseEntry& entry) {
  return {std::to_string(entry.build), entry.version};
}

}  // namespace

struct ReleaseUpdater::Shared {
  ReleaseUpdaterOptions options;
  UpdaterDelegate* delegate;
  std::shared_ptr<UpdateUserDriver> driver;
  bool* busy;
  bool alive = true;
};

namespace {

FeedOutcome readFeed(const ReleaseUpdaterOptions& options) {
  core::HttpRequest request;
  request.url = options.feedUrl;
  request.timeout = options.feedTimeout;
  request.maxResponseBytes = maxReleaseFeedBytes;
  request.headers = {{"Accept", "application/json"}};
  core::HttpResponse response;
  try {
    response = options.http.perform(request);
  } catch (const core::HttpError&) {
    return CheckFailed{feedUnreachableCode};
  }
  if (response.status != 200) return CheckFailed{feedUnreachableCode};
  auto entry = parseReleaseFeed(response.body, options.feedUrl);
  if (!entry) return CheckFailed{feedInvalidCode};
  if (entry->build <= options.runningBuild) return NoUpdate{};
  return std::move(*entry);
}

// The archive's bytes when they are exactly the signed release; none otherwise.
std::optional<std::string> downloadVerified(const ReleaseUpdaterOptions& options,
                                            const ReleaseEntry& entry) {
  core::HttpRequest request;
  request.url = entry.archiveUrl;
  request.timeout = options.archiveTimeout;
  request.maxResponseBytes = entry.length;
  core::HttpResponse response;
  try {
    response = options.http.perform(request);
  } catch (const core::HttpError&) {
    return std::nullopt;
  }
  if (response.status != 200) return std::nullopt;
  if (!verifyReleaseArchive(response.body, entry, options.publicKey)) return std::nullopt;
  return std::move(response.body);
}

core::Task<void> informationCheck(std::shared_ptr<ReleaseUpdater::Shared> shared) {
  FeedOutcome outcome = CheckFailed{feedUnreachableCode};
  try {
    auto read = [options = shared->options] { return readFeed(options); };
    outcome = co_await core::onWorker(std::move(read));
  } catch (...) {
    outcome = CheckFailed{feedUnreachableCode};
  }
  if (!shared->alive) co_return;
  *shared->busy = false;
  if (const auto* entry = std::get_if<ReleaseEntry>(&outcome)) {
    shared->delegate->handleFoundUpdate(itemOf(*entry));
  } else if (std::holds_alternative<NoUpdate>(outcome)) {
    shared->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  } else {
    shared->delegate->handleAbortedCheck(
        {std::string(updaterErrorDomain), std::get<CheckFailed>(outcome).code});
  }
}

core::Task<void> installCycle(std::shared_ptr<ReleaseUpdater::Shared> shared) {
  const auto finish = [&shared](std::optional<std::string_view> failure) {
    *shared->busy = false;
    shared->delegate->handleFinishedCycle();
    if (failure && shared->driver) shared->driver->showInstallFailed(*failure);
  };
  if (!shared->alive) co_return;
  const auto& installation = shared->options.installation;
  if (!installation || !installation->writable()) {
    finish(install_text::notWritable);
    co_return;
  }

  FeedOutcome outcome = CheckFailed{feedUnreachableCode};
  try {
    auto read = [options = shared->options] { return readFeed(options); };
    outcome = co_await core::onWorker(std::move(read));
  } catch (...) {
  }
  if (!shared->alive) co_return;
  if (std::holds_alternative<NoUpdate>(outcome)) {
    shared->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
    finish(std::nullopt);
    if (shared->driver) shared->driver->showUpToDate();
    co_return;
  }
  if (const auto* failed = std::get_if<CheckFailed>(&outcome)) {
    shared->delegate->handleAbortedCheck({std::string(updaterErrorDomain), failed->code});
    finish(install_text::downloadFailed);
    co_return;
  }
  const ReleaseEntry entry = std::get<ReleaseEntry>(outcome);
  shared->delegate->handleFoundUpdate(itemOf(entry));
  if (shared->driver) shared->driver->showDownloading(itemOf(entry));

  std::optional<std::string> archive;
  try {
    auto download = [options = shared->options, entry] { return downloadVerified(options, entry); };
    archive = co_await core::onWorker(std::move(download));
  } catch (...) {
  }
  if (!shared->alive) co_return;
  if (!archive) {
    finish(install_text::notVerified);
    co_return;
  }

  std::optional<std::filesystem::path> executable;
  try {
    auto place = [target = *installation, bytes = std::move(*archive), entry] {
      return target.install(bytes, entry);
    };
    executable = co_await core::onWorker(std::move(place));
  } catch (...) {
  }
  if (!shared->alive) co_return;
  if (!executable) {
    finish(install_text::installFailed);
    co_return;
  }
  finish(std::nullopt);
  if (shared->driver) shared->driver->relaunch(*executable);
}

}  // namespace

ReleaseUpdater::ReleaseUpdater(ReleaseUpdaterOptions options, UpdaterDelegate& delegate,
                               std::shared_ptr<UpdateUserDriver> driver)
    : shared_(std::make_shared<Shared>(
          Shared{std::move(options), &delegate, std::move(driver), &busy_, true})) {}

ReleaseUpdater::~ReleaseUpdater() {
  shared_->alive = false;
}

void ReleaseUpdater::checkForUpdateInformation() {
  if (busy_) {
    shared_->delegate->handleAbortedCheck({std::string(updaterErrorDomain), checkInProgressCode});
    return;
  }
  busy_ = true;
  core::spawn(informationCheck(shared_));
}

void ReleaseUpdater::checkForUpdates() {
  if (busy_) return;
  busy_ = true;
  core::spawn(installCycle(shared_));
}

}  // namespace quorvel::services
