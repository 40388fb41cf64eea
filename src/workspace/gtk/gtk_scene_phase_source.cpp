/*
 * Feeds a SceneFactsTracker from the GTK side and the D-Bus side. The GTK side is whether the main
 * window is shown, whether it or another visible toplevel is active, and whether its surface is
 * minimised. The D-Bus side lives in Buses: the screen saver's ActiveChanged, the login1 session's
 * LockedHint, and PrepareForSleep. readWindow re-reads window facts on every visibility,
 * toplevel-list and per-toplevel is-active or visible change, and it confirms a focus loss only
 * after a short timer. Buses reaches both buses asynchronously under one cancellable and holds a
 * login1 sleep delay while awake. Both lock sources are ORed into one session-locked fact.
 */
#include "workspace/gtk/gtk_scene_phase_source.h"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <utility>

namespace quorvel::workspace {

namespace {

// These deleters let unique_ptr own GLib errors, objects and variants, so every early return
// releases them.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// The login1 bus name, also used as the sender filter for each system-bus subscription and call.
constexpr const char* login1 = "org.freedesktop.login1";

}  // namespace

// The two buses and the signals watched on them. Replies that arrive after the source is gone
// find their call cancelled and touch nothing.
struct GtkScenePhaseSource::Buses {
  // `source` owns this object through buses_ and resets it in its destructor, so the reference
  // stays valid for every callback that reaches it.
  explicit Buses(GtkScenePhaseSource& source) : source(source) {}
  // Cancels first so pending replies see the cancellation, then closes any held sleep delay, then
  // drops each signal subscription. The connections themselves are unreffed afterwards by the
  // member destructors.
  ~Buses() {
    g_cancellable_cancel(cancellable.get());
    releaseInhibitor();
    for (const auto& [bus, id] : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
  }

  // Both buses are requested at once; either may arrive first or fail, and each side works without
  // the other.
  void start() {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable.get(), &Buses::sessionBusReady, this);
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable.get(), &Buses::systemBusReady, this);
  }

  // Buses is the user data, with no destroy notify; each id is recorded with its connection so the
  // destructor can unsubscribe it.
  void subscribe(GDBusConnection* bus, const char* sender, const char* interface,
                 const char* member, const char* path, GDBusSignalCallback callback) {
    const guint id =
        g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
    subscriptions.emplace_back(bus, id);
  }

