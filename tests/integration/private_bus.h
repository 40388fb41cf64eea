// A private session bus for tests that must not reach the desktop's services.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quorvel::platform::test_bus {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// A bus daemon with no services to start, set as the session bus before anything connects;
// without a display, so that nothing can be shown either.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("DISPLAY");
    bus_.reset(g_test_dbus_new(G_TEST_DBUS_NONE));
    g_test_dbus_up(bus_.get());
  }
  void TearDown() override { g_test_dbus_stop(bus_.get()); }

  static std::string address() { return g_getenv("DBUS_SESSION_BUS_ADDRESS"); }

 private:
  std::unique_ptr<GTestDBus, ObjectUnref> bus_;
};

}  // namespace quorvel::platform::test_bus
