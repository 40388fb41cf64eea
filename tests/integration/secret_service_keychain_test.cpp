// Against the session's real Secret Service: the unlocked throwaway gnome-keyring that
// scripts/test starts.

#include "platform/keychain/linux/secret_service_keychain.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/keychain_contract.h"

namespace quorvel::platform::testing {

INSTANTIATE_TEST_SUITE_P(SecretService, KeychainContract,
                         ::testing::Values(KeychainUnderTest{
                             "SecretService",
                             [] { return std::make_unique<SecretServiceKeychain>(); }}),
                         keychainName);

namespace {

// Nothing may prompt: with no display a prompt cannot appear and fails instead of waiting.
struct NoDisplay : ::testing::Environment {
  void SetUp() override { unsetenv("DISPLAY"); }
};
const auto* const noDisplay =
    ::testing::AddGlobalTestEnvironment(std::make_unique<NoDisplay>().release());  // gtest owns it

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";

// Talks to the keyring directly, to see and arrange what the keychain cannot.
class SecretBus {
 public:
  SecretBus() : connection_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    auto opened = call(kServicePath, kServiceInterface, "OpenSession",
                       g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (opened) {
      const char* path = nullptr;
      g_variant_get_child(opened.get(), 1, "&o", &path);
      session_ = path;
    }
  }

  VariantPtr call(const std::string& path, const char* interface, const char* method,
                  GVariant* arguments, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_.get(), kSecrets, path.c_str(), interface, method, arguments,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << (error ? error->message : "no reply");
      g_clear_error(&error);
    }
    return VariantPtr(reply);
  }

  // A plain-session secret, as the keyring's methods take them.
  GVariant* secret(const std::string& bytes) const {
    return g_variant_new(
        "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1),
        "text/plain");
  }

  static GVariant* attributes(const std::string& service, const std::string& account,
                              const std::string& group) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "xdg:schema", "app.quorvel.Keychain");
    g_variant_builder_add(&builder, "{ss}", "service", service.c_str());
    g_variant_builder_add(&builder, "{ss}", "account", account.c_str());
    g_variant_builder_add(&builder, "{ss}", "access_group", group.c_str());
    return g_variant_builder_end(&builder);
  }

 private:
  std::unique_ptr<GDBusConnection, ObjectUnref> connection_;
  std::string session_;
};

// Records the Secret Service methods this process calls that unlock or prompt. The keychain
// shares the process's session bus connection, so its calls pass through here.
class UnlockWatch {
 public:
  UnlockWatch() : connection_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    std::lock_guard lock(log().mutex);
    log().calls.clear();
    filter_ =
        g_dbus_connection_add_filter(connection_.get(), &UnlockWatch::filter, nullptr, nullptr);
  }
  ~UnlockWatch() { g_dbus_connection_remove_filter(connection_.get(), filter_); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(log().mutex);
    return log().calls;
  }

 private:
  // Process-wide: a filter may still run briefly after its removal.
  struct Log {
    std::mutex mutex;
    std::vector<std::string> calls;
  };
  static Log& log() {
    static Log instance;
    return instance;
  }

  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer) {
    if (incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    std::string name = std::string(interface ? interface : "") + "." + (member ? member : "");
    if (name == "org.freedesktop.Secret.Service.Unlock" ||
        name == "org.freedesktop.Secret.Prompt.Prompt") {
      std::lock_guard lock(log().mutex);
      log().calls.push_back(name);
    }
    return message;
  }

  std::unique_ptr<GDBusConnection, ObjectUnref> connection_;
  guint filter_ = 0;
};

std::string uniqueSuffix() {
  return std::to_string(std::random_device{}());
}

KeychainQuery itemQuery(const std::string& service, const std::string& account) {
  return {.itemClass = KeychainItemClass::genericPassword,
          .service = service,
          .account = account,
          .accessGroup = "team.app.quorvel",
          .useDataProtectionKeychain = true};
}

TEST(SecretServiceKeychain, NewItemsGoToTheDefaultCollectionUnderTheirAttributes) {
  SecretServiceKeychain keychain;
  const std::string service = "test.keychain.placement." + uniqueSuffix();
  auto query = itemQuery(service, "key");
  query.valueData = "secret";
  ASSERT_EQ(keychain.add(query), errSecSuccess);

  SecretBus bus;
  auto alias = bus.call(kServicePath, kServiceInterface, "ReadAlias",
                        g_variant_new("(s)", "default"), "(o)");
  auto found =
      bus.call(kServicePath, kServiceInterface, "SearchItems",
               g_variant_new("(@a{ss})", SecretBus::attributes(service, "key", "team.app.quorvel")),
               "(aoao)");
  ASSERT_TRUE(alias && found);
  const char* collection = nullptr;
  g_variant_get(alias.get(), "(&o)", &collection);
  VariantPtr unlocked(g_variant_get_child_value(found.get(), 0));
  ASSERT_EQ(g_variant_n_children(unlocked.get()), 1u);
  const char* item = nullptr;
  g_variant_get_child(unlocked.get(), 0, "&o", &item);
  EXPECT_THAT(item, ::testing::StartsWith(std::string(collection) + "/"));

  EXPECT_EQ(keychain.remove(itemQuery(service, "key")), errSecSuccess);
}

