// The keychain when the Secret Service cannot help: nobody owns its name, or its owner never
// answers. Runs on a private session bus of its own, without a display, so that nothing can be
// started or shown.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/keychain/linux/secret_service_keychain.h"
#include "private_bus.h"

namespace quorvel::platform {
namespace {

using test_bus::ObjectUnref;
using test_bus::PrivateBus;

const auto* const privateBus =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PrivateBus>().release());  // gtest owns it

KeychainQuery itemQuery() {
  return {.itemClass = KeychainItemClass::genericPassword,
          .service = "test.keychain.unreachable",
          .account = "key",
          .accessGroup = "team.app.quorvel",
          .useDataProtectionKeychain = true,
          .valueData = "value",
          .returnData = true};
}

struct Operation {
  const char* name;
  std::function<KeychainStatus(Keychain&)> run;
};

const std::vector<Operation> operations = {
    {"copyMatching",
     [](Keychain& k) {
       auto answer = k.copyMatching(itemQuery());
       EXPECT_EQ(answer.result, KeychainResult{});
       return answer.status;
     }},
    {"add", [](Keychain& k) { return k.add(itemQuery()); }},
    {"update", [](Keychain& k) { return k.update(itemQuery(), {.valueData = "new"}); }},
    {"remove", [](Keychain& k) { return k.remove(itemQuery()); }},
};

TEST(UnreachableKeychain, NoSecretServiceOnTheBusIsNotAvailable) {
  SecretServiceKeychain keychain;
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    EXPECT_EQ(operation.run(keychain), errSecNotAvailable);
  }
}

// Owns the Secret Service name and swallows every call made to it.
class SilentService {
 public:
  SilentService() {
    GError* error = nullptr;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        PrivateBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!connection_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_dbus_connection_add_filter(connection_.get(), &SilentService::swallow, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    EXPECT_EQ(result, 1u) << "the test must own the name";
  }

  ~SilentService() {
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

 private:
  static GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                               gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  std::unique_ptr<GDBusConnection, ObjectUnref> connection_;
};

TEST(UnreachableKeychain, ASecretServiceThatNeverAnswersIsNotAvailable) {
  SilentService silent;
  SecretServiceKeychain keychain;
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(operation.run(keychain), errSecNotAvailable);
    // Ended by the keychain's own bound of 2 s, not by the D-Bus default of 25 s that an
    // unbounded call waits; a busy machine adds moments to the bound, not seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  }
}

}  // namespace
}  // namespace quorvel::platform
