#include "platform/widgets/linux/dbus_widget_center.h"

#include <gio/gio.h>

namespace quorvel::platform {

namespace {

void sent(GObject* source, GAsyncResult* result, gpointer) {
  // No host on the bus, or no session bus: the widgets simply are not running.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
}

void busReady(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return;
  }
  g_dbus_connection_call(bus, widgetHostBusName, widgetHostObjectPath, widgetHostInterface,
                         "ReloadAllTimelines", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         5000, nullptr, sent, nullptr);
  g_object_unref(bus);
}

}  // namespace

void DbusWidgetCenter::reloadAllTimelines() {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, busReady, nullptr);
}

}  // namespace quorvel::platform
