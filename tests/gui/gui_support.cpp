#include "gui/gui_support.h"

#include <gtkmm/init.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/spanish_locale.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

namespace quorvel::testing {

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

int criticals = 0;
// Every warning, critical and error GLib logged, as "domain: message".
std::vector<std::string> complaints;

GLogWriterOutput countCriticals(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer data) {
  if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) ++criticals;
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) {
    std::string domain;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
      const std::string key = fields[i].key;
      const auto* value = static_cast<const char*>(fields[i].value);
      const std::string text = fields[i].length < 0
                                   ? std::string(value)
                                   : std::string(value, static_cast<std::size_t>(fields[i].length));
      if (key == "GLIB_DOMAIN") domain = text;
      if (key == "MESSAGE") message = text;
    }
    complaints.push_back(domain + ": " + message);
  }
  return g_log_writer_default(level, fields, count, data);
}

// Fails the test during which GLib complained. It runs after the test's own tear-down, so
// what a window says as it goes counts too.
class GlibComplaints final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { seen_ = complaints.size(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    drainMainLoop();
    if (complaints.size() == seen_) return;
    std::string list;
    for (auto i = seen_; i < complaints.size(); ++i) list += "\n  " + complaints[i];
    seen_ = complaints.size();
    ADD_FAILURE() << "GLib logged during this test:" << list;
  }

 private:
  std::size_t seen_ = 0;
};

}  // namespace

int loggedCriticals() {
  return criticals;
}

bool hasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

void startGtk() {
  static bool started = false;
  if (started || !hasDisplay()) return;
  started = true;
  core::useSpanishTexts();
  g_log_set_writer_func(countCriticals, nullptr, nullptr);
  // Owned by gtest from here on.
  ::testing::UnitTest::GetInstance()->listeners().Append(new GlibComplaints);
  // As GApplication does for the application: GTK records chosen files in the recent list
  // under these names.
  g_set_prgname("quorvel-gui-tests");
  g_set_application_name("Quorvel tests");
  gtk_init();
  Gtk::init_gtkmm_internals();
}

bool iterateUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  bool expired = false;
  guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

void lookForUnwantedEffect(std::chrono::milliseconds span) {
  bool over = false;
  g_timeout_add(
      static_cast<guint>(span.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

void drainMainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void pressKeys(const std::string& accelerator) {
  guint key = 0;
  GdkModifierType modifiers{};
  if (!gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers)) {
    ADD_FAILURE() << "not a key: " << accelerator;
    return;
  }
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  std::vector<KeyCode> held;
  for (const auto& [mask, symbol] :
       {std::pair{GDK_CONTROL_MASK, XK_Control_L}, std::pair{GDK_SHIFT_MASK, XK_Shift_L},
        std::pair{GDK_ALT_MASK, XK_Alt_L}}) {
    if ((modifiers & mask) != 0) held.push_back(XKeysymToKeycode(x, symbol));
  }
  for (auto code : held) XTestFakeKeyEvent(x, code, True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(x, key);
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    XTestFakeKeyEvent(x, *it, False, CurrentTime);
  }
  // The server handles the fake keys before the marker that follows them: once GDK reads the
  // marker, GTK has handled every key (also when a key closed its window or went nowhere).
  XSync(x, False);
  takeXEvents();
}

void typeKeys(const std::string& text) {
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
  for (char c : text) {
    KeySym symbol = NoSymbol;
    bool shifted = false;
    if (c >= 'a' && c <= 'z') {
      symbol = XK_a + (c - 'a');
    } else if (c >= 'A' && c <= 'Z') {
      symbol = XK_a + (c - 'A');
      shifted = true;
    } else if (c >= '0' && c <= '9') {
      symbol = XK_0 + (c - '0');
    } else if (c == '-') {
      symbol = XK_minus;
    } else if (c == '.') {
      symbol = XK_period;
    } else if (c == ' ') {
      symbol = XK_space;
    }
    if (symbol == NoSymbol) {
      ADD_FAILURE() << "no key for '" << c << "'";
      return;
    }
    const KeyCode code = XKeysymToKeycode(x, symbol);
    if (shifted) XTestFakeKeyEvent(x, shift, True, CurrentTime);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(x, shift, False, CurrentTime);
  }
  // The server handles the fake keys before the marker that follows them: once GDK reads the
  // marker, GTK has handled every key (also when a key closed its window or went nowhere).
  XSync(x, False);
  takeXEvents();
}

void movePointerTo(GtkWidget* widget, double x, double y) {
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (surface == nullptr) {
    ADD_FAILURE() << "the widget is not shown";
    return;
  }
  // From the widget to its surface, then to the screen.
  double inNativeX = 0;
  double inNativeY = 0;
  if (!gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), x, y, &inNativeX, &inNativeY)) {
    ADD_FAILURE() << "the widget is not in its window";
    return;
  }
  double offsetX = 0;
  double offsetY = 0;
  gtk_native_get_surface_transform(native, &offsetX, &offsetY);
  Display* x11 = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int screenX = 0;
  int screenY = 0;
  ::Window child = 0;
  XTranslateCoordinates(x11, gdk_x11_surface_get_xid(surface), DefaultRootWindow(x11),
                        static_cast<int>(inNativeX + offsetX),
                        static_cast<int>(inNativeY + offsetY), &screenX, &screenY, &child);
  XTestFakeMotionEvent(x11, -1, screenX, screenY, CurrentTime);
  takeXEvents(widget);
}

