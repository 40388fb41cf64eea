/*
 * Tests DesktopUpdates against a fake updater controller whose shared Record counts what the code
 * asked of it and holds the delegate the tests answer checks through. Configuration succeeds only
 * with a signer key that decodes to 32 bytes and a feed address equal to the one expected for the
 * workspace origin. It then makes one controller and queues an information check on the main
 * executor. Tests drive the found, aborted and finished callbacks and check the checking flag,
 * status line, available version, dismissal and install paths. The executor's advance() moves its
 * clock to fire the periodic check timer.
 */
#include "services/updates/desktop_updates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/build_settings.h"
#include "core/executor.h"
#include "services/updates/fake_updater_controller.h"

namespace quorvel::services {
namespace {

// 32 bytes, and 31 and 33, in standard base64.
constexpr const char* key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* key31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
constexpr const char* key33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";
// Exactly the address expected for the origin set by settingsWith. The configure cases show that
// any difference in case, port, path, query or scheme is refused.
constexpr const char* feed = "https://localhost:8443/api/releases/linux";

// The workspace origin is always set. The key and feed are entered only when given, so nullopt
// leaves them out while "" sets them empty.
core::TableBuildSettings settingsWith(std::optional<std::string> key,
                                      std::optional<std::string> feedUrl) {
  std::map<std::string, std::string, std::less<>> table{
      {std::string(core::setting::workspaceOrigin), "https://localhost:8443"}};
  if (key) table[std::string(core::setting::releaseSignerKey)] = *key;
  if (feedUrl) table[std::string(core::setting::releaseFeedURL)] = *feedUrl;
  return core::TableBuildSettings(std::move(table));
}

class DesktopUpdatesTest : public ::testing::Test {
 protected:
  // The settings are kept in a member so they outlive updates_, which is handed *settings_. The
  // fake's factory is bound to the current record_, so a test that replaces record_ must call
  // make() afterwards.
  void make(core::TableBuildSettings settings) {
    settings_ = std::make_unique<core::TableBuildSettings>(std::move(settings));
    updates_ =
        std::make_unique<DesktopUpdates>(*settings_, FakeUpdaterController::factory(record_));
  }
  // configure() only queues the first information check; runUntilIdle is what runs it.
  void makeConfigured() {
    make(settingsWith(key32, feed));
    updates_->configure();
    executor_->runUntilIdle();
    ASSERT_TRUE(updates_->configured());
  }
  // The check in flight, answered by the fake's delegate.
  UpdaterDelegate& delegate() { return *record_->delegate; }

