#include "store/secure_session_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/build_settings.h"
#include "platform/keychain/memory_keychain.h"

namespace quorvel::store {
namespace {

using platform::KeychainAccessibility;
using platform::KeychainCall;
using platform::KeychainData;
using platform::KeychainInjection;
using platform::KeychainItem;
using platform::KeychainOperation;
using platform::KeychainStatus;
using platform::MemoryKeychain;

const std::string appId = "app.quorvel.desktop";
const std::string sessionGroup = "TEAM42.app.quorvel.desktop";
const std::string widgetGroup = "TEAM42.group.app.quorvel.widgets";
const std::string liveService = appId + ".session";
const std::string tombstoneService = appId + ".session.retired";
const std::string key = "sb-session";
const std::string marker(SecureSessionStorage::tombstoneMarker);

using SettingsTable = std::map<std::string, std::string, std::less<>>;

SettingsTable validSettings() {
  return {{std::string(core::setting::appIdentifier), appId},
          {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
          {std::string(core::setting::sessionAccessGroup), sessionGroup},
          {std::string(core::setting::widgetAccessGroup), widgetGroup}};
}

KeychainItem liveItem(std::string data, std::string account = key) {
  return {liveService, std::move(account), sessionGroup,
          KeychainAccessibility::whenUnlockedThisDeviceOnly, std::move(data)};
}

KeychainItem tombstoneItem(std::string account = key) {
  return {tombstoneService, std::move(account), sessionGroup,
          KeychainAccessibility::whenUnlockedThisDeviceOnly, marker};
}

KeychainItem widgetItem(std::string data, std::string account = key) {
  return {liveService, std::move(account), widgetGroup,
          KeychainAccessibility::afterFirstUnlockThisDeviceOnly, std::move(data)};
}

class SecureSessionStorageTest : public ::testing::Test {
 protected:
  SecureSessionStorage storage() const { return SecureSessionStorage(keychain_, settings_); }

  std::vector<KeychainItem> items() const { return keychain_->items(); }
  bool holds(const KeychainItem& item) const {
    for (const auto& stored : items()) {
      if (stored == item) return true;
    }
    return false;
  }
  bool holdsAny(const std::string& service, const std::string& group) const {
    for (const auto& stored : items()) {
      if (stored.service == service && stored.accessGroup == group) return true;
    }
    return false;
  }
  void inject(KeychainOperation operation, const std::string& service, const std::string& group,
              KeychainStatus status, bool once = false) {
    keychain_->inject({.operation = operation,
                       .service = service,
                       .accessGroup = group,
                       .status = status,
                       .once = once});
  }

  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  core::TableBuildSettings settings_{validSettings()};
};

// --- groups ----------------------------------------------------------------------------------

TEST(LoadKeychainGroupsTest, ValidatesTheTwoGroups) {
  struct Case {
    const char* name;
    std::optional<std::string> session;  // none: key missing
    std::optional<std::string> widgets;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"team prefix", sessionGroup, widgetGroup, true},
      {"no prefix", appId, "group.app.quorvel.widgets", true},
      {"session group missing", std::nullopt, widgetGroup, false},
      {"widget group missing", sessionGroup, std::nullopt, false},
      {"session group empty", "", widgetGroup, false},
      {"unexpanded variable in the session group", "$(TeamIdentifierPrefix)app.quorvel.desktop",
       "$(TeamIdentifierPrefix)group.app.quorvel.widgets", false},
      {"unexpanded variable in the widget group", sessionGroup,
       "TEAM42.group.app.quorvel.widgets$(X)", false},
      {"session group of another application", "TEAM42.app.other", widgetGroup, false},
      {"widget group of another application", sessionGroup, "TEAM42.group.other", false},
      {"different team prefixes", sessionGroup, "TEAM43.group.app.quorvel.widgets", false},
      {"prefix on one side only", sessionGroup, "group.app.quorvel.widgets", false},
  };
  for (const auto& c : cases) {
    auto table = validSettings();
    table.erase(std::string(core::setting::sessionAccessGroup));
    table.erase(std::string(core::setting::widgetAccessGroup));
    if (c.session) table[std::string(core::setting::sessionAccessGroup)] = *c.session;
    if (c.widgets) table[std::string(core::setting::widgetAccessGroup)] = *c.widgets;
    auto groups = loadKeychainGroups(core::TableBuildSettings(table));
    ASSERT_EQ(groups.has_value(), c.valid) << c.name;
    if (groups) {
      EXPECT_EQ(groups->session(), *c.session) << c.name;
      EXPECT_EQ(groups->widgets(), *c.widgets) << c.name;
    }
  }
}

TEST(LoadKeychainGroupsTest, EqualGroupsAreRefused) {
  // Only possible when both identifiers are the same.
  auto table = validSettings();
  table[std::string(core::setting::widgetGroup)] = appId;
  table[std::string(core::setting::widgetAccessGroup)] = sessionGroup;
  EXPECT_EQ(loadKeychainGroups(core::TableBuildSettings(table)), std::nullopt);
}

TEST(LoadKeychainGroupsTest, NeedsBothIdentifiers) {
  for (auto setting : {core::setting::appIdentifier, core::setting::widgetGroup}) {
    auto table = validSettings();
    table.erase(std::string(setting));
    EXPECT_EQ(loadKeychainGroups(core::TableBuildSettings(table)), std::nullopt) << setting;
  }
}

TEST(SecureSessionStorageWithoutGroupsTest, EveryOperationFailsWithoutTouchingTheKeyring) {
  for (auto setting : {core::setting::sessionAccessGroup, core::setting::widgetAccessGroup,
                       core::setting::appIdentifier}) {
    auto table = validSettings();
    table.erase(std::string(setting));
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->putItem(liveItem("saved"));
    SecureSessionStorage storage(keychain, core::TableBuildSettings(table));
    EXPECT_EQ(storage.groups().has_value(), false);
    EXPECT_THROW(storage.store(key, "value"), SessionStorageError) << setting;
    EXPECT_THROW(storage.retrieve(key), SessionStorageError) << setting;
    EXPECT_THROW(storage.remove(key), SessionStorageError) << setting;
    EXPECT_TRUE(keychain->calls().empty()) << setting;
  }
}

TEST(SessionStorageErrorTest, DescribesItselfInSpanish) {
  EXPECT_STREQ(SessionStorageError().what(),
               "No se pudo acceder a la sesi\u00f3n protegida del dispositivo.");
}

// A locked or missing keyring says what the user can do about it, whichever step met it.
TEST_F(SecureSessionStorageTest, ALockedOrMissingKeyringSaysSo) {
  const std::string general = "No se pudo acceder a la sesi\u00f3n protegida del dispositivo.";
  const std::string locked =
      "El llavero del sistema est\u00e1 bloqueado o no existe. Desbloqu\u00e9alo o cr\u00e9alo y "
      "vuelve a intentarlo.";
  struct Case {
    KeychainOperation operation;
    KeychainStatus status;
    std::string text;
  };
  const Case cases[] = {
      {KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed, locked},
      {KeychainOperation::copyMatching, platform::errSecNotAvailable, locked},
      {KeychainOperation::add, platform::errSecInteractionNotAllowed, locked},
      {KeychainOperation::remove, platform::errSecNotAvailable, locked},
      {KeychainOperation::copyMatching, platform::errSecAuthFailed, general},
      {KeychainOperation::add, platform::errSecParam, general},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->inject({.operation = c.operation, .status = c.status});
    SecureSessionStorage storage(keychain, settings_);
    std::string text;
    try {
      if (c.operation == KeychainOperation::copyMatching) {
        storage.retrieve(key);
      } else if (c.operation == KeychainOperation::add) {
        storage.store(key, "v");
      } else {
        storage.remove(key);
      }
    } catch (const SessionStorageError& error) {
      text = error.what();
    }
    EXPECT_EQ(text, c.text);
  }
}

// --- store and retrieve ----------------------------------------------------------------------

TEST_F(SecureSessionStorageTest, StoresAndRetrievesBytes) {
  const KeychainData bytes("\x00\xff{\"access_token\":\"a\"}\n\x80", 25);
  storage().store(key, bytes);
  EXPECT_EQ(storage().retrieve(key), bytes);
  EXPECT_EQ(items(), std::vector{liveItem(bytes)});
  EXPECT_EQ(storage().retrieve("other-key"), std::nullopt);
}

TEST_F(SecureSessionStorageTest, KeysLiveSideBySide) {
  storage().store(key, "session");
  storage().store("quorvel.workspace.cookies.v1.localhost:8443", "cookies");
  storage().remove(key);
  EXPECT_EQ(storage().retrieve(key), std::nullopt);
  EXPECT_EQ(storage().retrieve("quorvel.workspace.cookies.v1.localhost:8443"), "cookies");
}

TEST_F(SecureSessionStorageTest, StoringAgainReplacesTheDataInPlace) {
  // An item written with another accessibility keeps it: only the data changes.
  auto existing = liveItem("old");
  existing.accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  keychain_->putItem(existing);
  storage().store(key, "new");
  existing.data = "new";
  EXPECT_EQ(items(), std::vector{existing});
  EXPECT_EQ(storage().retrieve(key), "new");
}

TEST_F(SecureSessionStorageTest, EveryQueryCarriesTheDataProtectionFlagAndNoneMayPrompt) {
  keychain_->putItem(widgetItem("moved"));
  storage().retrieve(key);
  storage().store(key, "v");
  storage().remove(key);
  auto calls = keychain_->calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    EXPECT_EQ(call.query.useDataProtectionKeychain, true);
    EXPECT_EQ(call.query.itemClass, platform::KeychainItemClass::genericPassword);
    if (call.query.accessGroup == widgetGroup) {
      EXPECT_EQ(call.query.interactionNotAllowed, true);
      EXPECT_NE(call.operation, KeychainOperation::add);
      EXPECT_NE(call.operation, KeychainOperation::update);
    }
  }
}

// --- remove and tombstones -------------------------------------------------------------------

TEST_F(SecureSessionStorageTest, RemovingANeverStoredKeyLeavesATombstone) {
  storage().remove(key);
  EXPECT_EQ(items(), std::vector{tombstoneItem()});
  EXPECT_EQ(storage().retrieve(key), std::nullopt);
}

TEST_F(SecureSessionStorageTest, RemoveRetiresAndTheNextStoreRevives) {
  storage().store(key, "first");
  storage().remove(key);
  EXPECT_EQ(items(), std::vector{tombstoneItem()});
  EXPECT_EQ(storage().retrieve(key), std::nullopt);
  storage().store(key, "second");
  EXPECT_EQ(items(), std::vector{liveItem("second")});
  EXPECT_EQ(storage().retrieve(key), "second");
}

TEST_F(SecureSessionStorageTest, ARetiredKeyReadsEmptyEvenWhenItsLiveItemCouldNotBeDeleted) {
  storage().store(key, "signed-in");
  inject(KeychainOperation::remove, liveService, sessionGroup, platform::errSecNotAvailable);
  EXPECT_THROW(storage().remove(key), SessionStorageError);
  EXPECT_TRUE(holds(liveItem("signed-in")));
  EXPECT_TRUE(holds(tombstoneItem()));
  EXPECT_EQ(storage().retrieve(key), std::nullopt);

  keychain_->clearInjections();
  storage().store(key, "again");
  EXPECT_EQ(storage().retrieve(key), "again");
}

TEST_F(SecureSessionStorageTest, AStoreThatCannotClearTheTombstoneFailsAndTheKeyStaysRetired) {
  keychain_->putItem(tombstoneItem());
  inject(KeychainOperation::remove, tombstoneService, sessionGroup, platform::errSecNotAvailable);
  EXPECT_THROW(storage().store(key, "new"), SessionStorageError);
  EXPECT_TRUE(holds(liveItem("new")));
  EXPECT_EQ(storage().retrieve(key), std::nullopt);
}

TEST_F(SecureSessionStorageTest, RemoveChecksTheTombstoneItWrote) {
  // The update is answered as done but changes nothing: the old item holds other bytes.
  auto stale = tombstoneItem();
  stale.data = "not-marker";
  keychain_->putItem(stale);
  keychain_->putItem(liveItem("signed-in"));
  inject(KeychainOperation::update, tombstoneService, sessionGroup, platform::errSecSuccess);
  EXPECT_THROW(storage().remove(key), SessionStorageError);
  // The live item is not deleted on an unconfirmed retirement.
  EXPECT_TRUE(holds(liveItem("signed-in")));
}

// --- moving the widget group's copy -----------------------------------------------------------

TEST_F(SecureSessionStorageTest, MovesAWidgetGroupCopyOnce) {
  keychain_->putItem(widgetItem("from-widgets"));
  EXPECT_EQ(storage().retrieve(key), "from-widgets");
  EXPECT_EQ(items(), std::vector{liveItem("from-widgets")});

  keychain_->clearCalls();
  EXPECT_EQ(storage().retrieve(key), "from-widgets");
  for (const auto& call : keychain_->calls()) EXPECT_NE(call.query.accessGroup, widgetGroup);
}

TEST_F(SecureSessionStorageTest, AWidgetGroupCopyOfARetiredKeyIsNeverMoved) {
  keychain_->putItem(tombstoneItem());
  keychain_->putItem(widgetItem("stale"));
  EXPECT_EQ(storage().retrieve(key), std::nullopt);
  EXPECT_TRUE(holds(widgetItem("stale")));
  EXPECT_FALSE(holdsAny(liveService, sessionGroup));
}

TEST_F(SecureSessionStorageTest, StoreAndRemoveDeleteTheWidgetGroupCopy) {
  keychain_->putItem(widgetItem("stale"));
  storage().store(key, "new");
  EXPECT_FALSE(holdsAny(liveService, widgetGroup));

  keychain_->putItem(widgetItem("stale"));
  storage().remove(key);
  EXPECT_FALSE(holdsAny(liveService, widgetGroup));
}

TEST_F(SecureSessionStorageTest, FailingToDeleteTheWidgetGroupCopyFailsNothing) {
  inject(KeychainOperation::remove, liveService, widgetGroup, platform::errSecNotAvailable);
  keychain_->putItem(widgetItem("from-widgets"));
  EXPECT_EQ(storage().retrieve(key), "from-widgets");
  EXPECT_NO_THROW(storage().store(key, "new"));
  EXPECT_NO_THROW(storage().remove(key));
  EXPECT_EQ(storage().retrieve(key), std::nullopt);
}

TEST_F(SecureSessionStorageTest, WidgetGroupStatusesThatReadAsAbsentOrFail) {
  struct Case {
    KeychainStatus status;
    bool fails;
  };
  const std::vector<Case> cases = {
      {platform::errSecItemNotFound, false},
      {platform::errSecInteractionNotAllowed, false},
      {platform::errSecAuthFailed, false},
      {platform::errSecUserCanceled, false},
      {platform::errSecNotAvailable, true},
      {platform::errSecParam, true},
      {platform::errSecDuplicateItem, true},
      // Success without the data asked for.
      {platform::errSecSuccess, true},
  };
  for (const auto& c : cases) {
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->putItem(widgetItem("unreachable"));
    keychain->inject({.operation = KeychainOperation::copyMatching,
                      .accessGroup = widgetGroup,
                      .status = c.status});
    SecureSessionStorage storage(keychain, settings_);
    if (c.fails) {
      EXPECT_THROW(storage.retrieve(key), SessionStorageError) << c.status;
    } else {
      EXPECT_EQ(storage.retrieve(key), std::nullopt) << c.status;
    }
    EXPECT_EQ(keychain->items(), std::vector{widgetItem("unreachable")}) << c.status;
  }
}

TEST_F(SecureSessionStorageTest, AFailedMoveLeavesTheWidgetGroupCopy) {
  keychain_->putItem(widgetItem("from-widgets"));
  inject(KeychainOperation::add, liveService, sessionGroup, platform::errSecNotAvailable);
  EXPECT_THROW(storage().retrieve(key), SessionStorageError);
  EXPECT_EQ(items(), std::vector{widgetItem("from-widgets")});
}

TEST_F(SecureSessionStorageTest, AMoveKeepsALiveValueThatAppearedMeanwhile) {
  // The live read misses once (another process stores just after it); the move then finds the
  // live item on adding, keeps it, and answers it.
  keychain_->putItem(liveItem("newer"));
  keychain_->putItem(widgetItem("older"));
  inject(KeychainOperation::copyMatching, liveService, sessionGroup, platform::errSecItemNotFound,
         true);
  EXPECT_EQ(storage().retrieve(key), "newer");
  EXPECT_EQ(items(), std::vector{liveItem("newer")});
}

// --- keyring statuses -----------------------------------------------------------------------

// Any status but success or item-not-found, on any step, fails the operation.
TEST_F(SecureSessionStorageTest, UnexpectedStatusesFailEachOperation) {
  struct Case {
    const char* name;
    KeychainOperation operation;
    std::string service;
    KeychainStatus status;
    bool store, retrieve, remove;  // which operations fail
  };
  const std::vector<Case> cases = {
      {"tombstone read unavailable", KeychainOperation::copyMatching, tombstoneService,
       platform::errSecNotAvailable, false, true, true},
      {"tombstone read needs interaction", KeychainOperation::copyMatching, tombstoneService,
       platform::errSecInteractionNotAllowed, false, true, true},
      {"live read unavailable", KeychainOperation::copyMatching, liveService,
       platform::errSecNotAvailable, false, true, false},
      {"live read succeeds without data", KeychainOperation::copyMatching, liveService,
       platform::errSecSuccess, false, true, false},
      {"live add unavailable", KeychainOperation::add, liveService, platform::errSecNotAvailable,
       true, false, false},
      {"live add answers duplicate, update fails", KeychainOperation::update, liveService,
       platform::errSecNotAvailable, true, false, false},
      {"tombstone add refused", KeychainOperation::add, tombstoneService, platform::errSecParam,
       false, false, true},
      {"tombstone delete unavailable", KeychainOperation::remove, tombstoneService,
       platform::errSecNotAvailable, true, false, false},
      {"live delete needs interaction", KeychainOperation::remove, liveService,
       platform::errSecInteractionNotAllowed, false, false, true},
  };
  for (const auto& c : cases) {
    auto keychain = std::make_shared<MemoryKeychain>();
    // A live value exists, so that its add answers duplicate and is followed by an update.
    keychain->putItem(liveItem("value"));
    keychain->inject({.operation = c.operation,
                      .service = c.service,
                      .accessGroup = sessionGroup,
                      .status = c.status});
    SecureSessionStorage storage(keychain, settings_);
    auto fails = [](auto&& operation) {
      try {
        operation();
        return false;
      } catch (const SessionStorageError&) {
        return true;
      }
    };
    EXPECT_EQ(fails([&] { storage.retrieve(key); }), c.retrieve) << c.name << ": retrieve";
    EXPECT_EQ(fails([&] { storage.store(key, "v"); }), c.store) << c.name << ": store";
    EXPECT_EQ(fails([&] { storage.remove(key); }), c.remove) << c.name << ": remove";
  }
}

// --- the process-wide lock -------------------------------------------------------------------

// Counts keyring calls that overlap; the storage's lock must keep them apart across copies and
// threads.
class OverlapCountingKeychain final : public platform::Keychain {
 public:
  platform::KeychainCopyResult copyMatching(const platform::KeychainQuery& query) override {
    Entry entry(*this);
    return inner_.copyMatching(query);
  }
  KeychainStatus add(const platform::KeychainQuery& query) override {
    Entry entry(*this);
    return inner_.add(query);
  }
  KeychainStatus update(const platform::KeychainQuery& query,
                        const platform::KeychainAttributes& attributes) override {
    Entry entry(*this);
    return inner_.update(query, attributes);
  }
  KeychainStatus remove(const platform::KeychainQuery& query) override {
    Entry entry(*this);
    return inner_.remove(query);
  }

