// The keychain when the default keyring cannot take new items: there is none, or it is locked.
// Each test starts a gnome-keyring of its own on a private session bus, with throwaway folders
// and no display, so that locking or lacking the default keyring disturbs no other test.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain/linux/secret_service_keychain.h"
#include "private_bus.h"

namespace quorvel::platform {
namespace {

using test_bus::ObjectUnref;
using test_bus::PrivateBus;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

const auto* const privateBus =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PrivateBus>().release());  // gtest owns it

// A reference of its own each time: a reference kept to the end would make the private bus's
// teardown wait for the connection to go.
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
ConnectionPtr sessionBus() {
  return ConnectionPtr(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

VariantPtr callKeyring(const char* path, const char* interface, const char* method,
                       GVariant* arguments, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(sessionBus().get(), kSecrets, path, interface,
                                                method, arguments, G_VARIANT_TYPE(replyType),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    ADD_FAILURE() << method << ": " << (error ? error->message : "no reply");
    g_clear_error(&error);
  }
  return VariantPtr(reply);
}

bool keyringOnBus() {
  VariantPtr owned(g_dbus_connection_call_sync(
      sessionBus().get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kSecrets), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr));
  gboolean has = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &has);
  return has;
}

// A gnome-keyring of this test alone: with a login keyring that is the default (unlocked with a
// throwaway password), or with no keyring of the user's at all.
class OwnKeyring {
 public:
  explicit OwnKeyring(bool withLoginKeyring) {
    char folderTemplate[] = "/tmp/quorvel-keyring.XXXXXX";
    folder_ = mkdtemp(folderTemplate);
    std::vector<std::string> environment = {
        "HOME=" + folder_,
        "XDG_DATA_HOME=" + folder_ + "/data",
        "XDG_RUNTIME_DIR=" + folder_,
        "XDG_CONFIG_HOME=" + folder_ + "/config",
        std::string("DBUS_SESSION_BUS_ADDRESS=") + g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {"gnome-keyring-daemon", "--foreground",
                                          "--components=secrets"};
    if (withLoginKeyring) arguments.emplace_back("--unlock");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int input = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), envp.data(),
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, &input, nullptr, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    if (withLoginKeyring) {
      const std::string password = "throwaway";
      EXPECT_EQ(write(input, password.data(), password.size()),
                static_cast<ssize_t>(password.size()));
    }
    close(input);
    for (int i = 0; i < 200 && !keyringOnBus(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(keyringOnBus()) << "gnome-keyring-daemon did not start";
  }

  ~OwnKeyring() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
    // Wait until the name is released, so that the next test's keyring can take it.
    for (int i = 0; i < 100 && keyringOnBus(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  OwnKeyring(const OwnKeyring&) = delete;
  OwnKeyring& operator=(const OwnKeyring&) = delete;

 private:
  std::string folder_;
  GPid pid_ = 0;
};

// Records the Secret Service methods this process calls that unlock, prompt or create a keyring.
class PromptWatch {
 public:
  PromptWatch() : connection_(sessionBus()) {
    filter_ = g_dbus_connection_add_filter(connection_.get(), &filter, this, nullptr);
  }
  ~PromptWatch() { g_dbus_connection_remove_filter(connection_.get(), filter_); }
  PromptWatch(const PromptWatch&) = delete;
  PromptWatch& operator=(const PromptWatch&) = delete;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    if (!incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      const char* interface = g_dbus_message_get_interface(message);
      const char* member = g_dbus_message_get_member(message);
      std::string name = std::string(interface ? interface : "") + "." + (member ? member : "");
      if (name == "org.freedesktop.Secret.Service.Unlock" ||
          name == "org.freedesktop.Secret.Service.CreateCollection" ||
          name == "org.freedesktop.Secret.Prompt.Prompt") {
        auto* watch = static_cast<PromptWatch*>(self);
        std::lock_guard lock(watch->mutex_);
        watch->calls_.push_back(name);
      }
    }
    return message;
  }

  ConnectionPtr connection_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  guint filter_ = 0;
};

KeychainQuery newItem(const std::string& account) {
  return {.itemClass = KeychainItemClass::genericPassword,
          .service = "test.keychain.default",
          .account = account,
          .accessGroup = "team.app.quorvel",
          .useDataProtectionKeychain = true,
          .valueData = "value"};
}

void lockDefaultKeyring() {
  auto alias = callKeyring(kServicePath, kServiceInterface, "ReadAlias",
                           g_variant_new("(s)", "default"), "(o)");
  ASSERT_TRUE(alias);
  const char* collection = nullptr;
  g_variant_get(alias.get(), "(&o)", &collection);
  const char* toLock[] = {collection, nullptr};
  ASSERT_TRUE(callKeyring(kServicePath, kServiceInterface, "Lock", g_variant_new("(^ao)", toLock),
                          "(aoo)"));
}

TEST(DefaultKeyring, WithoutOneNewItemsAreInteractionNotAllowed) {
  OwnKeyring keyring(false);
  PromptWatch watch;
  SecretServiceKeychain keychain;
  EXPECT_EQ(keychain.add(newItem("key")), errSecInteractionNotAllowed);
  auto read = newItem("key");
  read.returnData = true;
  EXPECT_EQ(keychain.copyMatching(read).status, errSecItemNotFound);
  EXPECT_EQ(keychain.remove(newItem("key")), errSecItemNotFound);
  EXPECT_THAT(watch.calls(), ::testing::IsEmpty()) << "nothing may create a keyring";
}

// Whether the keychain finds the lock on its first add, or meets it after an earlier add found
// the keyring open.
TEST(DefaultKeyring, WhenLockedNewItemsAreInteractionNotAllowed) {
  OwnKeyring keyring(true);
  SecretServiceKeychain earlier;
  ASSERT_EQ(earlier.add(newItem("before-the-lock")), errSecSuccess);
  lockDefaultKeyring();

  PromptWatch watch;
  SecretServiceKeychain fresh;
  EXPECT_EQ(fresh.add(newItem("key")), errSecInteractionNotAllowed);
  EXPECT_EQ(earlier.add(newItem("key")), errSecInteractionNotAllowed);
  // The item written before the lock is there, and out of reach.
  auto read = newItem("before-the-lock");
  read.returnData = true;
  EXPECT_EQ(fresh.copyMatching(read).status, errSecInteractionNotAllowed);
  EXPECT_THAT(watch.calls(), ::testing::IsEmpty()) << "nothing may unlock the keyring";
}

}  // namespace
}  // namespace quorvel::platform
