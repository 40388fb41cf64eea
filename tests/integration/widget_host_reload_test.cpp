// The application's reload reaches the widget host over the session bus: after the connection
// was deleted the widgets show the disconnected state at once.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

#include "gui/widget_host_fixture.h"

namespace quorvel::widgets::testing {
namespace {

// Calls ReloadAllTimelines from a connection of its own, as the application does.
bool callReload() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* peer = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!peer) {
    g_clear_error(&error);
    return false;
  }
  struct Reply {
    bool done = false;
    bool ok = false;
  };
  auto reply = std::make_shared<Reply>();
  auto* held = new std::shared_ptr<Reply>(reply);
  g_dbus_connection_call(
      peer, widgetHostBusName, widgetHostObjectPath, widgetHostInterface, "ReloadAllTimelines",
      nullptr, G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Reply>> r(static_cast<std::shared_ptr<Reply>*>(data));
        GError* callError = nullptr;
        GVariant* value =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &callError);
        (*r)->ok = value != nullptr;
        if (value) g_variant_unref(value);
        g_clear_error(&callError);
        (*r)->done = true;
      },
      held);
  gui::iterateUntil([&] { return reply->done; }, std::chrono::seconds(10));
  g_object_unref(peer);
  return reply->ok;
}

class WidgetHostReload : public WidgetHostTest {};

TEST_F(WidgetHostReload, AReloadAfterADisconnectShowsTheDisconnectedStateAtOnce) {
  connectDevice();
  host().activate();
  ASSERT_TRUE(host().addWidget("QuorvelSummary.MESSAGES", WidgetFamily::systemMedium));
  ASSERT_TRUE(host().addWidget("QuorvelOverview", WidgetFamily::systemSmall));
  ASSERT_TRUE(gui::iterateUntil(settled));
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_NE(summaryShown(i), nullptr);
    EXPECT_EQ(summaryShown(i)->counts.size(), 7u);
  }

  // The application locks: it deletes the connection and asks for a reload.
  connectionStore().remove();
  ASSERT_TRUE(callReload());
  ASSERT_TRUE(gui::iterateUntil(settled, std::chrono::seconds(5)));
  for (std::size_t i = 0; i < 2; ++i) {
    const auto* entry = summaryShown(i);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->counts.empty());
    EXPECT_EQ(entry->firmId, std::nullopt);
  }
  auto& messages = *host().placed().at(0)->rendered;
  EXPECT_EQ(messages.widgetURL(), "quorvel://open/messages");

  // Connected again: the next reload brings the counters back.
  connectDevice();
  ASSERT_TRUE(callReload());
  ASSERT_TRUE(gui::iterateUntil(settled, std::chrono::seconds(10)));
  ASSERT_NE(summaryShown(0), nullptr);
  EXPECT_EQ(summaryShown(0)->counts.size(), 7u);
}

}  // namespace
}  // namespace quorvel::widgets::testing
