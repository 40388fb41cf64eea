#include "platform/device_auth/linux/fingerprint_reader.h"

#include <memory>
#include <utility>

#include "core/async/callback_awaiter.h"

namespace quorvel::platform {

namespace {

// The service may first have to start and look for its readers.
constexpr int kAnswerTimeoutMs = 10000;

using Answer = std::unique_ptr<core::OnceCallback<bool>>;

void devicesListed(GObject* source, GAsyncResult* result, gpointer data) {
  Answer answered(static_cast<core::OnceCallback<bool>*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // No service (nothing installed), no permission, or the service failed: no reader to offer.
    g_error_free(error);
    (*answered)(false);
    return;
  }
  GVariant* devices = g_variant_get_child_value(reply, 0);
  const bool any = g_variant_n_children(devices) > 0;
  g_variant_unref(devices);
  g_variant_unref(reply);
  (*answered)(any);
}

void ask(GDBusConnection* bus, Answer answered) {
  g_dbus_connection_call(bus, fingerprintServiceName, fingerprintManagerPath,
                         fingerprintManagerInterface, "GetDevices", nullptr, G_VARIANT_TYPE("(ao)"),
                         G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, devicesListed,
                         answered.release());
}

void systemBusReady(GObject*, GAsyncResult* result, gpointer data) {
  Answer answered(static_cast<core::OnceCallback<bool>*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_error_free(error);
    (*answered)(false);
    return;
  }
  ask(bus, std::move(answered));
  g_object_unref(bus);
}

}  // namespace

void askForFingerprintReader(GDBusConnection* bus, core::OnceCallback<bool> answered) {
  auto waiting = std::make_unique<core::OnceCallback<bool>>(std::move(answered));
  if (bus) {
    ask(bus, std::move(waiting));
  } else {
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, systemBusReady, waiting.release());
  }
}

core::Task<bool> systemHasFingerprintReader() {
  auto answer = core::completionOf<bool>(false, [](core::OnceCallback<bool> done) {
    askForFingerprintReader(nullptr, std::move(done));
  });
  co_return co_await answer;
}

}  // namespace quorvel::platform
