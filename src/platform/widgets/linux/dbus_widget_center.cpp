#include "platform/widgets/linux/dbus_widget_center.h"

#include <gio/gio.h>

#include <memory>
#include <string>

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

// Started on its own (GLib reaps it through an intermediate child): the host outlives us.
void startGallery(const std::string& program) {
  if (program.empty()) return;
  std::string flag = "--gallery";
  char* argv[] = {const_cast<char*>(program.c_str()), flag.data(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    // A missing host is the installation's fault; there is nothing to show in its place.
    g_error_free(error);
  }
}

void ownerAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> program(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  gboolean running = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &running);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  if (!running) startGallery(*program);
}

void busReadyForGallery(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> program(static_cast<std::string*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // Without a session bus the host runs on its own, unreachable but usable.
    g_error_free(error);
    startGallery(*program);
    return;
  }
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", widgetHostBusName), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, ownerAnswered, program.release());
  g_object_unref(bus);
}

}  // namespace

DbusWidgetCenter::DbusWidgetCenter(std::filesystem::path hostProgram)
    : hostProgram_(std::move(hostProgram)) {}

void DbusWidgetCenter::reloadAllTimelines() {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, busReady, nullptr);
}

void DbusWidgetCenter::openGallery() {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, busReadyForGallery,
            new std::string(hostProgram_.string()));
}

}  // namespace quorvel::platform
