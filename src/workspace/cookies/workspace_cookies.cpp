// The web sign-in across launches: the view keeps its cookies in memory only, so the sign-in
// cookies are saved in the keyring whenever they change and put back before the first load.

#include <algorithm>
#include <exception>
#include <regex>
#include <string>
#include <utility>

#include "core/async/callback_awaiter.h"
#include "core/date_time.h"
#include "core/text.h"
#include "core/worker.h"
#include "workspace/cookies/cookie_snapshot.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

namespace {

constexpr std::size_t restoredCookieLimit = 16;
constexpr std::size_t nameLengthLimit = 180;
constexpr std::size_t valueLengthLimit = 12000;

// Bytes that would end or split a cookie header line.
bool breaksCookieHeader(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ';';
  });
}

}  // namespace

std::string FullWorkspaceModel::cookieStorageKey() const {
  return "quorvel.workspace.cookies.v1." + workspaceURL.host().value_or("") + ":" +
         std::to_string(workspaceURL.port().value_or(443));
}

bool FullWorkspaceModel::shouldPersistCookie(const WebCookie& cookie) const {
  static const std::regex signInName("^sb-[a-zA-Z0-9_-]+-auth-token(?:\\.[0-9]+)?$");
  std::string_view domain = cookie.domain;
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const auto& host = workspaceURL.host();
  if (!host) return false;
  if (domain != *host) return false;
  if (cookie.path != "/") return false;
  return std::regex_search(cookie.name, signInName);
}

namespace {

core::Task<std::optional<store::SessionBytes>> readSavedSignIn(
    std::shared_ptr<store::SessionStorage> storage, std::string key) {
  auto read = [storage, key] { return storage->retrieve(key); };
  auto bytes = co_await core::onWorker(std::move(read));
  co_return bytes;
}

}  // namespace

core::Task<void> FullWorkspaceModel::restoreSavedSignIn() {
  if (restored) co_return;
  restored = true;
  restoringCookies = true;

  const std::string key = cookieStorageKey();
  const auto storage = sessionStorage;
  bool failed = false;
  std::vector<SavedWebCookie> saved;
  {
    auto waiting = storageLane_.turn();
    auto turn = co_await waiting;
    if (snapshotRemovalOwed_) {
      // A forget could not remove the saved sign-in: it goes first, and nothing of it comes
      // back, whether or not the removal works now.
      try {
        co_await retireSnapshot();
      } catch (const std::exception&) {
        scheduleSnapshotRemoval();
      }
    } else {
      try {
        std::optional<store::SessionBytes> bytes;
        if (savedSignIn_) {
          bytes = co_await *savedSignIn_;
        } else {
          auto read = [storage, key] { return storage->retrieve(key); };
          bytes = co_await core::onWorker(std::move(read));
        }
        if (bytes) saved = decodeCookieSnapshot(*bytes);
      } catch (const std::exception&) {
        failed = true;
      }
    }
  }

  if (failed) {
    locked = true;
    message = std::string(workspace_text::restoreFailed);
  } else {
    const auto store = web.get()->cookieStore();
    const double now = core::secondsSinceReferenceDate(
        std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now()));
    const auto& host = workspaceURL.host();
    const std::size_t considered = std::min(saved.size(), restoredCookieLimit);
    for (std::size_t i = 0; i < considered; ++i) {
      const SavedWebCookie& entry = saved[i];
      if (core::characterCount(entry.name) >= nameLengthLimit ||
          core::characterCount(entry.value) >= valueLengthLimit) {
        continue;
      }
      if (entry.expires && !(*entry.expires > now)) continue;

      // The cookie the engine would be handed; entries it could not take are skipped.
      if (!host || entry.name.empty() || breaksCookieHeader(entry.name) ||
          breaksCookieHeader(entry.value)) {
        continue;
      }
      WebCookie cookie;
      cookie.name = entry.name;
      cookie.value = entry.value;
      cookie.domain = *host;
      cookie.path = "/";
      cookie.secure = workspaceURL.scheme() == "https";
      cookie.httpOnly = entry.httpOnly;
      if (entry.expires) {
        cookie.expires = core::timestampFromReferenceSeconds(*entry.expires);
        if (!cookie.expires) continue;
      }
      if (!shouldPersistCookie(cookie)) continue;

      auto adding = core::completionOf<bool>(false, [store, cookie](core::OnceCallback<bool> done) {
        store->addCookie(cookie, done);
      });
      if (!co_await adding) continue;
      hadWebSession = true;
      locked = true;
    }
    signInRestored_ = true;
  }

  restoringCookies = false;
  // A notice or widget link that came before anyone was known to be signed in was meant for an
  // account that is not there.
  if (!hadWebSession) dropLinksNamingAFirm(false);
  if (locked) {
    // The workspace opens after an unlock.
    loading = false;
    opening = false;
    co_return;
  }
  startFirstLoad();
}

