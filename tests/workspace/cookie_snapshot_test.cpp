/*
 * Tests the saved web sign-in from end to end. Cookies are encoded to and decoded from a JSON
 * snapshot, a keyring key is derived from the origin, and only some cookies qualify. The launch
 * restore puts saved cookies back into the view and locks the window, and later saves follow
 * cookie changes and finished loads. A save lists the view's cookie jar, filters it and writes the
 * result to session storage. A changed cookieEpoch, a set restoringCookies flag or a restore that
 * has not happened yet makes a save leave the stored snapshot alone. GatedStorage holds a store
 * call open on its worker, so tests can change state while a write is in flight.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/date_time.h"
#include "core/json.h"
#include "workspace/cookies/cookie_snapshot.h"
#include "workspace_harness.h"

namespace quorvel::workspace {
namespace {

using namespace std::chrono_literals;
using testing::firmA;
using testing::signInCookie;
using testing::WorkspaceHarness;
using testing::workspacePage;

// Converts a wall time to the double seconds-since-reference-date form that snapshots store,
// truncating to microseconds first.
double referenceSeconds(core::Clock::WallTime time) {
  return core::secondsSinceReferenceDate(
      std::chrono::time_point_cast<std::chrono::microseconds>(time));
}

std::string snapshotOf(const std::vector<SavedWebCookie>& cookies) {
  return encodeCookieSnapshot(cookies);
}

// Snapshot entry with a default value and no expiry; any other fields keep their defaults.
SavedWebCookie saved(std::string name, std::string value = "v",
                     std::optional<double> expires = std::nullopt) {
  return SavedWebCookie{std::move(name), std::move(value), expires};
}

// --- Format, key and selection ---

TEST(CookieSnapshotFormatTest, CookiesAreAJsonArrayWithReferenceDateExpiries) {
  // An entry without an expiry has no expires key at all. An expiry is written as a plain number
  // of reference-date seconds, so 1.5e8 compares equal to 150000000.0.
  const auto bytes = encodeCookieSnapshot({saved("sb-p-auth-token", "a", 1.5e8), saved("s", "b")});
  EXPECT_EQ(nlohmann::json::parse(bytes), nlohmann::json::parse(R"([
      {"name": "sb-p-auth-token", "value": "a", "expires": 150000000.0},
      {"name": "s", "value": "b"}])"));
  EXPECT_EQ(decodeCookieSnapshot(bytes),
            (std::vector<SavedWebCookie>{saved("sb-p-auth-token", "a", 1.5e8), saved("s", "b")}));
}

// Unknown keys and a null expiry are accepted. A wrong type for a field the decoder reads, a
// missing name or value, a non-array top level, a non-object entry, non-JSON text and empty input
// all throw JsonDecodeError.
TEST(CookieSnapshotFormatTest, DecodingIsStrictAboutTheFieldsItReads) {
  struct Case {
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {R"([])", true},
      {R"([{"name":"a","value":"b","expires":null}])", true},
      {R"([{"name":"a","value":"b","domain":"x","expires":7}])", true},
      {R"([{"name":"a","value":"b","httpOnly":true}])", true},
      {R"([{"name":"a","value":"b","httpOnly":"yes"}])", false},
      {R"({"name":"a","value":"b"})", false},
      {R"([{"value":"b"}])", false},
      {R"([{"name":"a"}])", false},
      {R"([{"name":1,"value":"b"}])", false},
      {R"([{"name":"a","value":"b","expires":"2030-01-01"}])", false},
      {R"(["a"])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    if (c.decodes) {
      EXPECT_NO_THROW(decodeCookieSnapshot(c.bytes));
    } else {
      EXPECT_THROW(decodeCookieSnapshot(c.bytes), core::JsonDecodeError);
    }
  }
}

// Both schemes put port 443 in the key, so http and https origins for one host share a stored
// snapshot. An explicit port is kept as given.
TEST(CookieSnapshotKeyTest, TheKeyNamesHostAndPort) {
  struct Case {
    std::string origin;
    std::string key;
  };
  const Case cases[] = {
      {"https://quorvel.test", "quorvel.workspace.cookies.v1.quorvel.test:443"},
      {"http://quorvel.test", "quorvel.workspace.cookies.v1.quorvel.test:443"},
      {"https://localhost:8443", "quorvel.workspace.cookies.v1.localhost:8443"},
  };
  for (const auto& c : cases) {
    WorkspaceHarness h;
    EXPECT_EQ(h.make(c.origin).cookieStorageKey(), c.key);
  }
}

// As these cases show, a kept name is sb-, a non-empty part of letters, digits, underscores or
// hyphens, then -auth-token, optionally followed by a dot and digits. The domain must be the
// workspace host, where a leading or trailing dot is tolerated. The path must be exactly a slash.
TEST(CookieSnapshotKeyTest, OnlyTheBackendsSignInCookiesOfTheWorkspaceHostAreKept) {
  WorkspaceHarness h;
  auto& model = h.make();
  struct Case {
    std::string name;
    std::string domain;
    std::string path;
    bool kept;
  };
  const Case cases[] = {
      {"sb-abc-auth-token", "quorvel.test", "/", true},
      {"sb-abc-auth-token.0", "quorvel.test", "/", true},
      {"sb-a_b-C9-auth-token.12", "quorvel.test", "/", true},
      {"sb-abc-auth-token", ".quorvel.test", "/", true},
      {"sb-abc-auth-token", "quorvel.test.", "/", true},
      {"sb-abc-auth-token", "app.quorvel.test", "/", false},
      {"sb-abc-auth-token", "example.com", "/", false},
      {"sb-abc-auth-token", "quorvel.test", "/workspace", false},
      {"sb-abc-auth-token", "quorvel.test", "", false},
      {"sb-abc-auth-token-code-verifier", "quorvel.test", "/", false},
      {"sb--auth-token", "quorvel.test", "/", false},
      {"sb-abc-auth-token.", "quorvel.test", "/", false},
      {"sb-abc-auth-token.x", "quorvel.test", "/", false},
      {"xsb-abc-auth-token", "quorvel.test", "/", false},
      {"sb-abc-auth-token\n", "quorvel.test", "/", false},
      {"theme", "quorvel.test", "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.domain + " " + c.path);
    auto cookie = signInCookie(c.name);
    cookie.domain = c.domain;
    cookie.path = c.path;
    EXPECT_EQ(model.shouldPersistCookie(cookie), c.kept);
  }
}

// --- Restore at launch ---

TEST(CookieRestoreTest, WithNothingSavedTheWorkspaceLoadsAtOnce) {
  WorkspaceHarness h;
  auto& model = h.make();
  h.run(model.restoreSavedSignIn());
  EXPECT_TRUE(model.restored);
  EXPECT_FALSE(model.restoringCookies);
  EXPECT_FALSE(model.locked.get());
  EXPECT_TRUE(model.loading.get());
  EXPECT_TRUE(model.loaded);
  ASSERT_EQ(h.web().loads().size(), 1u);
  const auto& request = h.web().loads().front();
  EXPECT_EQ(request.url, "https://quorvel.test");
  EXPECT_EQ(request.cachePolicy, CachePolicy::reloadIgnoringCache);
  EXPECT_EQ(request.timeout, 60s);

  // Once per model.
  h.run(model.restoreSavedSignIn());
  EXPECT_EQ(h.web().loads().size(), 1u);
}

// A restored cookie gets the workspace host, a slash path, the secure flag from the https origin
// and the saved expiry. The window then locks instead of loading.
TEST(CookieRestoreTest, ASavedSignInComesBackAndLocksTheWindow) {
  WorkspaceHarness h;
  auto& model = h.make();
  const double inAnHour = referenceSeconds(h.clock->now() + 1h);
  h.saveSnapshot(snapshotOf({saved("sb-p-auth-token", "base64-abc", inAnHour)}));
  h.run(model.restoreSavedSignIn());

  ASSERT_EQ(h.cookies().cookies().size(), 1u);
  const auto& cookie = h.cookies().cookies().front();
  EXPECT_EQ(cookie.name, "sb-p-auth-token");
  EXPECT_EQ(cookie.value, "base64-abc");
  EXPECT_EQ(cookie.domain, "quorvel.test");
  EXPECT_EQ(cookie.path, "/");
  EXPECT_TRUE(cookie.secure);
  EXPECT_EQ(cookie.expires, core::timestampFromReferenceSeconds(inAnHour));
  EXPECT_TRUE(model.locked.get());
  EXPECT_TRUE(model.hadWebSession);
  EXPECT_FALSE(model.loading.get());
  EXPECT_FALSE(model.opening.get());
  EXPECT_TRUE(h.web().loads().empty());
  EXPECT_FALSE(model.loaded);
  // Its own writes started no save.
  h.settle();
  // A listing count of zero shows that the restore's own cookie writes did not trigger a save.
  EXPECT_EQ(h.cookies().listingCount(), 0u);
}

// httpOnly is restored per entry, so one hidden and one visible cookie come back in their saved
// order.
TEST(CookieRestoreTest, AnHttpOnlySignInStaysOutOfReachOfPageScripts) {
  WorkspaceHarness h;
  auto& model = h.make();
  auto hidden = saved("sb-p-auth-token.0", "a");
  hidden.httpOnly = true;
  h.saveSnapshot(snapshotOf({hidden, saved("sb-p-auth-token.1", "b")}));
  h.run(model.restoreSavedSignIn());

  const auto& cookies = h.cookies().cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].httpOnly);
  EXPECT_FALSE(cookies[1].httpOnly);
}

// Over http the secure flag is off, and an entry saved without an expiry comes back without one.
TEST(CookieRestoreTest, OverAnHttpOriginTheCookieIsNotMarkedSecure) {
  WorkspaceHarness h;
  auto& model = h.make("http://quorvel.test");
  h.saveSnapshot(snapshotOf({saved("sb-p-auth-token")}));
  h.run(model.restoreSavedSignIn());
  ASSERT_EQ(h.cookies().cookies().size(), 1u);
  EXPECT_FALSE(h.cookies().cookies().front().secure);
  EXPECT_FALSE(h.cookies().cookies().front().expires);
}

// Skipped are over-long names and values, expiries at or before now, foreign names, values holding
// a semicolon or a line break, and an expiry of 1e300. Only the 179-character name and the .4 and
// .5 entries survive.
TEST(CookieRestoreTest, EntriesTooLongExpiredOrForeignAreSkipped) {
  WorkspaceHarness h;
  auto& model = h.make();
  const double now = referenceSeconds(h.clock->now());
  // sb- has 3 characters and -auth-token has 11, so 179 - 14 = 165 filler characters make a
  // 179-character name that passes, and 166 make 180, which is skipped.
  const std::string name179 = "sb-" + std::string(179 - 14, 'n') + "-auth-token";
  const std::string name180 = "sb-" + std::string(180 - 14, 'n') + "-auth-token";
  ASSERT_EQ(name179.size(), 179u);
  std::string value11999;
  for (int i = 0; i < 11999; ++i) value11999 += "é";  // characters, not bytes, count
  h.saveSnapshot(snapshotOf({
      saved(name179, value11999),
      saved(name180, "v"),
      saved("sb-p-auth-token.1", std::string(12000, 'v')),
      saved("sb-p-auth-token.2", "v", now),
      saved("sb-p-auth-token.3", "v", now - 1),
      saved("sb-p-auth-token.4", "v", now + 1),
      saved("sb-p-auth-token.5", "v"),
      saved("theme", "dark"),
      saved("sb-p-auth-token.6", "a;b"),
      saved("sb-p-auth-token.7", "a\r\nSet-Cookie: x=y"),
      saved("sb-p-auth-token.8", "v", 1e300),
  }));
  h.run(model.restoreSavedSignIn());
  std::vector<std::string> names;
  for (const auto& cookie : h.cookies().cookies()) names.push_back(cookie.name);
  // The 11999 two-byte é characters pass while 12000 single-byte v characters do not, so the limit
  // applies to characters.
  EXPECT_EQ(names, (std::vector<std::string>{name179, "sb-p-auth-token.4", "sb-p-auth-token.5"}));
  // The last kept entry, .5, was saved without an expiry and so gets none.
  EXPECT_FALSE(h.cookies().cookies().back().expires);
  EXPECT_TRUE(model.locked.get());
}

// Entries past the sixteenth are ignored even when valid: of 20 saved, only .0 to .15 come back.
TEST(CookieRestoreTest, OnlyTheFirstSixteenEntriesAreConsidered) {
  WorkspaceHarness h;
  auto& model = h.make();
  std::vector<SavedWebCookie> entries;
  for (int i = 0; i < 20; ++i) entries.push_back(saved("sb-p-auth-token." + std::to_string(i)));
  h.saveSnapshot(snapshotOf(entries));
  h.run(model.restoreSavedSignIn());
  ASSERT_EQ(h.cookies().cookies().size(), 16u);
  EXPECT_EQ(h.cookies().cookies().back().name, "sb-p-auth-token.15");
}

// When the view refuses every cookie, nothing was restored. The window neither locks nor records a
// web session, and the first load goes ahead.
TEST(CookieRestoreTest, ACookieTheViewRefusesIsSkippedWithoutLocking) {
  WorkspaceHarness h;
  auto& model = h.make();
  h.cookies().setRefuses([](const WebCookie&) { return true; });
  h.saveSnapshot(snapshotOf({saved("sb-p-auth-token")}));
  h.run(model.restoreSavedSignIn());
  EXPECT_FALSE(model.locked.get());
  EXPECT_FALSE(model.hadWebSession);
  EXPECT_EQ(h.web().loads().size(), 1u);
}

// A non-array snapshot, an entry without a value, or a keyring read error all lock the window with
// restoreFailed. Restoring ends with nothing loaded and no cookies set.
TEST(CookieRestoreTest, AnUnreadableSnapshotLocksTheWindowWithTheRestoreMessage) {
  struct Case {
    std::string name;
    std::function<void(WorkspaceHarness&)> arrange;
  };
  const Case cases[] = {
      {"not an array", [](auto& h) { h.saveSnapshot(R"({"name":"a","value":"b"})"); }},
      {"an entry without a value",
       [](auto& h) { h.saveSnapshot(R"([{"name":"sb-p-auth-token"}])"); }},
      {"the keyring fails",
       [](auto& h) {
         h.keychain->inject(platform::KeychainInjection{platform::KeychainOperation::copyMatching,
                                                        std::nullopt, std::nullopt, std::nullopt,
                                                        platform::errSecNotAvailable});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceHarness h;
    auto& model = h.make();
    c.arrange(h);
    h.run(model.restoreSavedSignIn());
    EXPECT_TRUE(model.locked.get());
    EXPECT_EQ(model.message.get(), workspace_text::restoreFailed);
    EXPECT_FALSE(model.restoringCookies);
    EXPECT_FALSE(model.loading.get());
    EXPECT_FALSE(model.opening.get());
    EXPECT_TRUE(h.cookies().cookies().empty());
    EXPECT_TRUE(h.web().loads().empty());
  }
}

// --- Saving ---

class CookieSaveTest : public ::testing::Test {
 protected:
  // Each save test starts after an empty restore, so saves are allowed and the first load has been
  // issued.
  void SetUp() override {
    h.make();
    h.run(h.model->restoreSavedSignIn());
    h.settle();
  }

  FullWorkspaceModel& model() { return *h.model; }

  WorkspaceHarness h;
};

// A non-sign-in cookie such as theme is left out of the save. The expiry is stored as
// reference-date seconds, and saving a sign-in bumps no session-end revision.
TEST_F(CookieSaveTest, SignInCookiesAreSavedInTheOrderTheViewGivesThem) {
  auto expiring = signInCookie("sb-p-auth-token.1", "second");
  expiring.expires = core::parseInternetDateTime("2030-01-01T00:00:00Z");
  h.cookies().pageSetCookie(signInCookie("sb-p-auth-token.0", "first"));
  h.cookies().pageSetCookie(expiring);
  auto other = signInCookie("theme", "dark");
  h.cookies().pageSetCookie(other);
  h.settle();

  const auto bytes = h.savedSnapshot();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(
      decodeCookieSnapshot(*bytes),
      (std::vector<SavedWebCookie>{saved("sb-p-auth-token.0", "first"),
                                   saved("sb-p-auth-token.1", "second",
                                         core::secondsSinceReferenceDate(*expiring.expires))}));
  EXPECT_TRUE(model().hadWebSession);
  EXPECT_EQ(model().sessionEndedRevision.get(), 0);
}

TEST_F(CookieSaveTest, TheHttpOnlyFlagIsSavedWithTheCookie) {
  auto hidden = signInCookie("sb-p-auth-token", "secret");
  hidden.httpOnly = true;
  h.cookies().pageSetCookie(hidden);
  h.settle();

  const auto bytes = h.savedSnapshot();
  ASSERT_TRUE(bytes);
  const auto decoded = decodeCookieSnapshot(*bytes);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_TRUE(decoded[0].httpOnly);
}

// Deleting the only sign-in cookie removes the snapshot and ends the session.
// sessionEndedRevision, cookieEpoch and unlockAttempt each go up by one and the push flag turns
// off. Notifications are removed and widgets disconnected, in that order, and the firm, scan
// request and pending link are cleared.
TEST_F(CookieSaveTest, LosingTheSignInRetiresTheSnapshotAndEndsTheSessionOnce) {
  h.defaults->setBool("Quorvel.pushConnected", true);
  h.cookies().pageSetCookie(signInCookie());
  h.show(workspacePage(firmA));
  h.settle();
  model().scanRequest = NativeScanRequest{"r", true};
  model().pendingNativeLink = NativeWorkspaceLink::tasks;
  const int epoch = model().cookieEpoch;
  const int attempt = model().unlockAttempt;
  h.hooks->calls.clear();

  h.cookies().pageDeleteCookie("sb-proj-auth-token");
  h.settle();
  EXPECT_FALSE(h.savedSnapshot());
  EXPECT_FALSE(model().hadWebSession);
  EXPECT_EQ(model().sessionEndedRevision.get(), 1);
  EXPECT_EQ(model().cookieEpoch, epoch + 1);
  EXPECT_EQ(model().unlockAttempt, attempt + 1);
  EXPECT_EQ(h.defaults->boolean("Quorvel.pushConnected"), false);
  EXPECT_EQ(h.hooks->calls,
            (std::vector<std::string>{"removeAllNotifications", "disconnectWidgetsLocally"}));
  EXPECT_FALSE(model().nativeFirmID);
  EXPECT_FALSE(model().scanRequest.get());
  EXPECT_FALSE(model().pendingNativeLink);
  EXPECT_FALSE(model().locked.get());

  // A later empty save changes nothing more.
  h.run(model().saveCookieSnapshot());
  EXPECT_EQ(model().sessionEndedRevision.get(), 1);
  EXPECT_EQ(h.hooks->count("removeAllNotifications"), 1u);
}

// With hadWebSession never set, an empty jar is no session end: no snapshot, no revision bump and
// no hooks.
TEST_F(CookieSaveTest, AnEmptySaveWithoutAnEarlierSignInEndsNothing) {
  h.run(model().saveCookieSnapshot());
  EXPECT_FALSE(h.savedSnapshot());
  EXPECT_EQ(model().sessionEndedRevision.get(), 0);
  EXPECT_TRUE(h.hooks->calls.empty());
}

// A keyring write error while saving the emptied jar shows keepFailed and leaves hadWebSession and
// the session-end revision untouched.
TEST_F(CookieSaveTest, AKeyringFailureIsReportedAndChangesNothingElse) {
  h.cookies().pageSetCookie(signInCookie());
  h.settle();
  ASSERT_TRUE(model().hadWebSession);
  h.keychain->inject(platform::KeychainInjection{platform::KeychainOperation::add, std::nullopt,
                                                 std::nullopt, std::nullopt,
                                                 platform::errSecNotAvailable});
  h.cookies().pageDeleteCookie("sb-proj-auth-token");
  h.settle();
  EXPECT_EQ(model().message.get(), workspace_text::keepFailed);
  EXPECT_TRUE(model().hadWebSession);
  EXPECT_EQ(model().sessionEndedRevision.get(), 0);
}

// When listing fails, the save gives up: the stored snapshot and the session stay, and no message
// is shown.
TEST_F(CookieSaveTest, AJarThatCannotBeListedKeepsWhatIsSaved) {
  h.cookies().pageSetCookie(signInCookie());
  h.settle();
  h.cookies().setListingFails(true);
  h.cookies().pageDeleteCookie("sb-proj-auth-token");
  h.settle();
  EXPECT_TRUE(h.savedSnapshot());
  EXPECT_TRUE(model().hadWebSession);
  EXPECT_EQ(model().message.get(), "");
}

// Deferred listing shows that finishing a load starts exactly one listing.
TEST_F(CookieSaveTest, EveryFinishedLoadSaves) {
  h.cookies().setDeferred(true);
  h.web().startLoad();
  h.web().finishLoad();
  h.executor->runUntilIdle();
  EXPECT_EQ(h.cookies().pendingCount(), 1u);
  h.cookies().completeAll();
  h.settle();
}

// A save whose listing is still pending when the epoch changes or a cookie restore begins must not
// apply its result. The signed-in snapshot stays and no session end is recorded.
TEST_F(CookieSaveTest, ASaveOvertakenByANewEpochOrATeardownIsDropped) {
  struct Case {
    std::string name;
    std::function<void(FullWorkspaceModel&)> meanwhile;
  };
  const Case cases[] = {
      {"the web session ended", [](auto& model) { ++model.cookieEpoch; }},
      {"the cookies are being replaced", [](auto& model) { model.restoringCookies = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceHarness h;
    auto& model = h.make();
    h.run(model.restoreSavedSignIn());
    h.cookies().pageSetCookie(signInCookie());
    h.settle();
    // The snapshot written while signed in, which the dropped save must leave as it is.
    const auto signedIn = h.savedSnapshot();
    ASSERT_TRUE(signedIn);

    h.cookies().setDeferred(true);
    h.cookies().pageClear();  // the page drops its sign-in; the save waits for the listing
    h.executor->runUntilIdle();
    ASSERT_EQ(h.cookies().pendingCount(), 1u);
    c.meanwhile(model);
    h.cookies().completeAll();
    h.settle();
    EXPECT_EQ(h.savedSnapshot(), signedIn);
    EXPECT_EQ(model.sessionEndedRevision.get(), 0);
    EXPECT_TRUE(model.hadWebSession);
  }
}

// While restoringCookies is set, cookie changes do not even list the jar.
TEST_F(CookieSaveTest, ChangesWhileCookiesAreBeingPutBackStartNoSave) {
  model().restoringCookies = true;
  h.cookies().pageSetCookie(signInCookie());
  h.settle();
  EXPECT_EQ(h.cookies().listingCount(), 0u);
  EXPECT_FALSE(h.savedSnapshot());
}

// A storage whose stores wait until the test lets them through, to act while one is running.
class GatedStorage final : public store::SessionStorage {
 public:
  GatedStorage(std::shared_ptr<store::SessionStorage> inner,
               std::shared_ptr<core::Executor> executor)
      : inner_(std::move(inner)), executor_(std::move(executor)) {}
  void store(const std::string& key, const store::SessionBytes& value) override {
    wait();
    inner_->store(key, value);
  }
  std::optional<store::SessionBytes> retrieve(const std::string& key) override {
    return inner_->retrieve(key);
  }
  void remove(const std::string& key) override { inner_->remove(key); }
  // Makes later stores block; a store already past its wait is not held back.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Notifies after releasing the lock, so woken stores can take it at once.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

 private:
  // Counts itself as waiting before blocking. The empty post gives a test polling the executor
  // with runUntil a task to wake on, so it sees waiting() turn true. The store then blocks until
  // open_ is set again.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    executor_->post([] {});  // wakes a test waiting for this
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  std::shared_ptr<store::SessionStorage> inner_;
  std::shared_ptr<core::Executor> executor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Starts open, so stores pass straight through until close is called.
  bool open_ = true;
  int waiting_ = 0;
};

// Wires a fresh model to the gated storage and runs the empty launch restore up front, so saves
// are allowed from the start.
struct GatedHarness : WorkspaceHarness {
  GatedHarness() {
    settings = testing::buildSettingsFor("https://quorvel.test");
    gated = std::make_shared<GatedStorage>(
        std::make_shared<KeyringSessionStorage>(store::SecureSessionStorage(keychain, *settings)),
        executor);
    storage = gated;
    WorkspaceEnvironment environment;
    environment.engine = engine;
    environment.sessionStorage = gated;
    environment.widgetConnection = std::make_shared<testing::NoWidgetConnection>();
    environment.clock = clock;
    environment.userDefaults = defaults;
    environment.buildSettings = settings;
    environment.externalOpener = opener;
    environment.hooks = hooks;
    model = std::make_unique<FullWorkspaceModel>(std::move(environment));
    run(model->restoreSavedSignIn());
  }
  std::shared_ptr<GatedStorage> gated;
};

// The first save blocks in store holding a signed-in snapshot while a second save lists the
// emptied jar. Once both finish, the later listing must win: no snapshot and exactly one session
// end.
TEST(CookieSaveInterleavingTest, SavesWriteInTheOrderTheyListed) {
  GatedHarness h;
  auto& model = *h.model;
  h.gated->close();
  h.cookies().pageSetCookie(signInCookie());
  ASSERT_TRUE(h.executor->runUntil([&] { return h.gated->waiting(); }));
  // A second save lists the jar the page just emptied while the first one is still writing.
  h.cookies().pageClear();
  h.executor->runUntilIdle();
  h.gated->open();
  h.settle();
  EXPECT_FALSE(h.savedSnapshot());
  EXPECT_FALSE(model.hadWebSession);
  EXPECT_EQ(model.sessionEndedRevision.get(), 1);
}

// The epoch changes while the first write is blocked, so its completion must neither record a web
// session nor report a message.
TEST(CookieSaveInterleavingTest, ASessionEndDuringTheKeyringWriteKeepsTheWritesResultOut) {
  GatedHarness h;
  auto& model = *h.model;
  h.gated->close();
  h.cookies().pageSetCookie(signInCookie());
  ASSERT_TRUE(h.executor->runUntil([&] { return h.gated->waiting(); }));
  ++model.cookieEpoch;  // the sign-in this save read is gone
  h.gated->open();
  h.settle();
  EXPECT_FALSE(model.hadWebSession);
  EXPECT_EQ(model.message.get(), "");
}

// --- Saves before the launch restore ---

TEST(CookieSaveBeforeRestoreTest, ASaveBeforeTheRestoreLeavesTheSavedSignInAlone) {
  WorkspaceHarness h;
  auto& model = h.make();
  const auto savedSignIn = snapshotOf({saved("sb-p-auth-token", "kept")});
  h.saveSnapshot(savedSignIn);
  h.executor->runUntilIdle();

  // The page's jar is still empty: a cookie notice, a finished load and a direct save.
  h.cookies().pageSetCookie(signInCookie("theme", "dark"));
  h.web().finishLoad();
  h.settle();
  h.run(model.saveCookieSnapshot());
  EXPECT_EQ(h.savedSnapshot(), savedSignIn);
  EXPECT_EQ(h.cookies().listingCount(), 0u);

  h.run(model.restoreSavedSignIn());
  EXPECT_TRUE(model.locked.get());
  EXPECT_EQ(h.cookies().cookies().size(), 2u);
}

// After a restore that failed on the keyring, saves keep the snapshot while the window is locked.
// Once it is unlocked and the first load has started, a save lists the empty jar and removes the
// snapshot.
TEST(CookieSaveBeforeRestoreTest, AfterAFailedRestoreSavesWaitForTheWorkspaceToLoad) {
  WorkspaceHarness h;
  auto& model = h.make();
  const auto savedSignIn = snapshotOf({saved("sb-p-auth-token", "kept")});
  h.saveSnapshot(savedSignIn);
  h.keychain->inject(platform::KeychainInjection{platform::KeychainOperation::copyMatching,
                                                 std::nullopt, std::nullopt, std::nullopt,
                                                 platform::errSecInteractionNotAllowed, true});
  h.run(model.restoreSavedSignIn());
  ASSERT_TRUE(model.locked.get());

  h.run(model.saveCookieSnapshot());
  EXPECT_EQ(h.savedSnapshot(), savedSignIn);

  // The user went on past the lock: the page's jar is what counts from now on.
  model.locked = false;
  model.startFirstLoad();
  h.run(model.saveCookieSnapshot());
  EXPECT_FALSE(h.savedSnapshot());
}

}  // namespace
}  // namespace quorvel::workspace
