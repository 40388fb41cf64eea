// A screen reader's view of one process, for the window tests: reads the application's tree
// from the AT-SPI bus and records the events it sends. It runs as a child of the test, since
// GTK answers the bus on the test's main loop: a client in the same thread would wait on itself.
//
//   quorvel-atspi-probe <pid>
//
// Reads one command a line on stdin and answers each with one line of JSON on stdout:
//   tree    {"ok":true,"app":<node>} with node = {role,name,description,states,text?,children}
//   events  {"ok":true,"events":[{type,detail1,detail2,data,role,name,description,states,
//                                  parentRole (of focus events)}]}
//           (the events of that process since the previous answer with events, up to every
//           event it sent before it answered a call made now)
//   next    the same, once there is at least one such event, or empty after a second
// A command that cannot be answered gets {"ok":false,"error":"..."}.

#include <atspi/atspi.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct FreeText {
  void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, FreeText>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
  GError** out() {
    g_clear_error(&error);
    return &error;
  }
};

// A tree larger than this is cut: the native surfaces are far smaller.
constexpr int maxNodes = 6000;
constexpr int maxDepth = 80;

pid_t watchedPid = 0;
std::string watchedBusName;
Json pendingEvents = Json::array();
// A "next" waits for an event: the timer that answers it empty otherwise.
guint nextTimer = 0;

void answerWith(const Json& reply) {
  std::cout << reply.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

Json takePendingEvents() {
  Json reply{{"ok", true}, {"events", pendingEvents}};
  pendingEvents = Json::array();
  return reply;
}

std::string textOf(gchar* raw) {
  Text text{raw};
  return text ? std::string(text.get()) : std::string();
}

std::string busNameOf(AtspiAccessible* accessible) {
  auto* object = ATSPI_OBJECT(accessible);
  if (!object || !object->app || !object->app->bus_name) return {};
  return object->app->bus_name;
}

Json statesOf(AtspiAccessible* accessible) {
  Json states = Json::array();
  Ref<AtspiStateSet> set{atspi_accessible_get_state_set(accessible)};
  if (!set) return states;
  GArray* values = atspi_state_set_get_states(set.get());
  if (!values) return states;
  auto* enumClass = static_cast<GEnumClass*>(g_type_class_ref(atspi_state_type_get_type()));
  for (guint i = 0; i < values->len; ++i) {
    const auto state = g_array_index(values, AtspiStateType, i);
    GEnumValue* value = g_enum_get_value(enumClass, state);
    states.push_back(value ? value->value_nick : std::to_string(state));
  }
  g_type_class_unref(enumClass);
  g_array_free(values, TRUE);
  return states;
}

std::string roleOf(AtspiAccessible* accessible) {
  ErrorHolder error;
  const auto role = atspi_accessible_get_role(accessible, error.out());
  if (error.error) return "?";
  return textOf(atspi_role_get_name(role));
}

// The basic facts of one element, without its children.
Json describe(AtspiAccessible* accessible) {
  Json node;
  ErrorHolder error;
  node["role"] = roleOf(accessible);
  node["name"] = textOf(atspi_accessible_get_name(accessible, error.out()));
  node["description"] = textOf(atspi_accessible_get_description(accessible, error.out()));
  node["states"] = statesOf(accessible);
  Ref<AtspiText> text{atspi_accessible_get_text_iface(accessible)};
  if (text) {
    const gint count = atspi_text_get_character_count(text.get(), error.out());
    if (!error.error && count >= 0) {
      node["text"] =
          textOf(atspi_text_get_text(text.get(), 0, count < 2000 ? count : 2000, error.out()));
    }
  }
  return node;
}

Json walk(AtspiAccessible* accessible, int depth, int& budget) {
  Json node = describe(accessible);
  Json children = Json::array();
  const std::string role = node["role"];
  // The page inside a web view is the page's own business; the native surfaces stop there.
  const bool descend = depth < maxDepth && role != "document web" && role != "embedded";
  ErrorHolder error;
  const gint count = descend ? atspi_accessible_get_child_count(accessible, error.out()) : 0;
  for (gint i = 0; i < count && budget > 0; ++i) {
    Ref<AtspiAccessible> child{atspi_accessible_get_child_at_index(accessible, i, error.out())};
    if (!child) continue;
    --budget;
    children.push_back(walk(child.get(), depth + 1, budget));
  }
  node["children"] = std::move(children);
  return node;
}

// The application of the watched process on the bus, or null while it has not registered.
Ref<AtspiAccessible> findApplication() {
  Ref<AtspiAccessible> desktop{atspi_get_desktop(0)};
  if (!desktop) return nullptr;
  ErrorHolder error;
  const gint count = atspi_accessible_get_child_count(desktop.get(), error.out());
  for (gint i = 0; i < count; ++i) {
    Ref<AtspiAccessible> app{atspi_accessible_get_child_at_index(desktop.get(), i, error.out())};
    if (!app) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), error.out())) == watchedPid) {
      watchedBusName = busNameOf(app.get());
      // Every read goes to the process: a cached state would hide what changed since.
      atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
      return app;
    }
  }
  return nullptr;
}