  // Returns null on any failure, cancellation included; the error is freed on return and not
  // reported.
  static GDBusConnection* finishBus(GAsyncResult* result) {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &raw);
    ErrorPtr error(raw);
    return bus;
  }

  static void sessionBusReady(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* bus = finishBus(result);
    // A cancelled call's `data` may be gone: only the cancellation is read from it first.
    if (!bus) return;
    auto* self = static_cast<Buses*>(data);
    // The connection is owned before the cancellation check, so one that arrives after
    // cancellation is still unreffed.
    std::unique_ptr<GDBusConnection, ObjectUnref> owned(bus);
    if (g_cancellable_is_cancelled(self->cancellable.get())) return;
    self->session.reset(owned.release());
    self->subscribe(self->session.get(), "org.gnome.ScreenSaver", "org.gnome.ScreenSaver",
                    "ActiveChanged", "/org/gnome/ScreenSaver", &Buses::screenSaverChanged);
  }

  static void systemBusReady(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* bus = finishBus(result);
    if (!bus) return;
    auto* self = static_cast<Buses*>(data);
    std::unique_ptr<GDBusConnection, ObjectUnref> owned(bus);
    if (g_cancellable_is_cancelled(self->cancellable.get())) return;
    self->system.reset(owned.release());
    // PrepareForSleep carries true before suspend and false after resume.
    self->subscribe(self->system.get(), login1, "org.freedesktop.login1.Manager", "PrepareForSleep",
                    "/org/freedesktop/login1", &Buses::sleepChanged);
    // The delay is taken as soon as the system bus is up, so even the first sleep waits for
    // setSleeping(true).
    self->takeInhibitor();
    // Looks up this process's login session; the reply is the session's object path.
    g_dbus_connection_call(self->system.get(), login1, "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "GetSessionByPID",
                           g_variant_new("(u)", static_cast<guint32>(getpid())),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancellable.get(), &Buses::sessionFound, self);
  }

  static void sessionFound(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
    ErrorPtr error(raw);
    // No login manager, or a session it does not know: the screen saver still reports locks.
    if (!reply) return;
    auto* self = static_cast<Buses*>(data);
    const gchar* path = nullptr;
    // "&o" borrows the path from the reply, so it is copied into sessionPath and used before reply
    // is released on return.
    g_variant_get(reply.get(), "(&o)", &path);
    // The session's lasting lock state, not the one-shot Lock and Unlock requests.
    self->sessionPath = path;
    // The subscription comes before the initial Get, so a change made after the read is still
    // delivered. The path filter limits PropertiesChanged to this session.
    self->subscribe(self->system.get(), login1, "org.freedesktop.DBus.Properties",
                    "PropertiesChanged", path, &Buses::sessionPropertiesChanged);
    g_dbus_connection_call(self->system.get(), login1, path, "org.freedesktop.DBus.Properties",
                           "Get",
                           g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancellable.get(), &Buses::lockedHintRead, self);
  }

  static void lockedHintRead(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
    ErrorPtr error(raw);
    if (!reply) return;
    GVariant* boxed = nullptr;
    // The Get reply wraps the property in a variant; a missing or non-boolean value leaves the
    // lock state unchanged.
    g_variant_get(reply.get(), "(v)", &boxed);
    std::unique_ptr<GVariant, VariantUnref> value(boxed);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return;
    auto& source = static_cast<Buses*>(data)->source;
    source.sessionLocked_ = g_variant_get_boolean(value.get());
    source.sessionLockChanged();
  }

  static void sessionPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant* parameters, gpointer data) {
    // The payload is the interface name, the changed properties and the invalidated names. Only a
    // LockedHint in the changed dictionary of the Session interface is applied; a LockedHint that
    // is only invalidated is ignored.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* interface = nullptr;
    GVariant* changedRaw = nullptr;
    GVariant* invalidatedRaw = nullptr;
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changedRaw, &invalidatedRaw);
    std::unique_ptr<GVariant, VariantUnref> changed(changedRaw);
    std::unique_ptr<GVariant, VariantUnref> invalidated(invalidatedRaw);
    if (g_strcmp0(interface, "org.freedesktop.login1.Session") != 0) return;
    gboolean locked = FALSE;
    if (!g_variant_lookup(changed.get(), "LockedHint", "b", &locked)) return;
    auto& source = static_cast<Buses*>(data)->source;
    source.sessionLocked_ = locked;
    source.sessionLockChanged();
  }

  static void screenSaverChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
    // A signal with any other payload shape is dropped without changing state.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    auto& source = static_cast<Buses*>(data)->source;
    source.screenSaverActive_ = active;
    source.sessionLockChanged();
  }

  static void sleepChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = FALSE;
    g_variant_get(parameters, "(b)", &sleeping);
    auto* self = static_cast<Buses*>(data);
    // The window is hidden and time away noted before the machine may sleep; then the delay
    // is given back. After waking a new delay is taken for the next sleep.
    self->source.tracker_.setSleeping(sleeping);
    // Closing the descriptor tells login1 this process no longer holds up the sleep.
    if (sleeping) {
      self->releaseInhibitor();
    } else {
      self->takeInhibitor();
    }
  }

  void takeInhibitor() {
    // Does nothing without a system bus or while a delay is held. A request already in flight is
    // not tracked here; inhibitorTaken closes any older descriptor before keeping the new one.
    if (!system || inhibitor >= 0) return;
    // The arguments are what, who, why and mode; "delay" makes login1 hold the sleep until the
    // returned descriptor is closed.
    g_dbus_connection_call_with_unix_fd_list(
        system.get(), login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit",
        g_variant_new("(ssss)", "sleep", "Quorvel", "Proteger el despacho antes de suspender",
                      "delay"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, cancellable.get(),
        &Buses::inhibitorTaken, this);
  }

  static void inhibitorTaken(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GUnixFDList* rawFds = nullptr;
    // The reply's handle is an index into the returned fd list, not the descriptor itself.
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_with_unix_fd_list_finish(
        G_DBUS_CONNECTION(bus), &rawFds, result, &raw));
    ErrorPtr error(raw);
    std::unique_ptr<GUnixFDList, ObjectUnref> fds(rawFds);
    if (!reply || !fds) return;
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    // g_unix_fd_list_get returns a duplicate descriptor that is owned here; the list's own copy
    // closes with fds.
    const int fd = g_unix_fd_list_get(fds.get(), index, nullptr);
    if (fd < 0) return;
    // A cancelled call's `data` may be gone: only the cancellation is read from it first.
    auto* self = static_cast<Buses*>(data);
    if (g_cancellable_is_cancelled(self->cancellable.get())) {
      close(fd);
      return;
    }
    // Closes any older delay so at most one descriptor is kept.
    self->releaseInhibitor();
    self->inhibitor = fd;
  }

  void releaseInhibitor() {
    if (inhibitor >= 0) close(inhibitor);
    inhibitor = -1;
  }

  GtkScenePhaseSource& source;
  // One cancellable is shared by every asynchronous call started here and is cancelled only in the
  // destructor.
  std::unique_ptr<GCancellable, ObjectUnref> cancellable{g_cancellable_new()};
  std::unique_ptr<GDBusConnection, ObjectUnref> session;
  std::unique_ptr<GDBusConnection, ObjectUnref> system;
  // Subscriptions on both buses, each kept with its connection so the destructor can unsubscribe
  // it.
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions;
  std::string sessionPath;
  // The sleep delay taken from the login manager; -1 while none is held.
  int inhibitor = -1;
};

