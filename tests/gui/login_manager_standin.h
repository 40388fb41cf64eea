#pragma once

// A login manager stand-in (python3-dbusmock's logind template) on a system bus of the test's
// own: its session's LockedHint, the machine's PrepareForSleep and the sleep delays taken.
// Made before anything in the process reaches a system bus, it points the process's system bus
// address at its own bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace login_manager {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
constexpr const char* sessionPath = "/org/freedesktop/login1/session/c1";
constexpr const char* mock = "org.freedesktop.DBus.Mock";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using LoginVariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Inhibitor {
  std::string what;
  std::string who;
  std::string mode;
};

class LoginManagerStandIn {
 public:
  // Each step depends on the one before, and a failure returns at once, leaving the later members
  // null.
  LoginManagerStandIn() {
    GError* error = nullptr;
    daemon_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon",
                                   "--session", "--nofork", "--print-address=1", nullptr));
    if (!daemon_) {
      fail("dbus-daemon", error);
      return;
    }
    std::unique_ptr<GDataInputStream, ObjectUnref> out(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
    std::unique_ptr<char, decltype(&g_free)> line(
        g_data_input_stream_read_line_utf8(out.get(), nullptr, nullptr, &error), &g_free);
    if (!line) {
      fail("the bus address", error);
      return;
    }
    address_ = line.get();
    // Set before dbusmock starts, so the child inherits it and its "--system" reaches this bus.
    // Anything in this process that opens the system bus afterwards lands here too.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

    bus_.reset(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!bus_) {
      fail("the private bus", error);
      return;
    }

    mock_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "/usr/bin/python3", "-m",
                                 "dbusmock", "--system", "--template", "logind", nullptr));
    if (!mock_) {
      fail("dbusmock", error);
      return;
    }
    // dbusmock claims the name some time after it starts: polls every 20 ms for up to 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!hasOwner()) {
      if (std::chrono::steady_clock::now() > deadline) {
        fail("logind stand-in", nullptr);
        return;
      }
      g_usleep(20000);
    }
    // The template has no GetSessionByPID: every process belongs to the one session.
    call(managerPath, mock, "AddMethod",
         g_variant_new("(sssss)", manager, "GetSessionByPID", "u", "o",
                       (std::string("ret = '") + sessionPath + "'").c_str()));
    // Adds the session object at sessionPath, which GetSessionByPID returns and setLockedHint
    // addresses.
    call(managerPath, mock, "AddSession",
         g_variant_new("(ssusb)", "c1", "seat0", 1000u, "abogada", TRUE));
  }

  ~LoginManagerStandIn() {
    // The mock goes first, while its bus still runs; a process that never started is skipped.
    for (auto* process : {mock_.get(), daemon_.get()}) {
      if (!process) continue;
      g_subprocess_force_exit(process);
      g_subprocess_wait(process, nullptr, nullptr);
    }
  }

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // A D-Bus error becomes a test failure naming the method, and the reply then comes back null;
  // the reply is owned by the returned pointer.
  LoginVariantPtr call(const char* path, const char* interface, const char* method,
                       GVariant* parameters) {
    GError* error = nullptr;
    LoginVariantPtr reply(g_dbus_connection_call_sync(bus_.get(), login1, path, interface, method,
                                                      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      5000, nullptr, &error));
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  void setLockedHint(bool locked) {
    call(sessionPath, "org.freedesktop.login1.Session", "SetLockedHint",
         g_variant_new("(b)", locked));
  }

  // The signal goes out through the mock's EmitSignal, with the single boolean wrapped as a
  // variant in an "av" array.
  void prepareForSleep(bool sleeping) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(sleeping));
    call(managerPath, mock, "EmitSignal",
         g_variant_new("(sssav)", manager, "PrepareForSleep", "b", &args));
  }

  // Each entry of ListInhibitors carries what, who, why, mode, uid and pid; only what, who and
  // mode are kept. A failed call gives an empty list.
  std::vector<Inhibitor> inhibitors() {
    std::vector<Inhibitor> found;
    auto reply = call(managerPath, manager, "ListInhibitors", nullptr);
    if (!reply) return found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(ssssuu))", &iter);
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
      found.push_back({what, who, mode});
    }
    g_variant_iter_free(iter);
    return found;
  }

  // Whether the window's sleep delay is held.
  bool delayHeld() {
    for (const auto& inhibitor : inhibitors()) {
      if (inhibitor.what == "sleep" && inhibitor.who == "Quorvel" && inhibitor.mode == "delay") {
        return true;
      }
    }
    return false;
  }

 private:
  // Errors are ignored and read as not owned, so the polling loop retries until its deadline.
  bool hasOwner() {
    LoginVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", login1), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }

  // Takes ownership of `error` and frees it; a null one leaves only the step's name.
  void fail(const char* what, GError* error) {
    error_ = std::string("could not start ") + what;
    if (error) {
      error_ += std::string(": ") + error->message;
      g_error_free(error);
    }
  }

  std::unique_ptr<GSubprocess, ObjectUnref> daemon_;
  std::unique_ptr<GSubprocess, ObjectUnref> mock_;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus_;
  std::string address_;
  std::string error_;
};

}  // namespace login_manager

using login_manager::Inhibitor;
using login_manager::LoginManagerStandIn;

}  // namespace quorvel::testing
