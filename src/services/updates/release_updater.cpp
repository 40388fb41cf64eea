#include "services/updates/release_updater.h"

#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include "core/executor.h"
#include "core/task.h"
#include "core/timer.h"
#include "core/worker.h"
#include "services/updates/release_feed.h"

namespace quorvel::services {

namespace {

struct NoUpdate {};
struct CheckFailed {
  int code;
  // The feed was reached but could not be read (another answer than 200, or not an entry).
  bool unreadable = false;
};
using FeedOutcome = std::variant<ReleaseEntry, NoUpdate, CheckFailed>;

// How a download and install ended; the text is the one the user is shown when it failed.
struct InstallOutcome {
  std::optional<std::filesystem::path> executable;
  std::string_view failure;
  bool cancelled = false;
  // Another process held the versions folder: nothing was done.
  bool busy = false;
};

UpdateItem itemOf(const ReleaseEntry& entry) {
  return {std::to_string(entry.build), entry.version};
}

}  // namespace

struct ReleaseUpdater::Shared {
  ReleaseUpdaterOptions options;
  UpdaterDelegate* delegate;
  std::shared_ptr<UpdateUserDriver> driver;
  bool alive = true;
  bool busy = false;
  bool installing = false;
  // The user asked to install while a check or a cancelled install was still ending.
  bool installWanted = false;
  // The running install's cancel, set on the main thread and read by its worker.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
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
  } catch (const core::HttpError& error) {
    // A feed that answered with more than any entry holds was reached: it cannot be read.
    if (error.kind() == core::HttpErrorKind::bodyTooLarge) {
      return CheckFailed{error.status() == 200 ? feedInvalidCode : feedUnreachableCode, true};
    }
    return CheckFailed{feedUnreachableCode};
  }
  if (response.status != 200) return CheckFailed{feedUnreachableCode, true};
  auto entry = parseReleaseFeed(response.body, options.feedUrl);
  if (!entry) return CheckFailed{feedInvalidCode, true};
  // Before the build is compared: the build is only known once the statement verifies.
  if (!verifyReleaseStatement(*entry, options.publicKey)) {
    return CheckFailed{releaseNotVerifiedCode};
  }
  if (entry->build <= options.runningBuild) return NoUpdate{};
  return std::move(*entry);
}

// Leftovers of an install that died are removed at the next check or install.
void removeStaleStaging(const ReleaseUpdaterOptions& options) {
  const auto& installation = options.installation;
  if (!installation || !installation->writable()) return;
  try {
    installation->removeStaleStaging();
  } catch (...) {
  }
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct StagingWriteFailed {};

enum class Download { matches, failed, mismatch };

// Streams the archive into `file` while hashing it: it matches when it has exactly the signed
// length and hash. `stop` ends the transfer as failed.
Download downloadArchive(const ReleaseUpdaterOptions& options, const ReleaseEntry& entry,
                         const std::filesystem::path& file, const std::function<bool()>& stop) {
  if (sodium_init() < 0) throw StagingWriteFailed{};
  std::unique_ptr<std::FILE, FileClose> out(std::fopen(file.c_str(), "wbxe"));
  if (!out) throw StagingWriteFailed{};
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::uint64_t received = 0;
  core::HttpRequest request;
  request.url = entry.archiveUrl;
  // No limit on the whole: a release of 1 GiB on a slow line is still a good one.
  request.timeout = std::chrono::milliseconds(0);
  request.stallTimeout = options.archiveStallTimeout;
  request.cancelled = stop;
  // A byte past the signed length ends the transfer.
  request.maxResponseBytes = entry.length;
  const core::HttpBodySink sink = [&](std::string_view chunk) {
    if (stop()) return false;
    received += chunk.size();
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()),
                              chunk.size());
    if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
      throw StagingWriteFailed{};
    }
    return true;
  };
  core::HttpResponse response;
  try {
    response = options.http.perform(request, sink);
  } catch (const core::HttpError& error) {
    return error.kind() == core::HttpErrorKind::bodyTooLarge && error.status() == 200
               ? Download::mismatch
               : Download::failed;
  }
  if (response.status != 200) return Download::failed;
  if (std::fclose(out.release()) != 0) throw StagingWriteFailed{};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  if (received != entry.length || entry.sha256.size() != sizeof digest ||
      sodium_memcmp(digest, entry.sha256.data(), sizeof digest) != 0) {
    return Download::mismatch;
  }
  return Download::matches;
}

// Downloads the verified release into a staging folder and installs it from there. A cancelled
// install leaves nothing: the staging folder goes before this returns.
InstallOutcome downloadAndInstall(const ReleaseUpdaterOptions& options, const ReleaseEntry& entry,
                                  const std::shared_ptr<std::atomic<bool>>& cancelled) {
  const ReleaseInstallation& installation = *options.installation;
  const std::function<bool()> stop = [cancelled] { return cancelled->load(); };
  InstallOutcome outcome{std::nullopt, install_text::installFailed};
  try {
    const StagingFolder staging = installation.beginStaging();
    switch (downloadArchive(options, entry, staging.archiveFile(), stop)) {
      case Download::failed:
        outcome.failure = install_text::downloadFailed;
        break;
      case Download::mismatch:
        outcome.failure = install_text::notVerified;
        break;
      case Download::matches:
        outcome = {installation.install(staging, entry, stop), {}};
        break;
    }
  } catch (const InstallationBusy&) {
    outcome.busy = true;
    outcome.failure = install_text::installationBusy;
  } catch (const std::exception&) {
  } catch (const StagingWriteFailed&) {
  }
  if (!outcome.executable && stop()) outcome = {std::nullopt, {}, true, false};
  return outcome;
}

