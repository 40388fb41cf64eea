// Forgetting the window's access while the real keyring is locked, then starting again with it
// unlocked: the saved web sign-in must not come back. A gnome-keyring of this test alone, on a
// private session bus, is locked and then restarted unlocked over the same keyring files.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/user_defaults.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "private_bus.h"
#include "workspace/workspace_harness.h"

namespace quorvel::workspace::testing {
namespace {

using platform::test_bus::ObjectUnref;
using platform::test_bus::PrivateBus;

// Registered at static initialisation, so the private session bus is up before any test and every
// D-Bus call in this file goes to it.
const auto* const privateBus =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PrivateBus>().release());  // gtest owns it

// The Secret Service's well-known bus name, which `keyringOnBus` polls.
constexpr const char* kSecrets = "org.freedesktop.secrets";

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// Makes a synchronous Secret Service call with a five-second timeout. On error or timeout it
// records a failure and returns an empty pointer, so callers can `ASSERT_TRUE` on the result.
VariantPtr call(const char* path, const char* interface, const char* method, GVariant* arguments,
                const char* replyType) {
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), kSecrets, path, interface, method,
                                                arguments, G_VARIANT_TYPE(replyType),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    ADD_FAILURE() << method << ": " << (error ? error->message : "no reply");
    g_clear_error(&error);
  }
  return VariantPtr(reply);
}

// Asks the bus daemon whether any process owns the Secret Service name. A failed query counts as
// no owner.
bool keyringOnBus() {
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  VariantPtr owned(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kSecrets), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr));
  gboolean has = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &has);
  return has;
}

// gnome-keyring over `folder`, its login keyring unlocked with a throwaway password at start,
// as a desktop session's login does.
class LoginKeyring {
 public:
  // Each daemon's home, data, config and runtime folders all point into `folder`, so a second
  // daemon over the same folder reopens the same keyring files.
  explicit LoginKeyring(const std::string& folder) {
    std::vector<std::string> environment = {
        "HOME=" + folder,
        "XDG_DATA_HOME=" + folder + "/data",
        "XDG_RUNTIME_DIR=" + folder,
        "XDG_CONFIG_HOME=" + folder + "/config",
        std::string("DBUS_SESSION_BUS_ADDRESS=") + g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {"gnome-keyring-daemon", "--foreground",
                                          "--components=secrets", "--unlock"};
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
    // With `--unlock`, the daemon reads the login password from its standard input; closing the
    // pipe ends the input.
    const std::string password = "throwaway";
    EXPECT_EQ(write(input, password.data(), password.size()),
              static_cast<ssize_t>(password.size()));
    close(input);
    // Polls for up to 200 × 50 ms, ten seconds in all, until the daemon owns the Secret Service
    // name.
    for (int i = 0; i < 200 && !keyringOnBus(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(keyringOnBus()) << "gnome-keyring-daemon did not start";
  }

  // Stops and reaps the daemon, then waits up to 100 × 20 ms, two seconds, for the name to be
  // released so that the next `LoginKeyring` can take it.
  ~LoginKeyring() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
    for (int i = 0; i < 100 && keyringOnBus(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  LoginKeyring(const LoginKeyring&) = delete;
  LoginKeyring& operator=(const LoginKeyring&) = delete;

  // Locks the collection behind the `default` alias, the way a locked desktop keyring would look.
  void lock() const {
    auto alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                      g_variant_new("(s)", "default"), "(o)");
    ASSERT_TRUE(alias);
    const char* collection = nullptr;
    g_variant_get(alias.get(), "(&o)", &collection);
    // The Secret Service answers `/` when no collection holds the alias, so locking would target
    // nothing.
    ASSERT_STRNE(collection, "/");
    const char* toLock[] = {collection, nullptr};
    ASSERT_TRUE(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(^ao)", toLock), "(aoo)"));
  }

 private:
  // Stays 0 if spawning failed, in which case the destructor only waits on the bus name.
  GPid pid_ = 0;
};

// The saved sign-in's own item, read through a keychain of its own.
bool savedSignInItem() {
  // A new keychain each time, so nothing the workspace's own keychain holds affects the answer.
  platform::SecretServiceKeychain keychain;
  platform::KeychainQuery query{.itemClass = platform::KeychainItemClass::genericPassword,
                                .service = "app.quorvel.desktop.session",
                                .account = "quorvel.workspace.cookies.v1.quorvel.test:443",
                                .accessGroup = "TEAM.app.quorvel.desktop",
                                .useDataProtectionKeychain = true};
  query.returnData = true;
  query.matchLimit = platform::KeychainMatchLimit::one;
  const auto answer = keychain.copyMatching(query);
  // Only found or not-found are expected; any other status is recorded as a failure and also
  // returns false.
  EXPECT_TRUE(answer.status == platform::errSecSuccess ||
              answer.status == platform::errSecItemNotFound)
      << answer.status;
  return answer.status == platform::errSecSuccess;
}

// Two starts share one keyring folder and one session-state file. The first start saves a sign-in
// and then fails to remove it from the locked keyring. The second start, with the keyring
// unlocked, must end with no item and no pending-removal flag.
TEST(ForgetOnALockedKeyring, TheForgottenSignInIsGoneAtTheNextStartWithTheKeyringUnlocked) {
  char folderTemplate[] = "/tmp/quorvel-forget-keyring.XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  const auto state = std::filesystem::path(folder) / "state" / "session.json";
  {
    LoginKeyring keyring(folder);
    WorkspaceHarness h;
    h.ownKeychain = std::make_shared<platform::SecretServiceKeychain>();
    h.sessionState = std::make_shared<core::FileUserDefaults>(state);
    auto& model = h.make();
    h.run(model.restoreSavedSignIn());
    h.cookies().pageSetCookie(signInCookie());
    h.settle();
    ASSERT_TRUE(savedSignInItem());

    keyring.lock();
    // With the keyring locked, removing the saved access fails, and the model stays locked with
    // that message.
    h.run(model.resetWorkspaceSession());
    h.settle();
    EXPECT_TRUE(model.locked.get());
    EXPECT_EQ(model.message.get(),
              "No se pudo eliminar el acceso del llavero. Mantén la app bloqueada y revisa la "
              "seguridad del dispositivo.");
  }  // the process ends, and so does the desktop session

  {
    LoginKeyring keyring(folder);  // the next login unlocks it
    WorkspaceHarness h;
    h.ownKeychain = std::make_shared<platform::SecretServiceKeychain>();
    h.sessionState = std::make_shared<core::FileUserDefaults>(state);
    auto& model = h.make();
    // Prefetch comes before restore, in the same order the application follows at start.
    model.prefetchSavedSignIn();
    h.run(model.restoreSavedSignIn());
    h.settle();
    EXPECT_FALSE(model.locked.get());
    EXPECT_FALSE(model.hadWebSession);
    EXPECT_TRUE(h.cookies().cookies().empty());
    // Exactly one page load: the workspace opens without the saved web session.
    EXPECT_EQ(h.web().loads().size(), 1u);
    EXPECT_FALSE(savedSignInItem());
    // No `Quorvel.webSignInRemovalPending` key is left in the state file once the removal has gone
    // through.
    EXPECT_EQ(core::FileUserDefaults(state).boolean("Quorvel.webSignInRemovalPending"),
              std::nullopt);
  }
  std::error_code ignored;
  // Errors are ignored; a leftover temporary folder does not affect the result.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace quorvel::workspace::testing
