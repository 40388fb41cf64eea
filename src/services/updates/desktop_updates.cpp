/*
 * Builds the self-update driver. Two free helpers check the signer key and derive the expected
 * feed address, and configure creates the controller only when the key decodes, the configured
 * feed equals that address and the factory returns a controller. A check runs on the next turn of
 * the main thread, then again on each timer tick. check forwards to the controller unless a check
 * is pending, and the delegate callbacks clear `checking` and publish what was found. manual_
 * decides whether an aborted check writes the status line, and dismissed_ keeps background checks
 * quiet about a build the user put off. provideShared must run before the first call to shared().
 */
#include "services/updates/desktop_updates.h"

#include <sodium.h>

#include <stdexcept>
#include <utility>

#include "core/executor.h"
#include "core/task.h"
#include "core/url.h"

namespace quorvel::services {

namespace {

// A function-local static is set up on first call, so provideShared can fill it regardless of
// static initialisation order.
std::function<std::unique_ptr<DesktopUpdates>()>& sharedMaker() {
  static std::function<std::unique_ptr<DesktopUpdates>()> make;
  return make;
}

core::Task<void> startupCheck(std::weak_ptr<bool> alive, DesktopUpdates* updates) {
  // Lets the work already queued on the main thread run first.
  co_await core::sleepFor(std::chrono::nanoseconds(0));
  // The token expires when the driver's alive_ pointer is destroyed with it, so a driver gone
  // during the await is never touched.
  if (alive.expired()) co_return;
  updates->check(false);
}

}  // namespace

std::optional<std::string> decodeSignerKey(std::string_view text) {
  // sodium_init returns a negative value only on failure, and calling it again is harmless.
  if (sodium_init() < 0) return std::nullopt;
  // Base64 never decodes to more bytes than it has characters, so this buffer is large enough: 44
  // characters decode to 32 bytes.
  std::string key(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Trailing text that was not parsed, or any length other than 32 bytes, rejects the key; a
  // base64 64-byte secret key is refused this way.
  if (end != text.data() + text.size() || length != crypto_sign_PUBLICKEYBYTES) {
    return std::nullopt;
  }
  key.resize(length);
  return key;
}

std::optional<std::string> expectedFeedAddress(const core::BuildSettings& settings) {
  const auto origin = settings.value(core::setting::workspaceOrigin);
  if (!origin) return std::nullopt;
  const auto url = core::Url::parse(*origin);
  if (!url || url->scheme() != "https" || !url->host() || url->host()->empty()) {
    return std::nullopt;
  }
  return "https://" + *url->host() + (url->port() ? ":" + std::to_string(*url->port()) : "") +
         std::string(releaseFeedPath);
}

DesktopUpdates::DesktopUpdates(const core::BuildSettings& settings,
                               UpdaterControllerFactory makeController)
    : settings_(settings), makeController_(std::move(makeController)) {}

DesktopUpdates::~DesktopUpdates() {
  *alive_ = false;
}

DesktopUpdates& DesktopUpdates::shared() {
  // If the factory throws, the static stays uninitialised and the next call tries again.
  static const std::unique_ptr<DesktopUpdates> instance = [] {
    if (!sharedMaker()) throw std::logic_error("no shared update driver was provided");
    return sharedMaker()();
  }();
  return *instance;
}

void DesktopUpdates::provideShared(std::function<std::unique_ptr<DesktopUpdates>()> make) {
  sharedMaker() = std::move(make);
}

void DesktopUpdates::configure() {
  // Returns at once when a controller exists, so repeated calls (check, the settings sheet on map)
  // never start a second updater or timer.
  if (controller_) return;
  const auto key = settings_.value(core::setting::releaseSignerKey);
  // Any failed condition leaves controller_ empty, so a manual check reports notConfigured and the
  // next call tries again.
  if (!key || !decodeSignerKey(*key)) return;
  const auto feed = settings_.value(core::setting::releaseFeedURL);
  const auto expected = expectedFeedAddress(settings_);
  // The comparison is exact text, so a feed that differs only by a trailing slash is refused.
  if (!feed || !expected || *feed != *expected) return;
  if (!makeController_) return;
  auto controller = makeController_(*this);
  if (!controller) return;
  controller_ = std::move(controller);
  controller_->startUpdater();
  controller_->setAutomaticallyChecksForUpdates(false);
  controller_->setSendsSystemProfile(false);

  // Spawned after controller_ is set, so the startup check finds it configured.
  core::spawn(startupCheck(alive_, this));
  // The timer holds only a weak token: it never keeps the driver alive.
  timer_.emplace(updateCheckInterval, [alive = std::weak_ptr<bool>(alive_), this] {
    if (!alive.expired()) check(false);
  });
}

void DesktopUpdates::check(bool manual) {
  configure();
  if (!controller_) {
    if (manual) status = std::string(update_text::notConfigured);
    return;
  }
  if (!controller_->canCheckForUpdates()) return;
  // A pending check swallows a new one: a manual press during a background check keeps manual_
  // false and gets no status message.
  if (checking.get()) return;
  manual_ = manual;
  checking = true;
  if (manual_) status = std::string(update_text::checking);
  controller_->checkForUpdateInformation();
}

void DesktopUpdates::handleFoundUpdate(const UpdateItem& item) {
  checking = false;
  // Unlike an aborted check, a found update writes the status line on background checks too.
  status = std::string(update_text::found);
  // Recorded before the dismissal test, so dismissUpdate can store this build even when the banner
  // stays hidden.
  availableBuild_ = item.version;
  // A manual check shows a dismissed build again; a background check leaves `available` as it is.
  if (!manual_ && dismissed_ && *dismissed_ == item.version) return;
  available = item.displayVersion;
}

void DesktopUpdates::handleAbortedCheck(const UpdateCheckError& error) {
  checking = false;
  std::string message;
  // Only the updater's no-update error clears the offer; other failures keep any version already
  // announced.
  if (error.domain == updaterErrorDomain && error.code == noUpdateFoundCode) {
    available = std::nullopt;
    message = std::string(update_text::upToDate);
  } else {
    message = std::string(update_text::failed);
  }
  if (manual_) status = std::move(message);
}

void DesktopUpdates::handleFinishedCycle() {
  checking = false;
}

void DesktopUpdates::dismissUpdate() {
  // Stores the internal version, which handleFoundUpdate compares with item.version, not the
  // displayed one.
  dismissed_ = availableBuild_;
  available = std::nullopt;
}

void DesktopUpdates::installUpdate() {
  // There is nothing to install until a version has been announced.
  if (!available.get()) return;
  if (!controller_) return;
  // Never silently nothing: an install already running comes forward instead.
  if (!controller_->canCheckForUpdates()) {
    controller_->showRunningInstall();
    return;
  }
  // Uses the controller's user-driven check, not the silent checkForUpdateInformation that check()
  // uses.
  controller_->checkForUpdates();
}

}  // namespace quorvel::services