namespace {

void pointerButton(bool down) {
  Display* x11 = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeButtonEvent(x11, 1, down ? True : False, CurrentTime);
  takeXEvents();
}

}  // namespace

void pressPointer() {
  pointerButton(true);
}

void releasePointer() {
  pointerButton(false);
}

void raiseWindow(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr) {
    ADD_FAILURE() << "the window is not shown";
    return;
  }
  Display* x11 = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XRaiseWindow(x11, gdk_x11_surface_get_xid(surface));
  takeXEvents();
}

void focusAnotherApplication() {
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSetInputFocus(x, None, RevertToNone, CurrentTime);
  XSync(x, False);
}

namespace {

bool minimizedAs(GtkWindow* window, bool minimized) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr) return false;
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  if (minimized) {
    XUnmapWindow(x, gdk_x11_surface_get_xid(surface));
  } else {
    XMapWindow(x, gdk_x11_surface_get_xid(surface));
  }
  XSync(x, False);
  return iterateUntil([&] {
    const bool now =
        (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    return now == minimized;
  });
}

}  // namespace

bool minimizeWindow(GtkWindow* window) {
  return minimizedAs(window, true);
}

bool restoreWindow(GtkWindow* window) {
  return minimizedAs(window, false);
}

bool focusWindow(GtkWindow* window) {
  gtk_window_present(window);
  const auto active = [window] { return gtk_window_is_active(window) == TRUE; };
  if (active()) return true;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr) return false;
  // Without a window manager (as under Xvfb) nobody answers the request: once the X server
  // shows the window, give it the keyboard directly.
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const ::Window id = gdk_x11_surface_get_xid(surface);
  const auto shown = [x, id] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x, id, &attributes) != 0 && attributes.map_state == IsViewable;
  };
  if (!iterateUntil([&] { return active() || shown(); }, std::chrono::seconds(30))) return false;
  if (active()) return true;
  XSetInputFocus(x, id, RevertToParent, CurrentTime);
  XSync(x, False);
  return iterateUntil(active, std::chrono::seconds(30));
}

std::filesystem::path artifactsFolder() {
  const char* configured = std::getenv("QUORVEL_TEST_ARTIFACTS");
  std::filesystem::path folder =
      configured != nullptr && *configured != '\0' ? configured : QUORVEL_TEST_BUILD_DIR;
  std::filesystem::create_directories(folder);
  return folder;
}

bool saveScreenshot(GtkWidget* webView, const std::string& name) {
  // Shared with the callback: a reply after the wait gave up must still find it.
  struct Reply {
    std::unique_ptr<GdkTexture, ObjectUnref> texture;
    bool done = false;
  };
  auto reply = std::make_shared<Reply>();
  auto held = std::make_unique<std::shared_ptr<Reply>>(reply);
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(webView), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Reply>> reply(static_cast<std::shared_ptr<Reply>*>(data));
        GError* error = nullptr;
        (*reply)->texture.reset(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
        g_clear_error(&error);
        (*reply)->done = true;
      },
      held.release());
  iterateUntil([&] { return reply->done; });
  if (!reply->texture) return false;
  const auto file = artifactsFolder() / (name + ".png");
  return gdk_texture_save_to_png(reply->texture.get(), file.c_str());
}

bool saveWidgetScreenshot(GtkWidget* widget, const std::string& name) {
  auto* native = gtk_widget_get_native(widget);
  if (native == nullptr || !gtk_widget_get_mapped(widget)) return false;
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) return false;
  std::unique_ptr<GdkPaintable, ObjectUnref> paintable(gtk_widget_paintable_new(widget));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node == nullptr) return false;
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  std::unique_ptr<GdkTexture, ObjectUnref> texture(
      gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &bounds));
  gsk_render_node_unref(node);
  if (!texture) return false;
  const auto file = artifactsFolder() / (name + ".png");
  return gdk_texture_save_to_png(texture.get(), file.c_str());
}

