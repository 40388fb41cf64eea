// Whether the computer has a fingerprint reader, asked of a stand-in for the system's fingerprint
// service (fprintd's manager object) on a private bus: a reader only when the service lists one.

#include "platform/device_auth/linux/fingerprint_reader.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

constexpr const char* kManagerXml = R"(<node>
  <interface name="net.reactivated.Fprint.Manager">
    <method name="GetDevices"><arg type="ao" name="devices" direction="out"/></method>
  </interface>
</node>)";

// The service's manager: lists `devices`, or fails with `failure`.
struct FakeService {
  std::vector<std::string> devices;
  std::optional<std::string> failure;
  int asked = 0;
};

void answerCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<FakeService*>(data);
  ++service->asked;
  if (std::string(method) != "GetDevices") return;
  if (service->failure) {
    g_dbus_method_invocation_return_dbus_error(invocation, service->failure->c_str(),
                                               "Fallo del servicio");
    return;
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("ao"));
  for (const auto& path : service->devices) g_variant_builder_add(&list, "o", path.c_str());
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &list));
}

class FingerprintReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    client_ = connect();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    if (server_) {
      if (registration_) g_dbus_connection_unregister_object(server_, registration_);
      g_dbus_connection_close_sync(server_, nullptr, nullptr);
      g_object_unref(server_);
    }
    if (client_) {
      g_dbus_connection_close_sync(client_, nullptr, nullptr);
      g_object_unref(client_);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  GDBusConnection* connect() {
    GError* error = nullptr;
    auto* connection = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    return connection;
  }

  // The stand-in service on the bus under the service's name.
  void startService(FakeService& service) {
    server_ = connect();
    ASSERT_NE(server_, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    const GDBusInterfaceVTable table{answerCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        server_, fingerprintManagerPath, node->interfaces[0], &table, &service, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    ASSERT_NE(registration_, 0u);
    GVariant* reply = g_dbus_connection_call_sync(
        server_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", fingerprintServiceName, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  std::optional<bool> ask() {
    std::optional<bool> answer;
    askForFingerprintReader(client_,
                            core::OnceCallback<bool>([&](bool found) { answer = found; }, false));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answer && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, TRUE);
    }
    return answer;
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* client_ = nullptr;
  GDBusConnection* server_ = nullptr;
  guint registration_ = 0;
};

TEST_F(FingerprintReaderTest, AReaderOnlyWhenTheServiceListsOne) {
  struct Case {
    const char* what;
    std::vector<std::string> devices;
    std::optional<std::string> failure;
    bool reader;
  };
  const Case cases[] = {
      {"one reader", {"/net/reactivated/Fprint/Device/0"}, std::nullopt, true},
      {"two readers",
       {"/net/reactivated/Fprint/Device/0", "/net/reactivated/Fprint/Device/1"},
       std::nullopt,
       true},
      {"none plugged in", {}, std::nullopt, false},
      {"the service fails", {}, "net.reactivated.Fprint.Error.Internal", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeService service{c.devices, c.failure};
    ASSERT_NO_FATAL_FAILURE(startService(service));
    EXPECT_EQ(ask(), std::optional<bool>(c.reader));
    EXPECT_EQ(service.asked, 1);
    g_dbus_connection_unregister_object(server_, registration_);
    registration_ = 0;
    g_dbus_connection_close_sync(server_, nullptr, nullptr);
    g_clear_object(&server_);
  }
}

// No fingerprint service on the bus (fprintd not installed): no reader, answered at once.
TEST_F(FingerprintReaderTest, NoReaderWithoutTheService) {
  EXPECT_EQ(ask(), std::optional<bool>(false));
}

}  // namespace
}  // namespace quorvel::platform