  MemoryKeychain& inner() { return inner_; }
  int overlaps() const { return overlaps_; }

 private:
  struct Entry {
    explicit Entry(OverlapCountingKeychain& owner) : owner(owner) {
      if (owner.inside_.fetch_add(1) != 0) ++owner.overlaps_;
      // Widen the window in which an unserialised caller would overlap: work for a moment,
      // without giving the processor away (which costs a time slice on a busy machine).
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    ~Entry() { owner.inside_.fetch_sub(1); }
    OverlapCountingKeychain& owner;
  };

  MemoryKeychain inner_;
  std::atomic<int> inside_ = 0;
  std::atomic<int> overlaps_ = 0;
};

TEST(SecureSessionStorageLockTest, OperationsFromManyThreadsNeverOverlap) {
  auto keychain = std::make_shared<OverlapCountingKeychain>();
  keychain->inner().putItem(widgetItem("from-widgets", "shared"));
  const core::TableBuildSettings settings(validSettings());
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      SecureSessionStorage storage(keychain, settings);  // a copy of its own per thread
      for (int i = 0; i < 60; ++i) {
        const std::string value = std::to_string(t) + ":" + std::to_string(i);
        try {
          switch (i % 3) {
            case 0:
              storage.store("shared", value);
              break;
            case 1:
              (void)storage.retrieve("shared");
              break;
            default:
              storage.remove(t % 2 == 0 ? "shared" : "own-" + std::to_string(t));
          }
        } catch (const SessionStorageError&) {
          ++failures;  // interleaved steps see each other's half-done work
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(keychain->overlaps(), 0);
}

}  // namespace
}  // namespace quorvel::store