// Window facts are read first, then the toplevel list is watched and the window signals connected.
// The surface is watched if the window is already realized, and the buses start last.
GtkScenePhaseSource::GtkScenePhaseSource(Gtk::Window& window)
    : window_(window), buses_(std::make_unique<Buses>(*this)) {
  readWindow();
  // The application's other windows (alerts, sheets, the file chooser, the owner's password
  // prompt) keep the scene active while one of them has the focus.
  toplevels_ = gtk_window_get_toplevels();
  toplevelsHandler_ = g_signal_connect(toplevels_, "items-changed",
                                       G_CALLBACK(&GtkScenePhaseSource::toplevelsChanged), this);
  watchToplevels();
  connections_.push_back(
      window_.property_visible().signal_changed().connect([this] { readWindow(); }));
  connections_.push_back(window_.signal_realize().connect([this] { watchSurface(); }));
  connections_.push_back(window_.signal_unrealize().connect([this] { forgetSurface(); }));
  // A window realized before construction emits no realize signal, so its surface is watched here.
  if (window_.get_realized()) watchSurface();
  buses_->start();
}

// Window signals, the pending focus timer and toplevel handlers are dropped before Buses is reset,
// which cancels its pending replies, so nothing calls back into this object after it is gone.
GtkScenePhaseSource::~GtkScenePhaseSource() {
  for (auto& connection : connections_) connection.disconnect();
  if (focusCheck_) g_source_remove(focusCheck_);
  if (toplevels_ && toplevelsHandler_) g_signal_handler_disconnect(toplevels_, toplevelsHandler_);
  forgetToplevels();
  forgetSurface();
  buses_.reset();
}

core::Subscription GtkScenePhaseSource::observe(std::function<void(ScenePhase)> changed) {
  return tracker_.observe(std::move(changed));
}

// The main window counts whatever its visibility, while other toplevels count only when visible.
// The reference from g_list_model_get_item is dropped before returning.
bool GtkScenePhaseSource::anyWindowActive() const {
  if (window_.is_active()) return true;
  if (!toplevels_) return false;
  const guint count = g_list_model_get_n_items(toplevels_);
  for (guint i = 0; i < count; ++i) {
    auto* item = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
    const bool active =
        item && gtk_widget_get_visible(GTK_WIDGET(item)) && gtk_window_is_active(item);
    if (item) g_object_unref(item);
    if (active) return true;
  }
  return false;
}

void GtkScenePhaseSource::readWindow() {
  auto facts = tracker_.facts();
  const bool focused = anyWindowActive();
  facts.visible = window_.get_visible();
  // Gaining focus, or staying unfocused, is applied at once and cancels any pending check. Only a
  // change from focused to unfocused waits.
  if (focused || !facts.focused) {
    if (focusCheck_) g_source_remove(focusCheck_);
    focusCheck_ = 0;
    facts.focused = focused;
    tracker_.setFacts(facts);
    return;
  }
  // Visibility is applied now even while the focus loss waits.
  tracker_.setFacts(facts);
  // The focus passing from one of the application's windows to another leaves none active for
  // a moment: only a loss that lasts counts.
  if (focusCheck_) return;
  // After focusSettleMilliseconds the focus is re-read. If, for example, a dialog became active
  // within that time, focused stays true; a readWindow call that finds focus first removes this
  // timer.
  focusCheck_ = g_timeout_add(
      focusSettleMilliseconds,
      [](gpointer data) {
        auto* self = static_cast<GtkScenePhaseSource*>(data);
        self->focusCheck_ = 0;
        auto facts = self->tracker_.facts();
        facts.focused = self->anyWindowActive();
        self->tracker_.setFacts(facts);
        return G_SOURCE_REMOVE;
      },
      this);
}