bool fromWatchedProcess(AtspiAccessible* source) {
  const std::string busName = busNameOf(source);
  if (busName.empty()) return false;
  if (!watchedBusName.empty()) return busName == watchedBusName;
  static std::map<std::string, bool> known;
  auto found = known.find(busName);
  if (found != known.end()) return found->second;
  ErrorHolder error;
  const bool watched =
      static_cast<pid_t>(atspi_accessible_get_process_id(source, error.out())) == watchedPid;
  known[busName] = watched;
  if (watched) watchedBusName = busName;
  return watched;
}

void onEvent(AtspiEvent* event, void*) {
  if (!event || !event->source || !fromWatchedProcess(event->source)) return;
  Json record = describe(event->source);
  record.erase("text");
  // A screen reader places the control it announces by its parent: a node without one is
  // nowhere. Asked of focus events only, to keep the probe as quick as the process it reads.
  if (event->type && g_str_has_prefix(event->type, "object:state-changed:focused")) {
    ErrorHolder error;
    Ref<AtspiAccessible> parent{atspi_accessible_get_parent(event->source, error.out())};
    record["parentRole"] = parent && !error.error ? roleOf(parent.get()) : std::string();
  }
  record["type"] = event->type ? event->type : "";
  record["detail1"] = event->detail1;
  record["detail2"] = event->detail2;
  if (G_VALUE_HOLDS_STRING(&event->any_data)) {
    const char* data = g_value_get_string(&event->any_data);
    record["data"] = data ? data : "";
  }
  pendingEvents.push_back(std::move(record));
  if (nextTimer != 0) {
    g_source_remove(nextTimer);
    nextTimer = 0;
    answerWith(takePendingEvents());
  }
}

// Takes in every event the process sent before it answers a call made now: the bus keeps a
// sender's messages in order, so they are here before the answer, and are handled before this
// returns.
void catchUp() {
  if (auto app = findApplication()) {
    ErrorHolder error;
    atspi_accessible_get_child_count(app.get(), error.out());
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The answer to `command`, or nothing when it comes later.
std::optional<Json> answer(const std::string& command) {
  if (command == "events") {
    catchUp();
    return takePendingEvents();
  }
  if (command == "next") {
    if (!pendingEvents.empty()) return takePendingEvents();
    nextTimer = g_timeout_add(
        1000,
        [](gpointer) {
          nextTimer = 0;
          answerWith(takePendingEvents());
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return std::nullopt;
  }
  if (command == "tree") {
    auto app = findApplication();
    if (!app) return Json{{"ok", false}, {"error", "the process is not on the bus"}};
    int budget = maxNodes;
    return Json{{"ok", true}, {"app", walk(app.get(), 0, budget)}};
  }
  return Json{{"ok", false}, {"error", "unknown command: " + command}};
}

std::string inputBuffer;

gboolean onInput(gint fd, GIOCondition, gpointer loop) {
  char chunk[512];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got <= 0) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  inputBuffer.append(chunk, static_cast<size_t>(got));
  for (auto end = inputBuffer.find('\n'); end != std::string::npos; end = inputBuffer.find('\n')) {
    const std::string command = inputBuffer.substr(0, end);
    inputBuffer.erase(0, end + 1);
    if (auto reply = answer(command)) answerWith(*reply);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quorvel-atspi-probe <pid>\n";
    return 2;
  }
  watchedPid = static_cast<pid_t>(std::atoi(argv[1]));
  // GTK 4.8 offers no cache of its tree; libatspi warns each time it asks for one.
  g_log_set_handler(
      "dbind", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
      nullptr);
  if (atspi_init() > 1) {
    std::cerr << "quorvel-atspi-probe: no accessibility bus\n";
    return 1;
  }
  // A process busy in a test step answers late; a missing answer must not stop the probe.
  atspi_set_timeout(5000, 15000);
  Ref<AtspiEventListener> listener{atspi_event_listener_new(onEvent, nullptr, nullptr)};
  for (const char* type :
       {"object:state-changed:focused", "object:state-changed:showing",
        "object:state-changed:visible", "object:property-change:accessible-name",
        "object:property-change:accessible-description", "object:property-change:accessible-role",
        "object:text-changed", "object:children-changed", "window:create", "window:activate",
        "window:deactivate", "window:destroy", "focus:"}) {
    ErrorHolder error;
    atspi_event_listener_register(listener.get(), type, error.out());
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput,
                loop);
  // Ready: the test waits for this line before it acts, so no event is missed.
  std::cout << Json{{"ok", true}, {"ready", true}}.dump() << '\n' << std::flush;
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  atspi_exit();
  return 0;
}
