// The application's request for the widgets' gallery, on a private session bus: a running widget
// host (here, a connection owning its name) is left alone; without one, the host program is
// started with "--gallery". The host program is a stand-in that writes down how it was started.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/widgets/linux/dbus_widget_center.h"
#include "private_bus.h"

namespace quorvel::platform {
namespace {

using test_bus::PrivateBus;

const auto* const privateBus =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PrivateBus>().release());  // gtest owns it

bool iterateUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10'000);
  }
  return true;
}

bool nameOwned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", widgetHostBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

TEST(WidgetGalleryStart, TheHostIsStartedForItsGalleryOnlyWhenNoneRuns) {
  char folderTemplate[] = "/tmp/widget-gallery-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::filesystem::path folder = folderTemplate;
  const auto started = folder / "host-started";
  const auto program = folder / "quorvel-widgets";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << started.string() << "'\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  DbusWidgetCenter center(program);

  // A host owns the name: nothing is started.
  const guint owner =
      g_bus_own_name(G_BUS_TYPE_SESSION, widgetHostBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(iterateUntil(nameOwned, std::chrono::seconds(10)));
  center.openGallery();
  // A program started by mistake writes its file on its own time, which nothing here marks: this
  // only bounds how long the test looks for it.
  iterateUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_FALSE(std::filesystem::exists(started));

  // None: the host is started, showing its gallery.
  g_bus_unown_name(owner);
  ASSERT_TRUE(iterateUntil([] { return !nameOwned(); }, std::chrono::seconds(10)));
  center.openGallery();
  std::string arguments;
  ASSERT_TRUE(iterateUntil(
      [&] {
        std::ifstream in(started);
        arguments.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !arguments.empty();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(arguments, "--gallery\n");

  // A missing program changes nothing and shows nothing.
  DbusWidgetCenter missing(folder / "absent");
  missing.openGallery();
  // What it would complain of comes on its own time: this only bounds how long the test listens.
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorvel::platform
