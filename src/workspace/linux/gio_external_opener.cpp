#include "workspace/linux/gio_external_opener.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

namespace quorvel::workspace {

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};

}  // namespace

namespace {

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> failed(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
  g_error_free(error);
  if (*failed) (*failed)();
}

}  // namespace

void GioExternalOpener::open(const std::string& uri, std::function<void()> failed) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr, launched,
      std::make_unique<std::function<void()>>(std::move(failed)).release());
}

bool desktopPrefersDark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  // g_settings_new aborts on a schema that is not installed: look it up first.
  std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "color-scheme")) return false;
  std::unique_ptr<GSettings, ObjectUnref> settings(
      g_settings_new_full(schema.get(), nullptr, nullptr));
  std::unique_ptr<gchar, Free> scheme(g_settings_get_string(settings.get(), "color-scheme"));
  return scheme && g_strcmp0(scheme.get(), "prefer-dark") == 0;
}

}  // namespace quorvel::workspace