  std::shared_ptr<core::ManualExecutor> executor_ = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor scope_{executor_};
  // Shared with the fake's factory, so a test reads the counts and the delegate after
  // DesktopUpdates has made its controller.
  std::shared_ptr<FakeUpdaterController::Record> record_ =
      std::make_shared<FakeUpdaterController::Record>();
  std::unique_ptr<core::TableBuildSettings> settings_;
  // Declared last, so it is destroyed first: before the settings it was given, and while the main
  // executor is still installed.
  std::unique_ptr<DesktopUpdates> updates_;
};

struct ConfigureCase {
  const char* name;
  std::optional<std::string> key;
  std::optional<std::string> feed;
  bool configured;
};

// Only a 32-byte key in padded base64 without line breaks, together with the exact feed address,
// configures. Any other case makes no controller and runs no check. No case touches the status
// line.
TEST_F(DesktopUpdatesTest, ConfiguresOnlyWithAThirtyTwoByteKeyAndTheHostsLinuxFeed) {
  const ConfigureCase cases[] = {
      {"valid", key32, feed, true},
      {"no key", std::nullopt, feed, false},
      {"empty key", "", feed, false},
      {"31 bytes", key31, feed, false},
      {"33 bytes", key33, feed, false},
      {"not base64", "not base64 at all!", feed, false},
      {"base64 with a line break", "AAECAwQFBgcICQoLDA0ODxAREhMU\nFRYXGBkaGxwdHh8=", feed, false},
      {"base64 without padding", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", feed, false},
      {"no feed", key32, std::nullopt, false},
      {"trailing slash", key32, "https://localhost:8443/api/releases/linux/", false},
      {"other letter case", key32, "https://LOCALHOST:8443/api/releases/linux", false},
      {"other host", key32, "https://updates.example.com/api/releases/linux", false},
      {"other port", key32, "https://localhost:9443/api/releases/linux", false},
      {"macOS feed", key32, "https://localhost:8443/api/releases/macos", false},
      {"query", key32, "https://localhost:8443/api/releases/linux?x=1", false},
      {"http", key32, "http://localhost:8443/api/releases/linux", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, taken by the factory in make(), so the counts belong to this
    // case alone.
    record_ = std::make_shared<FakeUpdaterController::Record>();
    make(settingsWith(c.key, c.feed));
    updates_->configure();
    EXPECT_EQ(updates_->configured(), c.configured);
    EXPECT_EQ(record_->made, c.configured ? 1 : 0);
    if (c.configured) {
      EXPECT_EQ(record_->started, 1);
      EXPECT_FALSE(record_->automatic);
      EXPECT_FALSE(record_->profile);
    }
    // The first information check is queued, not run inside configure(). It counts only after the
    // queue runs.
    executor_->runUntilIdle();
    EXPECT_EQ(record_->informationChecks, c.configured ? 1 : 0);
    EXPECT_EQ(updates_->status.get(), "");
  }
}

TEST_F(DesktopUpdatesTest, ConfiguringTwiceMakesOneControllerAndOneTimer) {
  makeConfigured();
  updates_->configure();
  executor_->runUntilIdle();
  EXPECT_EQ(record_->made, 1);
  EXPECT_EQ(record_->informationChecks, 1);
  // Ends the first check with "no update found" so that the timer can start the next one.
  delegate().handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});

  // One second short of the interval, no new check has started. The last second fires exactly one
  // more.
  executor_->advance(updateCheckInterval - std::chrono::seconds(1));
  EXPECT_EQ(record_->informationChecks, 1);
  executor_->advance(std::chrono::seconds(1));
  EXPECT_EQ(record_->informationChecks, 2);
  // A check started by the timer is not a manual one.
  EXPECT_FALSE(updates_->manual());
}

TEST_F(DesktopUpdatesTest, ACheckWithoutConfigurationReportsOnlyWhenTheUserAsked) {
  // A 31-byte key leaves the updates unconfigured. Only a check the user asked for explains why,
  // and checking stays false.
  make(settingsWith(key31, feed));
  updates_->check(false);
  EXPECT_EQ(updates_->status.get(), "");
  updates_->check(true);
  EXPECT_EQ(updates_->status.get(),
            "Las actualizaciones del instalador todavía no están configuradas en esta "
            "compilación.");
  EXPECT_FALSE(updates_->checking.get());
}

TEST_F(DesktopUpdatesTest, ASecondCheckWhileOneRunsIsDropped) {
  makeConfigured();
  // The first information check is still in flight, so the user's check is dropped and does not
  // mark the run as manual.
  EXPECT_TRUE(updates_->checking.get());
  updates_->check(true);
  EXPECT_EQ(record_->informationChecks, 1);
  EXPECT_FALSE(updates_->manual());
}

TEST_F(DesktopUpdatesTest, ACheckTheUpdaterCannotRunNowChangesNothing) {
  makeConfigured();
  delegate().handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  // The controller refuses new checks. The user's request then starts nothing and leaves the
  // status line empty.
  record_->canCheck = false;
  updates_->check(true);
  EXPECT_EQ(record_->informationChecks, 1);
  EXPECT_FALSE(updates_->checking.get());
  EXPECT_EQ(updates_->status.get(), "");
}

TEST_F(DesktopUpdatesTest, AUserAskedCheckShowsItsProgressAndTheFoundVersion) {
  makeConfigured();
  delegate().handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  int announcements = 0;
  // Keeping watch alive keeps the subscription, which counts announcements of the available
  // version.
  auto watch = updates_->available.subscribe([&](const auto&) { ++announcements; });

  updates_->check(true);
  EXPECT_TRUE(updates_->checking.get());
  EXPECT_EQ(updates_->status.get(), "Comprobando la versión de Linux…");
  // The found update gives both the version and the build id. Both are read back below.
  delegate().handleFoundUpdate({"42", "2.4.1"});
  EXPECT_FALSE(updates_->checking.get());
  EXPECT_EQ(updates_->status.get(), "Hay una nueva versión de Linux disponible.");
  ASSERT_TRUE(updates_->available.get());
  EXPECT_EQ(*updates_->available.get(), "2.4.1");
  EXPECT_EQ(updates_->availableBuild(), "42");
  EXPECT_EQ(announcements, 1);
}

TEST_F(DesktopUpdatesTest, ADismissedBuildIsNotAnnouncedAgainByAutomaticChecks) {
  makeConfigured();
  delegate().handleFoundUpdate({"42", "2.4.1"});
  ASSERT_TRUE(updates_->available.get());
  // Dismissing hides the version but remembers its build. availableBuild() still reports it.
  updates_->dismissUpdate();
  EXPECT_FALSE(updates_->available.get());
  EXPECT_EQ(updates_->dismissed(), "42");
  EXPECT_EQ(updates_->availableBuild(), "42");

  // An automatic check that finds the dismissed build again does not announce it.
  updates_->check(false);
  delegate().handleFoundUpdate({"42", "2.4.1"});
  EXPECT_FALSE(updates_->available.get());
  EXPECT_EQ(updates_->status.get(), "Hay una nueva versión de Linux disponible.");

  // A newer build is announced.
  updates_->check(false);
  delegate().handleFoundUpdate({"43", "2.4.2"});
  ASSERT_TRUE(updates_->available.get());
  EXPECT_EQ(*updates_->available.get(), "2.4.2");
  updates_->dismissUpdate();

  // The user asking brings the dismissed build back.
  updates_->check(true);
  delegate().handleFoundUpdate({"43", "2.4.2"});
  ASSERT_TRUE(updates_->available.get());
  EXPECT_EQ(*updates_->available.get(), "2.4.2");
}

TEST_F(DesktopUpdatesTest, NoUpdateClearsTheBannerAndAFailureKeepsIt) {
  makeConfigured();
  delegate().handleFoundUpdate({"42", "2.4.1"});

  updates_->check(true);
  // A failure from another error domain keeps the earlier banner and sets the connection error
  // line.
  delegate().handleAbortedCheck({"org.example.network", 7});
  EXPECT_FALSE(updates_->checking.get());
  EXPECT_TRUE(updates_->available.get());
  EXPECT_EQ(updates_->status.get(),
            "No se pudo comprobar la actualización de Linux. Revisa la conexión e inténtalo de "
            "nuevo.");

  updates_->check(true);
  // The updater's own "feed unreachable" code also keeps the banner.
  delegate().handleAbortedCheck({std::string(updaterErrorDomain), feedUnreachableCode});
  EXPECT_TRUE(updates_->available.get());

  updates_->check(true);
  // Only the "no update found" code clears the banner, and it sets the "up to date" line.
  delegate().handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  EXPECT_FALSE(updates_->available.get());
  EXPECT_EQ(updates_->status.get(), "Estás utilizando la versión de Linux disponible.");
}

TEST_F(DesktopUpdatesTest, AnAutomaticCheckLeavesTheStatusLineAlone) {
  makeConfigured();
  delegate().handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  EXPECT_EQ(updates_->status.get(), "");
  updates_->check(true);
  delegate().handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  const std::string before = updates_->status.get();

  // An automatic check, and its failure, keep the line left by the user's earlier check.
  updates_->check(false);
  EXPECT_EQ(updates_->status.get(), before);
  delegate().handleAbortedCheck({"org.example.network", 7});
  EXPECT_EQ(updates_->status.get(), before);
  updates_->check(false);
  // A finished cycle also ends the check.
  delegate().handleFinishedCycle();
  EXPECT_FALSE(updates_->checking.get());
}

TEST_F(DesktopUpdatesTest, DismissingWithNothingFoundClearsBoth) {
  make(settingsWith(key32, feed));
  // With nothing found, dismissing leaves both the dismissed build and the available version
  // empty.
  updates_->dismissUpdate();
  EXPECT_FALSE(updates_->dismissed());
  EXPECT_FALSE(updates_->available.get());
}

TEST_F(DesktopUpdatesTest, InstallRunsTheUpdatersOwnCheckOnlyForAnAvailableUpdate) {
  makeConfigured();
  // With no update available, install starts no check.
  updates_->installUpdate();
  EXPECT_EQ(record_->userChecks, 0);

  delegate().handleFoundUpdate({"42", "2.4.1"});
  // While the updater is busy, "Actualizar ahora" brings its install forward: never nothing.
  record_->canCheck = false;
  updates_->installUpdate();
  EXPECT_EQ(record_->userChecks, 0);
  EXPECT_EQ(record_->runningInstallsShown, 1);
  record_->canCheck = true;
  // Once the controller can check, install starts the updater's own user check. The banner stays
  // up.
  updates_->installUpdate();
  EXPECT_EQ(record_->userChecks, 1);
  EXPECT_EQ(record_->runningInstallsShown, 1);
  EXPECT_TRUE(updates_->available.get());
}

TEST_F(DesktopUpdatesTest, InstallWithoutAControllerDoesNothing) {
  make(settingsWith(std::nullopt, feed));
  // Fed a found update directly. With no key there is no controller, so install makes none.
  updates_->handleFoundUpdate({"42", "2.4.1"});
  updates_->installUpdate();
  EXPECT_EQ(record_->made, 0);
}

TEST(ExpectedFeedAddress, IsTheWorkspaceOriginWithTheLinuxPath) {
  // The expected address is the https origin followed by the Linux path. An http origin gives no
  // address.
  EXPECT_EQ(expectedFeedAddress(settingsWith(std::nullopt, std::nullopt)),
            "https://localhost:8443/api/releases/linux");
  const core::TableBuildSettings http(
      {{std::string(core::setting::workspaceOrigin), "http://localhost:8443"}});
  EXPECT_FALSE(expectedFeedAddress(http));
}

}  // namespace
}  // namespace quorvel::services