bool waitForFrame(GtkWidget* widget) {
  if (!iterateUntil([widget] { return gtk_widget_get_mapped(widget) != FALSE; })) return false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (clock == nullptr) return false;
  std::unique_ptr<GdkFrameClock, ObjectUnref> held(GDK_FRAME_CLOCK(g_object_ref(clock)));
  std::unique_ptr<GtkWidget, ObjectUnref> kept(GTK_WIDGET(g_object_ref(widget)));
  bool painted = false;
  const gulong handler = g_signal_connect_swapped(
      clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
  // A frame even when nothing else asks for one.
  gtk_widget_queue_draw(widget);
  // A widget that goes meanwhile draws nothing more.
  iterateUntil([&] { return painted || !gtk_widget_get_mapped(widget); });
  g_signal_handler_disconnect(clock, handler);
  return painted;
}

namespace {

// Whether a page of a stack or a revealer under `root` is still moving in or out.
bool movesUnder(GtkWidget* root) {
  if (GTK_IS_STACK(root) && gtk_stack_get_transition_running(GTK_STACK(root))) return true;
  if (GTK_IS_REVEALER(root) && gtk_revealer_get_child_revealed(GTK_REVEALER(root)) !=
                                   gtk_revealer_get_reveal_child(GTK_REVEALER(root)))
    return true;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (gtk_widget_get_mapped(child) && movesUnder(child)) return true;
  }
  return false;
}

std::vector<std::unique_ptr<GtkWidget, ObjectUnref>> shownWindows() {
  std::vector<std::unique_ptr<GtkWidget, ObjectUnref>> shown;
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = GTK_WIDGET(g_list_model_get_item(windows, i));
    if (gtk_widget_get_mapped(window)) {
      shown.emplace_back(window);
    } else {
      g_object_unref(window);
    }
  }
  return shown;
}

}  // namespace

bool settleWindows() {
  drainMainLoop();
  // A page or a revealer that moves in keeps the keyboard and the tree changing until it is in.
  bool drawn = iterateUntil([] {
    for (const auto& window : shownWindows()) {
      if (movesUnder(window.get())) return false;
    }
    return true;
  });
  const auto shown = shownWindows();
  for (const auto& window : shown) {
    // One that went meanwhile draws nothing more.
    if (gtk_widget_get_mapped(window.get())) drawn = waitForFrame(window.get()) && drawn;
  }
  drainMainLoop();
  return drawn;
}

namespace {

// An unmapped window of ours whose property changes come back as markers.
struct XMarker {
  ::Window window = 0;
  Atom atom = 0;
  unsigned long sent = 0;
  unsigned long seen = 0;
};

XMarker& xMarker() {
  static XMarker marker = [] {
    XMarker made;
    GdkDisplay* display = gdk_display_get_default();
    Display* x = gdk_x11_display_get_xdisplay(display);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    made.window = XCreateWindow(x, DefaultRootWindow(x), -10, -10, 1, 1, 0, 0, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
    made.atom = XInternAtom(x, "_QUORVEL_TEST_MARKER", False);
    g_signal_connect(display, "xevent",
                     G_CALLBACK(+[](GdkDisplay*, const XEvent* event, XMarker* self) -> gboolean {
                       if (event->type != PropertyNotify || event->xproperty.window != self->window)
                         return GDK_EVENT_PROPAGATE;
                       ++self->seen;
                       return GDK_EVENT_STOP;
                     }),
                     &marker);
    return made;
  }();
  return marker;
}

}  // namespace

void takeXEvents(GtkWidget* widget) {
  XMarker& marker = xMarker();
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const long value = static_cast<long>(++marker.sent);
  XChangeProperty(x, marker.window, marker.atom, XA_INTEGER, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XFlush(x);
  const unsigned long awaited = marker.sent;
  if (!iterateUntil([&] { return marker.seen >= awaited; })) {
    ADD_FAILURE() << "GDK never read the X marker";
  }
  // GDK holds a pointer motion back until the frame clock lets it through, then resumes the
  // events after the frame.
  GdkFrameClock* clock = widget != nullptr ? gtk_widget_get_frame_clock(widget) : nullptr;
  if (clock != nullptr) {
    std::unique_ptr<GdkFrameClock, ObjectUnref> held(GDK_FRAME_CLOCK(g_object_ref(clock)));
    bool resumed = false;
    const gulong handler = g_signal_connect_swapped(
        clock, "resume-events", G_CALLBACK(+[](bool* flag) { *flag = true; }), &resumed);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
    iterateUntil([&] { return resumed; });
    g_signal_handler_disconnect(clock, handler);
  }
  drainMainLoop();
}

bool saveWindowImage(GtkWidget* window, const std::string& name) {
  return saveWidgetScreenshot(window, name);
}

ShownWindow::ShownWindow(GtkWidget* child, int width, int height) : window_(gtk_window_new()) {
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_set_child(GTK_WINDOW(window_), child);
  gtk_window_present(GTK_WINDOW(window_));
}

ShownWindow::~ShownWindow() {
  gtk_window_set_child(GTK_WINDOW(window_), nullptr);
  gtk_window_destroy(GTK_WINDOW(window_));
}

std::filesystem::path localCerts() {
  return QUORVEL_LOCAL_CERTS;
}

StandinServer::StandinServer() {
  standin::ServerOptions options;
  options.certFile = localCerts() / "standin.pem";
  options.keyFile = localCerts() / "standin.key";
  options.dataDir = data_.path() / "standin";
  options.passwordCost = standin::PasswordCost::minimum;
  server_ = std::make_unique<standin::Server>(std::move(options));
  server_->start();
}

StandinServer::~StandinServer() = default;

std::string StandinServer::origin() const {
  return "https://localhost:" + std::to_string(port());
}

std::string StandinServer::otherOrigin() const {
  return "https://127.0.0.1:" + std::to_string(port());
}

}  // namespace quorvel::testing
