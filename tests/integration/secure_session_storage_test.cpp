// The session storage against the session's real Secret Service: the unlocked throwaway
// gnome-keyring that scripts/test starts.

#include "store/secure_session_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "core/build_settings.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "store/linux/secure_session_storage_keychain.h"

namespace quorvel::store {
namespace {

using platform::KeychainData;
using platform::KeychainQuery;
using platform::SecretServiceKeychain;

// Nothing may prompt: with no display a prompt cannot appear and fails instead of waiting.
struct NoDisplay : ::testing::Environment {
  void SetUp() override { unsetenv("DISPLAY"); }
};
const auto* const noDisplay =
    ::testing::AddGlobalTestEnvironment(std::make_unique<NoDisplay>().release());  // gtest owns it

// Identifiers of this run only, so that runs never see each other's items.
class SessionStorageOnKeyring : public ::testing::Test {
 protected:
  SessionStorageOnKeyring()
      : suffix_(std::to_string(std::random_device{}())),
        appId_("test.quorvel.session." + suffix_),
        widgetGroup_("group.test.quorvel.session." + suffix_),
        settings_(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::appIdentifier), appId_},
            {std::string(core::setting::widgetGroup), widgetGroup_},
            {std::string(core::setting::sessionAccessGroup), "TEAM42." + appId_},
            {std::string(core::setting::widgetAccessGroup), "TEAM42." + widgetGroup_}}) {}

  ~SessionStorageOnKeyring() override {
    for (const auto& service : {appId_ + ".session", appId_ + ".session.retired"}) {
      (void)raw_->remove({.itemClass = platform::KeychainItemClass::genericPassword,
                          .service = service,
                          .useDataProtectionKeychain = true});
    }
  }

  SecureSessionStorage storage() const { return SecureSessionStorage(keychain_, settings_); }

  KeychainQuery query(const std::string& service, const std::string& group,
                      const std::string& key) const {
    return {.itemClass = platform::KeychainItemClass::genericPassword,
            .service = service,
            .account = key,
            .accessGroup = group,
            .useDataProtectionKeychain = true};
  }
  KeychainQuery live(const std::string& key) const {
    return query(appId_ + ".session", "TEAM42." + appId_, key);
  }
  KeychainQuery tombstone(const std::string& key) const {
    return query(appId_ + ".session.retired", "TEAM42." + appId_, key);
  }
  KeychainQuery widgetCopy(const std::string& key) const {
    return query(appId_ + ".session", "TEAM42." + widgetGroup_, key);
  }

  // What the keyring holds for a query, seen through a keychain of its own.
  std::optional<KeychainData> stored(KeychainQuery query) const {
    query.returnData = true;
    query.matchLimit = platform::KeychainMatchLimit::one;
    auto answer = raw_->copyMatching(query);
    if (answer.status != platform::errSecSuccess || !answer.data()) return std::nullopt;
    return *answer.data();
  }
  void put(KeychainQuery query, const KeychainData& data) const {
    query.valueData = data;
    query.accessibility = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    ASSERT_EQ(raw_->add(query), platform::errSecSuccess);
  }

  std::string suffix_;
  std::string appId_;
  std::string widgetGroup_;
  core::TableBuildSettings settings_;
  std::shared_ptr<SecretServiceKeychain> keychain_ = std::make_shared<SecretServiceKeychain>();
  std::shared_ptr<SecretServiceKeychain> raw_ = std::make_shared<SecretServiceKeychain>();
};

TEST_F(SessionStorageOnKeyring, StoreReplaceRemoveAndStoreAgain) {
  const KeychainData first("\x00\x01session\xff", 10);
  storage().store("sb-session", first);
  EXPECT_EQ(storage().retrieve("sb-session"), first);
  EXPECT_EQ(stored(live("sb-session")), first);

  storage().store("sb-session", "second");
  EXPECT_EQ(storage().retrieve("sb-session"), "second");

  storage().remove("sb-session");
  EXPECT_EQ(storage().retrieve("sb-session"), std::nullopt);
  EXPECT_EQ(stored(live("sb-session")), std::nullopt);
  EXPECT_EQ(stored(tombstone("sb-session")), KeychainData(SecureSessionStorage::tombstoneMarker));

  storage().store("sb-session", "third");
  EXPECT_EQ(storage().retrieve("sb-session"), "third");
  EXPECT_EQ(stored(tombstone("sb-session")), std::nullopt);
}

TEST_F(SessionStorageOnKeyring, ATombstoneHidesALiveItemLeftBehind) {
  put(live("cookies"), "left behind");
  put(tombstone("cookies"), KeychainData(SecureSessionStorage::tombstoneMarker));
  EXPECT_EQ(storage().retrieve("cookies"), std::nullopt);
  storage().store("cookies", "fresh");
  EXPECT_EQ(storage().retrieve("cookies"), "fresh");
}

TEST_F(SessionStorageOnKeyring, MovesTheWidgetGroupCopyIntoItsOwnGroup) {
  put(widgetCopy("sb-session"), "from the widget group");
  EXPECT_EQ(storage().retrieve("sb-session"), "from the widget group");
  EXPECT_EQ(stored(live("sb-session")), "from the widget group");
  EXPECT_EQ(stored(widgetCopy("sb-session")), std::nullopt);
  EXPECT_EQ(storage().retrieve("sb-session"), "from the widget group");
}

TEST_F(SessionStorageOnKeyring, ARetiredKeyKeepsItsWidgetGroupCopyUnmoved) {
  storage().remove("sb-session");
  put(widgetCopy("sb-session"), "stale");
  EXPECT_EQ(storage().retrieve("sb-session"), std::nullopt);
  EXPECT_EQ(stored(live("sb-session")), std::nullopt);
  // The next store deletes it.
  storage().store("sb-session", "new");
  EXPECT_EQ(stored(widgetCopy("sb-session")), std::nullopt);
}

// This build's own settings must pass the groups' validation, or every session operation of the
// application would fail.
TEST(SessionStorageWiring, TheBuildsSettingsGiveGroups) {
  auto storage = makeSecureSessionStorage();
  ASSERT_TRUE(storage.groups().has_value());
  const std::string key = "wiring-check-" + std::to_string(std::random_device{}());
  storage.store(key, "value");
  EXPECT_EQ(storage.retrieve(key), "value");
  storage.remove(key);
  EXPECT_EQ(storage.retrieve(key), std::nullopt);
  auto tombstone = KeychainQuery{.itemClass = platform::KeychainItemClass::genericPassword,
                                 .account = key,
                                 .useDataProtectionKeychain = true};
  (void)storage.backend()->remove(tombstone);
}

}  // namespace
}  // namespace quorvel::store
