/*
 * Claims the org.gnome.ScreenSaver name on a session-bus connection of its own and broadcasts
 * ActiveChanged signals from it, as the desktop would. Any failure while connecting or requesting
 * the name stops the constructor and leaves its message in error_, so callers check ready() before
 * calling setActive().
 */
#pragma once

// A stand-in for the desktop's screen saver (org.gnome.ScreenSaver) on the test session's bus.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace quorvel::testing {

// The desktop's screen saver on a connection of its own to the session bus, as GNOME's is.
class ScreenSaverStandIn {
 public:
  ScreenSaverStandIn() {
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error), &g_free);
    if (!address) {
      fail(error);
      return;
    }
    // The message-bus flag makes the new connection register with the bus before returning, which
    // RequestName needs.
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!bus_) {
      fail(error);
      return;
    }
    GVariant* owned = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!owned) {
      fail(error);
      return;
    }
    g_variant_unref(owned);
  }

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  void setActive(bool active) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, "/org/gnome/ScreenSaver",
                                  "org.gnome.ScreenSaver", "ActiveChanged",
                                  g_variant_new("(b)", active), nullptr);
    // Flushing makes sure the signal has left this connection before the test goes on to wait for
    // its effect.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

 private:
  void fail(GError* error) {
    // Takes ownership of the error and frees it; a null error is recorded as "no session bus".
    error_ = error ? error->message : "no session bus";
    if (error) g_error_free(error);
  }

  struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  std::unique_ptr<GDBusConnection, Unref> bus_;
  std::string error_;
};

}  // namespace quorvel::testing