// Each call rebuilds the whole watch. Every old handler and weak ref is dropped, then each current
// toplevel gets is-active and visible handlers plus a weak ref. The reference from get_item is
// dropped at once; the weak ref removes the entry if the window is finalized.
void GtkScenePhaseSource::watchToplevels() {
  forgetToplevels();
  const guint count = g_list_model_get_n_items(toplevels_);
  for (guint i = 0; i < count; ++i) {
    auto* item = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
    if (!item) continue;
    const gulong active = g_signal_connect(item, "notify::is-active",
                                           G_CALLBACK(&GtkScenePhaseSource::toplevelActive), this);
    const gulong visible = g_signal_connect(item, "notify::visible",
                                            G_CALLBACK(&GtkScenePhaseSource::toplevelActive), this);
    g_object_weak_ref(G_OBJECT(item), &GtkScenePhaseSource::toplevelGone, this);
    watched_.push_back({item, active, visible});
    g_object_unref(item);
  }
}

void GtkScenePhaseSource::forgetToplevels() {
  for (const auto& entry : watched_) {
    g_signal_handler_disconnect(entry.window, entry.active);
    g_signal_handler_disconnect(entry.window, entry.visible);
    g_object_weak_unref(G_OBJECT(entry.window), &GtkScenePhaseSource::toplevelGone, this);
  }
  watched_.clear();
}

// Any insertion or removal rebuilds the watch list and re-reads focus.
void GtkScenePhaseSource::toplevelsChanged(GListModel*, guint, guint, guint, gpointer self) {
  auto* source = static_cast<GtkScenePhaseSource*>(self);
  source->watchToplevels();
  source->readWindow();
}

void GtkScenePhaseSource::toplevelActive(GObject*, GParamSpec*, gpointer self) {
  static_cast<GtkScenePhaseSource*>(self)->readWindow();
}

// Runs while the window is finalized. Its handlers go with it, so only the entry is removed, and
// forgetToplevels never touches a dead window.
void GtkScenePhaseSource::toplevelGone(gpointer self, GObject* window) {
  auto& watched = static_cast<GtkScenePhaseSource*>(self)->watched_;
  std::erase_if(watched,
                [window](const Watched& entry) { return G_OBJECT(entry.window) == window; });
}

// The surface exists only while the window is realized; a surface that is not a toplevel is
// ignored.
void GtkScenePhaseSource::watchSurface() {
  forgetSurface();
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_.gobj()));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  surface_ = surface;
  surfaceHandler_ = g_signal_connect(surface_, "notify::state",
                                     G_CALLBACK(&GtkScenePhaseSource::surfaceStateChanged), this);
  // The state is read now because notify fires only on later changes.
  readSurface();
}

void GtkScenePhaseSource::forgetSurface() {
  // surface_ holds no reference of its own; it is cleared on unrealize and in the destructor.
  if (surface_ && surfaceHandler_) g_signal_handler_disconnect(surface_, surfaceHandler_);
  surface_ = nullptr;
  surfaceHandler_ = 0;
}

void GtkScenePhaseSource::readSurface() {
  if (!surface_) return;
  const auto state = gdk_toplevel_get_state(GDK_TOPLEVEL(surface_));
  // Only the minimised bit is taken from the toplevel state.
  tracker_.setMinimized((state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0);
}

void GtkScenePhaseSource::surfaceStateChanged(GObject*, GParamSpec*, gpointer self) {
  static_cast<GtkScenePhaseSource*>(self)->readSurface();
}

void GtkScenePhaseSource::sessionLockChanged() {
  // Locked while either source says so; with the screen saver off but LockedHint true, the session
  // still reads as locked.
  tracker_.setSessionLocked(screenSaverActive_ || sessionLocked_);
}

}  // namespace quorvel::workspace