TEST(SecretServiceKeychain, AnotherInstanceSeesTheSameItems) {
  const std::string service = "test.keychain.shared." + uniqueSuffix();
  auto written = itemQuery(service, "key");
  written.valueData = KeychainData("\0shared\xff", 8);
  ASSERT_EQ(SecretServiceKeychain().add(written), errSecSuccess);

  auto read = itemQuery(service, "key");
  read.returnData = true;
  SecretServiceKeychain other;
  auto answer = other.copyMatching(read);
  ASSERT_EQ(answer.status, errSecSuccess);
  ASSERT_NE(answer.data(), nullptr);
  EXPECT_EQ(*answer.data(), *written.valueData);
  EXPECT_EQ(other.remove(itemQuery(service, "key")), errSecSuccess);
}

// A second keyring holding one of our items, locked. Unlocking it would need the user's
// password, so the keychain must neither read, change nor delete that item.
class LockedCollection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = std::make_unique<SecretBus>();
    service_ = "test.keychain.locked." + uniqueSuffix();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(("Locked " + service_).c_str()));
    auto created = bus_->call(
        kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "CreateWithMasterPassword",
        g_variant_new("(a{sv}@(oayays))", &properties, bus_->secret("locked-password")), "(o)");
    ASSERT_TRUE(created);
    const char* path = nullptr;
    g_variant_get(created.get(), "(&o)", &path);
    collection_ = path;

    GVariantBuilder item;
    g_variant_builder_init(&item, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&item, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string("locked item"));
    g_variant_builder_add(&item, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          SecretBus::attributes(service_, "key", "team.app.quorvel"));
    ASSERT_TRUE(bus_->call(collection_, kCollectionInterface, "CreateItem",
                           g_variant_new("(a{sv}@(oayays)b)", &item, bus_->secret("hidden"), FALSE),
                           "(oo)"));

    const char* toLock[] = {collection_.c_str(), nullptr};
    ASSERT_TRUE(bus_->call(kServicePath, kServiceInterface, "Lock", g_variant_new("(^ao)", toLock),
                           "(aoo)"));
  }

  static void TearDownTestSuite() {
    if (!collection_.empty())
      bus_->call(collection_, kCollectionInterface, "Delete", nullptr, "(o)");
    bus_.reset();
  }

  static inline std::unique_ptr<SecretBus> bus_;
  static inline std::string service_;
  static inline std::string collection_;
};

TEST_F(LockedCollection, ItemsThatNeedAnUnlockAreInteractionNotAllowed) {
  UnlockWatch watch;
  SecretServiceKeychain keychain;
  auto read = itemQuery(service_, "key");
  read.returnData = true;
  read.interactionNotAllowed = true;
  auto answer = keychain.copyMatching(read);
  EXPECT_EQ(answer.status, errSecInteractionNotAllowed);
  EXPECT_EQ(answer.result, KeychainResult{});
  EXPECT_EQ(keychain.copyMatching(itemQuery(service_, "key")).status, errSecInteractionNotAllowed);
  EXPECT_EQ(keychain.update(itemQuery(service_, "key"), {.valueData = KeychainData("new")}),
            errSecInteractionNotAllowed);
  EXPECT_EQ(keychain.remove(itemQuery(service_, "key")), errSecInteractionNotAllowed);

  auto again = itemQuery(service_, "key");
  again.valueData = "other";
  EXPECT_EQ(keychain.add(again), errSecDuplicateItem) << "the locked item still exists";

  // The default keyring stays usable meanwhile.
  auto elsewhere = itemQuery(service_, "elsewhere");
  elsewhere.valueData = "v";
  EXPECT_EQ(keychain.add(elsewhere), errSecSuccess);
  EXPECT_EQ(keychain.remove(itemQuery(service_, "elsewhere")), errSecSuccess);

  auto stillLocked = bus_->call(collection_, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", kCollectionInterface, "Locked"), "(v)");
  ASSERT_TRUE(stillLocked);
  VariantPtr locked;
  {
    GVariant* inner = nullptr;
    g_variant_get(stillLocked.get(), "(v)", &inner);
    locked.reset(inner);
  }
  EXPECT_TRUE(g_variant_get_boolean(locked.get())) << "nothing may unlock the keyring";
  EXPECT_THAT(watch.calls(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quorvel::platform::testing