void FullWorkspaceModel::prefetchSavedSignIn() {
  // A saved sign-in whose removal is owed is never read.
  if (restored || savedSignIn_ || snapshotRemovalOwed_) return;
  // Nothing writes the snapshot before the restore has run (saveCookieSnapshot waits for it),
  // so reading it outside the storage lane finds what the restore would.
  savedSignIn_.emplace(readSavedSignIn(sessionStorage, cookieStorageKey()));
}

void FullWorkspaceModel::startFirstLoad() {
  if (loaded) return;
  loaded = true;
  loading = true;
  web.get()->load(LoadRequest{workspaceURL.toString(), CachePolicy::reloadIgnoringCache,
                              std::chrono::seconds{60}});
}

core::Task<void> FullWorkspaceModel::saveCookieSnapshot() {
  if (restoringCookies) co_return;
  // Until the launch restore has put the saved cookies back (or the page has been loaded after
  // a restore that could not read them), the view's jar says nothing about the sign-in: a save
  // now would erase it.
  if (!restored || !(signInRestored_ || loaded)) co_return;

  const int epoch = cookieEpoch;
  const auto store = web.get()->cookieStore();
  auto listing = core::completionOf<std::optional<std::vector<WebCookie>>>(
      std::nullopt, [store](core::OnceCallback<std::optional<std::vector<WebCookie>>> done) {
        store->allCookies(std::move(done));
      });
  const auto all = co_await listing;

  std::vector<SavedWebCookie> kept;
  if (all) {
    for (const auto& cookie : *all) {
      if (!shouldPersistCookie(cookie)) continue;
      std::optional<double> expires;
      if (cookie.expires) expires = core::secondsSinceReferenceDate(*cookie.expires);
      kept.push_back(SavedWebCookie{cookie.name, cookie.value, expires, cookie.httpOnly});
    }
  }
  if (restoringCookies || cookieEpoch != epoch) co_return;
  // A jar that could not be listed tells nothing: what is saved stays.
  if (!all) co_return;

  // One keyring write at a time, in the order the saves got here, and none once the sign-in
  // it was read under has ended.
  auto waiting = storageLane_.turn();
  auto turn = co_await waiting;
  if (restoringCookies || cookieEpoch != epoch) co_return;

  const std::string key = cookieStorageKey();
  const auto storage = sessionStorage;
  // Once this works, an owed removal is settled: the old item is removed, or replaced by the
  // sign-in saved now.
  const auto owed = snapshotRemovalOwed_ ? sessionState_ : nullptr;
  bool failed = false;
  try {
    if (kept.empty()) {
      auto retire = [storage, key, owed] {
        storage->remove(key);
        if (owed) owed->remove(webSignInRemovalKey);
      };
      co_await core::onWorker(std::move(retire));
    } else {
      auto write = [storage, key, bytes = encodeCookieSnapshot(kept), owed] {
        storage->store(key, bytes);
        if (owed) owed->remove(webSignInRemovalKey);
      };
      co_await core::onWorker(std::move(write));
    }
    snapshotRemovalOwed_ = false;
  } catch (const std::exception&) {
    failed = true;
  }
  turn.release();

  if (restoringCookies || cookieEpoch != epoch) co_return;
  if (failed) {
    message = std::string(workspace_text::keepFailed);
    co_return;
  }
  handleWebSessionEnded(!kept.empty());
}

void FullWorkspaceModel::cookiesDidChange() {
  if (restoringCookies) return;
  tasks_.spawn(saveCookieSnapshot());
}

void FullWorkspaceModel::handleWebSessionEnded(bool signInCookiesPresent) {
  if (hadWebSession && !signInCookiesPresent) {
    userDefaults_->setBool(pushConnectedDefaultsKey, false);
    ++cookieEpoch;
    voidPendingUnlock();
    sessionEndedRevision = sessionEndedRevision.get() + 1;
    hooks_->removeAllNotifications();
    disconnectWidgetsLocally(false);
    nativeFirmID.reset();
    // A link still waiting was asked for under the sign-in that ended: it goes, with a word.
    if ((pendingNotice || pendingNativeLink) && message.get().empty()) {
      message = std::string(workspace_text::linkNeedsSignIn);
    }
    pendingNativeLink.reset();
    pendingNativeFirm.reset();
    pendingNotice.reset();
    remoteConnectedFirm.reset();
    scanRequest = std::nullopt;
    scanOrigin.reset();
    heldScanAnswer_.reset();
  }
  hadWebSession = signInCookiesPresent;
}

void FullWorkspaceModel::voidPendingUnlock() {
  ++unlockAttempt;
  pendingUnlock.reset();
  unlocking = false;
}

}  // namespace quorvel::workspace
