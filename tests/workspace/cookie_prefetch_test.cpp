// The saved web sign-in read ahead of the restore: the window starts the keyring read while it
// is built, and the restore at first display uses that read instead of reading again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/date_time.h"
#include "workspace/cookie_snapshot.h"
#include "workspace_harness.h"

namespace quorvel::workspace {
namespace {

using namespace std::chrono_literals;
using testing::WorkspaceHarness;

// Counts the reads of the saved sign-in that have ended (on workers).
class CountingStorage final : public store::SessionStorage {
 public:
  explicit CountingStorage(std::shared_ptr<store::SessionStorage> inner)
      : inner_(std::move(inner)) {}
  void store(const std::string& key, const store::SessionBytes& value) override {
    inner_->store(key, value);
  }
  // The guard increments reads in its destructor, so a read counts only once retrieve has returned
  // or thrown. The test can therefore wait for a worker's read to finish, not merely to start.
  std::optional<store::SessionBytes> retrieve(const std::string& key) override {
    struct Count {
      std::atomic<int>& reads;
      ~Count() { ++reads; }
    } count{reads};
    return inner_->retrieve(key);
  }
  void remove(const std::string& key) override { inner_->remove(key); }
  // Atomic because retrieve runs on worker threads while the test thread polls the count.
  std::atomic<int> reads{0};

 private:
  std::shared_ptr<store::SessionStorage> inner_;
};

// The harness's model over a storage that counts its reads.
struct CountingHarness : WorkspaceHarness {
  // Wraps the keyring-backed storage in the counting storage and builds a fresh model on an
  // environment that uses it, so every read the model makes goes through the counter.
  CountingHarness() {
    settings = testing::buildSettingsFor("https://quorvel.test");
    counting = std::make_shared<CountingStorage>(
        std::make_shared<KeyringSessionStorage>(store::SecureSessionStorage(keychain, *settings)));
    storage = counting;
    WorkspaceEnvironment environment;
    environment.engine = engine;
    environment.sessionStorage = counting;
    environment.widgetConnection = std::make_shared<testing::NoWidgetConnection>();
    environment.clock = clock;
    environment.userDefaults = defaults;
    environment.buildSettings = settings;
    environment.externalOpener = opener;
    environment.hooks = hooks;
    model = std::make_unique<FullWorkspaceModel>(std::move(environment));
  }
  std::shared_ptr<CountingStorage> counting;
};

// Injects a not-available error for keyring lookups, so any read after this point fails.
void failEveryRead(CountingHarness& h) {
  h.keychain->inject(platform::KeychainInjection{platform::KeychainOperation::copyMatching,
                                                 std::nullopt, std::nullopt, std::nullopt,
                                                 platform::errSecNotAvailable});
}

// An encoded snapshot holding one sign-in cookie that expires an hour after the fake clock's now,
// as seconds since the reference date.
std::string savedSignIn(const CountingHarness& h) {
  const double inAnHour = core::secondsSinceReferenceDate(
      std::chrono::time_point_cast<std::chrono::microseconds>(h.clock->now() + 1h));
  return encodeCookieSnapshot({SavedWebCookie{"sb-p-auth-token", "base64-abc", inAnHour}});
}

TEST(CookiePrefetchTest, TheRestoreUsesWhatWasReadAheadInTheSameOrder) {
  struct Case {
    std::string name;
    bool signInSaved;
    // After the read ahead: the keyring fails from now on, so a second read would fail.
    std::function<void(CountingHarness&)> afterPrefetch;
    bool locked;
    std::string message;
    std::size_t cookiesBack;
    std::size_t loads;
  };
  // The third case breaks the keyring before the read ahead and never again. The restore can only
  // report the failure by using the prefetched result, since the count proves there was no second
  // read.
  const Case cases[] = {
      {"nothing saved: the workspace loads", false, failEveryRead, false, "", 0, 1},
      {"a saved sign-in comes back and locks the window", true, failEveryRead, true, "", 1, 0},
      {"a keyring failure while reading ahead reads as one at the restore", false,
       [](CountingHarness&) {}, true,
       "No se pudo recuperar la sesión protegida. Puedes eliminarla de este dispositivo y volver "
       "a acceder.",
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingHarness h;
    auto& model = *h.model;
    if (c.signInSaved) h.saveSnapshot(savedSignIn(h));
    // A non-empty expected message marks the case where the read ahead itself must fail.
    if (!c.message.empty()) failEveryRead(h);

    model.prefetchSavedSignIn();
    // The read runs on a worker.
    ASSERT_TRUE(h.executor->runUntil([&] { return h.counting->reads.load() == 1; }));
    // Settling after the read lets any follow-up work posted by the prefetch run, so the checks
    // below see its full effect.
    h.settle();
    // Reading ahead changes nothing the window shows.
    EXPECT_FALSE(model.restored);
    EXPECT_TRUE(model.opening.get());
    EXPECT_FALSE(model.locked.get());
    EXPECT_TRUE(h.cookies().cookies().empty());
    EXPECT_TRUE(h.web().loads().empty());

    c.afterPrefetch(h);
    h.run(model.restoreSavedSignIn());
    // A count still at one shows the restore used the prefetched result instead of reading again.
    EXPECT_EQ(h.counting->reads.load(), 1) << "the restore read the keyring again";
    EXPECT_EQ(model.locked.get(), c.locked);
    EXPECT_EQ(model.message.get(), c.message);
    EXPECT_EQ(h.cookies().cookies().size(), c.cookiesBack);
    EXPECT_EQ(h.web().loads().size(), c.loads);
  }
}

// Once the restore has read the keyring, a later prefetch does nothing. The count stays at one and
// the empty restore's single load is the only load.
TEST(CookiePrefetchTest, AfterTheRestoreNothingIsReadAhead) {
  CountingHarness h;
  auto& model = *h.model;
  h.run(model.restoreSavedSignIn());
  ASSERT_EQ(h.counting->reads.load(), 1);
  model.prefetchSavedSignIn();
  h.settle();
  EXPECT_EQ(h.counting->reads.load(), 1);
  EXPECT_EQ(h.web().loads().size(), 1u);
}

}  // namespace
}  // namespace quorvel::workspace