core::Task<void> installCycle(std::shared_ptr<ReleaseUpdater::Shared> shared);

void startInstall(const std::shared_ptr<ReleaseUpdater::Shared>& shared) {
  shared->busy = true;
  shared->installing = true;
  shared->installWanted = false;
  shared->cancelled = std::make_shared<std::atomic<bool>>(false);
  core::spawn(installCycle(shared));
}

// The check or install is over: one the user asked for meanwhile starts now.
void endBusy(const std::shared_ptr<ReleaseUpdater::Shared>& shared) {
  shared->busy = false;
  shared->installing = false;
  if (shared->installWanted && shared->alive) startInstall(shared);
}

core::Task<void> informationCheck(std::shared_ptr<ReleaseUpdater::Shared> shared) {
  FeedOutcome outcome = CheckFailed{feedUnreachableCode};
  try {
    auto read = [options = shared->options] {
      removeStaleStaging(options);
      return readFeed(options);
    };
    outcome = co_await core::onWorker(std::move(read));
  } catch (...) {
    outcome = CheckFailed{feedUnreachableCode};
  }
  if (!shared->alive) co_return;
  shared->busy = false;
  if (const auto* entry = std::get_if<ReleaseEntry>(&outcome)) {
    shared->delegate->handleFoundUpdate(itemOf(*entry));
  } else if (std::holds_alternative<NoUpdate>(outcome)) {
    shared->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  } else {
    shared->delegate->handleAbortedCheck(
        {std::string(updaterErrorDomain), std::get<CheckFailed>(outcome).code});
  }
  if (shared->alive) endBusy(shared);
}

core::Task<void> installCycle(std::shared_ptr<ReleaseUpdater::Shared> shared) {
  const auto finish = [&shared](std::optional<std::string_view> failure) {
    shared->busy = false;
    shared->installing = false;
    shared->delegate->handleFinishedCycle();
    if (failure && shared->driver) shared->driver->showInstallFailed(*failure);
    if (shared->alive) endBusy(shared);
  };
  if (!shared->alive) co_return;
  const auto& installation = shared->options.installation;
  if (!installation || !installation->writable()) {
    finish(install_text::notWritable);
    co_return;
  }

  FeedOutcome outcome = CheckFailed{feedUnreachableCode};
  try {
    auto read = [options = shared->options] {
      removeStaleStaging(options);
      return readFeed(options);
    };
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
    // Nothing is downloaded for a release whose statement is not the signer's; a feed that
    // answered but cannot be read is no matter of the connection.
    finish(failed->code == releaseNotVerifiedCode ? install_text::notVerified
           : failed->unreadable                   ? install_text::feedUnreadable
                                                  : install_text::downloadFailed);
    co_return;
  }
  const ReleaseEntry entry = std::get<ReleaseEntry>(outcome);
  shared->delegate->handleFoundUpdate(itemOf(entry));
  const auto cancelled = shared->cancelled;
  if (shared->driver) {
    shared->driver->showDownloading(itemOf(entry), [cancelled] { cancelled->store(true); });
  }

  // While another process holds the versions folder, the next try waits on the main loop: a
  // worker waiting there would hold up quitting.
  const auto& options = shared->options;
  const auto tries =
      1 +
      (options.lockRetryInterval.count() > 0 ? options.lockWait / options.lockRetryInterval : 0);
  InstallOutcome installed{std::nullopt, install_text::installFailed};
  for (std::int64_t tried = 1;; ++tried) {
    installed = {std::nullopt, install_text::installFailed};
    try {
      auto place = [options = shared->options, entry, cancelled] {
        return downloadAndInstall(options, entry, cancelled);
      };
      installed = co_await core::onWorker(std::move(place));
    } catch (...) {
    }
    if (!shared->alive) co_return;
    if (!installed.busy || tried >= tries) break;
    co_await core::sleepFor(options.lockRetryInterval);
    if (!shared->alive) co_return;
    if (cancelled->load()) {
      installed.cancelled = true;
      break;
    }
  }
  if (installed.cancelled) {
    finish(std::nullopt);
    co_return;
  }
  if (!installed.executable) {
    finish(installed.failure);
    co_return;
  }
  finish(std::nullopt);
  if (shared->driver) shared->driver->relaunch(*installed.executable);
}

}  // namespace

ReleaseUpdater::ReleaseUpdater(ReleaseUpdaterOptions options, UpdaterDelegate& delegate,
                               std::shared_ptr<UpdateUserDriver> driver)
    : shared_(std::make_shared<Shared>(Shared{std::move(options), &delegate, std::move(driver)})) {}

ReleaseUpdater::~ReleaseUpdater() {
  shared_->alive = false;
  // An install still at work stops and removes what it wrote.
  shared_->cancelled->store(true);
}

bool ReleaseUpdater::canCheckForUpdates() const {
  return started_ && !shared_->busy;
}

bool ReleaseUpdater::busy() const {
  return shared_->busy;
}

void ReleaseUpdater::checkForUpdateInformation() {
  if (shared_->busy) {
    shared_->delegate->handleAbortedCheck({std::string(updaterErrorDomain), checkInProgressCode});
    return;
  }
  shared_->busy = true;
  core::spawn(informationCheck(shared_));
}

void ReleaseUpdater::checkForUpdates() {
  if (!shared_->busy) {
    startInstall(shared_);
    return;
  }
  if (shared_->installing && !shared_->cancelled->load()) {
    if (shared_->driver) shared_->driver->bringForward();
    return;
  }
  shared_->installWanted = true;
}

}  // namespace quorvel::services
