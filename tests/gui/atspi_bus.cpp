/*
 * Runs a child probe process over two pipes and turns its one-line JSON replies into BusNode trees
 * and BusEvent records. The constructor spawns the probe with this process's id and runs the main
 * loop until the probe's first line arrives. Every later call goes through request, which writes
 * one command line and runs the loop until Probe::onOutput has buffered a whole reply line or a
 * problem is set. Received events pile up in events_, and taken_ counts how many of them
 * takeEvents has already handed out. The free functions below search, check and print the trees.
 */
#include "gui/atspi_bus.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "gui/gui_support.h"

namespace quorvel::testing {

namespace {

using Json = nlohmann::json;

// Recursive. A missing key falls back to an empty string or array. hasText is set only when "text"
// is present, so an element with empty text stays distinct from one without the text interface.
BusNode nodeFrom(const Json& json) {
  BusNode node;
  node.role = json.value("role", "");
  node.name = json.value("name", "");
  node.description = json.value("description", "");
  // The states go into a set, so duplicates collapse and later iteration is alphabetical.
  for (const auto& state : json.value("states", Json::array())) node.states.insert(state);
  if (json.contains("text")) {
    node.hasText = true;
    node.text = json["text"].get<std::string>();
  }
  for (const auto& child : json.value("children", Json::array())) {
    node.children.push_back(nodeFrom(child));
  }
  return node;
}

// The probe sends parentRole only for focus events, and "data" only when the event carries a
// string, so both stay empty otherwise. The details default to 0.
BusEvent eventFrom(const Json& json) {
  BusEvent event;
  event.type = json.value("type", "");
  event.detail1 = json.value("detail1", 0);
  event.detail2 = json.value("detail2", 0);
  event.data = json.value("data", "");
  event.role = json.value("role", "");
  event.name = json.value("name", "");
  event.description = json.value("description", "");
  for (const auto& state : json.value("states", Json::array())) event.states.insert(state);
  event.parentRole = json.value("parentRole", "");
  return event;
}

// Preorder: a node comes before its children, so matches are returned depth first. The pointers
// point into the tree under `node` and are valid only while that tree lives unchanged.
void collect(const BusNode& node, const std::function<bool(const BusNode&)>& matches,
             std::vector<const BusNode*>& into) {
  if (matches(node)) into.push_back(&node);
  for (const auto& child : node.children) collect(child, matches, into);
}

// Whole-name match: "GtkImage" and "gtkmm__GtkEntry" match, and so does a bare "Gtk", since the
// tail may be empty.
bool isTypeName(const std::string& name) {
  static const std::regex typeName("(Gtk|Gdk|Adw|WebKit|gtkmm__)[A-Za-z_]*");
  return std::regex_match(name, typeName);
}

// Needs at least one '-' or '_' between runs of lowercase letters or digits: "edit-copy-symbolic"
// matches; "aceptar" and "Edit-copy" do not.
bool isIdentifier(const std::string& name) {
  static const std::regex kebab("[a-z0-9]+([-_][a-z0-9]+)+");
  return std::regex_match(name, kebab);
}

// Any byte of 0x80 or more counts, so a UTF-8 name such as "Contraseña" passes; an empty name,
// spaces or ASCII punctuation alone do not.
bool hasWord(const std::string& name) {
  for (unsigned char c : name) {
    if (std::isalnum(c) || c >= 0x80) return true;
  }
  return false;
}

// `window`: a window of the application (its alerts must come as dialogs; a line of the alert
// role inside a window is read where it is).
void faultsUnder(const BusNode& node, const std::string& path, bool window,
                 std::vector<std::string>& into) {
  // Only what is shown is met. GTK 4.8 leaves hidden widgets out of the tree and marks the rest
  // "visible"; only windows carry "showing".
  if (!node.has("visible") && node.role != "application") return;
  // A path of named ancestors, e.g. "frame «Prueba» > push button «»". A hidden node returned
  // above, so its whole subtree goes unchecked.
  const std::string here = path.empty() ? describe(node) : path + " > " + describe(node);
  // The alert test comes first, so an alert window gets only this line and not the frame-or-dialog
  // one too.
  if (window && node.role == "alert") {
    into.push_back(here + ": an alert that is not a dialog");
  } else if (window && node.role != "frame" && node.role != "dialog") {
    into.push_back(here + ": a window that is neither a dialog nor a frame");
  }
  // Interactive roles are always checked; other focusable elements are checked unless they are
  // text or containers. Only the first failing test of the chain below adds a line.
  if (interactiveRole(node.role) ||
      (node.has("focusable") && node.role != "label" && node.role != "filler" &&
       node.role != "panel" && node.role != "scroll pane")) {
    if (!hasWord(node.name)) {
      into.push_back(here + ": no name");
    } else if (isTypeName(node.name)) {
      into.push_back(here + ": read by its type name");
    } else if (isIdentifier(node.name)) {
      into.push_back(here + ": read by an identifier");
    }
  }
  // Shorten the path to the named ancestors: enough to find the element.
  const std::string next = node.name.empty() ? path : here;
  // `window` is true only for direct children of an application element, so nothing deeper is
  // judged as a window; an alert-role label inside a frame adds no line.
  for (const auto& child : node.children) {
    faultsUnder(child, next, node.role == "application", into);
  }
}

// Two spaces per level, then the states in set order, e.g. "  push button «Aceptar»
// {focusable,visible}".
void dumpInto(const BusNode& node, int depth, std::ostringstream& out) {
  out << std::string(static_cast<size_t>(depth) * 2, ' ') << describe(node);
  if (!node.description.empty()) out << " [" << node.description << "]";
  out << " {";
  bool first = true;
  for (const auto& state : node.states) {
    out << (first ? "" : ",") << state;
    first = false;
  }
  out << "}\n";
  for (const auto& child : node.children) dumpInto(child, depth + 1, out);
}

}  // namespace

// The probe's process, the write end of its stdin, the read end of its stdout and the main-loop
// source that watches it. `buffer` holds bytes not yet split into lines; an empty `problem` means
// the probe runs.
struct AtspiBus::Probe {
  GPid pid = 0;
  int input = -1;
  int output = -1;
  guint watch = 0;
  std::string buffer;
  std::string problem;

  // The watch goes first so onOutput cannot run on a dead Probe. Closing input then lets the probe
  // leave its loop, and it gets about two seconds (100 × 20 ms) before SIGKILL and a blocking
  // wait.
  ~Probe() {
    if (watch) g_source_remove(watch);
    if (input >= 0) close(input);  // the probe ends on end of input
    if (output >= 0) close(output);
    if (pid > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) g_usleep(20000);
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      g_spawn_close_pid(pid);
    }
  }

  // Drains the nonblocking pipe until EAGAIN. End of file or any other read error marks the probe
  // as ended and drops the source, zeroing `watch` so the destructor does not remove it twice.
  static gboolean onOutput(gint fd, GIOCondition, gpointer self) {
    auto* probe = static_cast<Probe*>(self);
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got > 0) {
        probe->buffer.append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
      probe->problem = "the probe ended";
      probe->watch = 0;
      return G_SOURCE_REMOVE;
    }
  }

  // The next whole line the probe wrote, if any.
  std::optional<std::string> nextLine() {
    // A partial last line stays in `buffer` until the rest arrives.
    const auto end = buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return line;
  }
};

// The probe watches the process whose id it is given. If the spawn fails, no watch is set and
// running() stays false.
AtspiBus::AtspiBus() : probe_(std::make_unique<Probe>()) {
  const std::string pid = std::to_string(getpid());
  const char* argv[] = {QUORVEL_ATSPI_PROBE_PATH, pid.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT,
                                nullptr, nullptr, &probe_->pid, &probe_->input, &probe_->output,
                                nullptr, &error)) {
    probe_->problem = std::string("the probe did not start: ") + error->message;
    g_error_free(error);
    return;
  }
  // Without O_NONBLOCK the read loop in onOutput would block the main loop instead of ending on
  // EAGAIN.
  g_unix_set_fd_nonblocking(probe_->output, TRUE, nullptr);
  probe_->watch =
      g_unix_fd_add(probe_->output, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                    Probe::onOutput, probe_.get());
  // The first line is the probe's ready line. It is consumed unparsed; waiting for it means events
  // sent after construction are not missed.
  std::optional<std::string> ready;
  iterateUntil(
      [&] {
        // Once a line is taken it is kept, since the predicate may be called again.
        if (!ready) ready = probe_->nextLine();
        return ready.has_value() || !probe_->problem.empty();
      },
      std::chrono::seconds(20));
  if (!ready) {
    if (probe_->problem.empty()) probe_->problem = "the probe did not answer";
    probe_->problem += " (is the accessibility bus of the session there?)";
  }
}

AtspiBus::~AtspiBus() = default;

bool AtspiBus::running() const {
  return probe_->problem.empty();
}

std::string AtspiBus::problem() const {
  return probe_->problem;
}

// The reply is the next whole line after the write; `limit` bounds the main-loop wait. An earlier
// problem makes every call return nothing.
std::optional<std::string> AtspiBus::request(const std::string& command,
                                             std::chrono::seconds limit) {
  if (!running()) return std::nullopt;
  const std::string line = command + "\n";
  // A short or failed write counts as a dead probe.
  if (write(probe_->input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    probe_->problem = "the probe does not read";
    return std::nullopt;
  }
  std::optional<std::string> reply;
  iterateUntil(
      [&] {
        if (!reply) reply = probe_->nextLine();
        return reply.has_value() || !probe_->problem.empty();
      },
      limit);
  // An earlier problem, such as the probe ending, is not overwritten.
  if (!reply && probe_->problem.empty()) probe_->problem = "the probe did not answer: " + command;
  return reply;
}

// Asks for the tree until the application is on the bus or `limit` has passed. Each request has
// its own 60-second bound, so the whole call can run past `limit`.
std::optional<BusNode> AtspiBus::application(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (running()) {
    auto reply = request("tree", std::chrono::seconds(60));
    if (!reply) return std::nullopt;
    // Parsed without exceptions: a malformed line is discarded and treated like a not-ok reply.
    const auto json = Json::parse(*reply, nullptr, false);
    if (json.is_object() && json.value("ok", false)) return nodeFrom(json["app"]);
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    // It registers with an event of its own.
    collectEvents("next");
  }
  return std::nullopt;
}

// Each round fetches the whole tree again and looks only at the application's direct children. It
// returns a moved copy of the first match, so the node is a snapshot.
std::optional<BusNode> AtspiBus::window(const std::function<bool(const BusNode&)>& matches,
                                        std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto app = application(limit);
    if (!app) return std::nullopt;
    for (auto& child : app->children) {
      if (matches(child)) return std::move(child);
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    // A window comes, or takes its name, with an event.
    collectEvents("next");
  }
}

std::optional<BusNode> AtspiBus::window(const std::string& title, std::chrono::seconds limit) {
  return window([&](const BusNode& node) { return node.name == title; }, limit);
}

// Replies that are malformed or not ok are dropped silently; events are appended in the order
// received.
void AtspiBus::collectEvents(const char* command) {
  auto reply = request(command, std::chrono::seconds(60));
  if (!reply) return;
  const auto json = Json::parse(*reply, nullptr, false);
  if (!json.is_object() || !json.value("ok", false)) return;
  for (const auto& event : json["events"]) events_.push_back(eventFrom(event));
}

// Everything from taken_ onward is new; after forgetEvents taken_ is 0 again.
std::vector<BusEvent> AtspiBus::takeEvents() {
  collectEvents();
  std::vector<BusEvent> fresh(events_.begin() + static_cast<std::ptrdiff_t>(taken_), events_.end());
  taken_ = events_.size();
  return fresh;
}

// A reference into events_: a later append or clear can invalidate it.
const std::vector<BusEvent>& AtspiBus::history() {
  collectEvents();
  return events_;
}

// Collecting first means events sent before this call are dropped now, rather than arriving later
// and satisfying a wait.
void AtspiBus::forgetEvents() {
  collectEvents();
  events_.clear();
  taken_ = 0;
}

// `looked` keeps each held event from being tested twice. It starts at 0, so events received since
// the last forgetEvents count, not only new ones.
std::optional<BusEvent> AtspiBus::waitForEvent(const std::function<bool(const BusEvent&)>& matches,
                                               std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  size_t looked = 0;
  while (running()) {
    collectEvents();
    for (; looked < events_.size(); ++looked) {
      if (matches(events_[looked])) return events_[looked];
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    collectEvents("next");
  }
  return std::nullopt;
}

// Builds the full list, so findFirst yields the first match in preorder.
std::vector<const BusNode*> findAll(const BusNode& root,
                                    const std::function<bool(const BusNode&)>& matches) {
  std::vector<const BusNode*> found;
  collect(root, matches, found);
  return found;
}

const BusNode* findFirst(const BusNode& root, const std::function<bool(const BusNode&)>& matches) {
  auto found = findAll(root, matches);
  return found.empty() ? nullptr : found.front();
}

const BusNode* focusedElement(const BusNode& root) {
  return findFirst(root, [](const BusNode& node) {
    return node.has("focused") && node.has("visible") && node.has("sensitive");
  });
}

bool interactiveRole(const std::string& role) {
  static const std::set<std::string> roles{
      "push button", "toggle button", "check box",       "radio button",    "combo box",
      "text",        "password text", "entry",           "spin button",     "slider",
      "link",        "menu item",     "check menu item", "radio menu item", "page tab",
      "switch",      "list item",     "tree item",       "menu button"};
  return roles.count(role) > 0;
}

// ASCII letters or digits only: "secreto1" reads as typed text, while a string of bullet
// characters, all non-ASCII bytes, does not.
bool readsTypedText(const BusNode& field) {
  for (unsigned char c : field.text) {
    if (std::isalnum(c)) return true;
  }
  return false;
}

// When the root is not an application, such as a window passed directly, the root itself is
// checked as a window; an application root has its children checked instead.
std::vector<std::string> busFaults(const BusNode& root) {
  std::vector<std::string> faults;
  faultsUnder(root, "", root.role != "application", faults);
  return faults;
}

std::string describe(const BusNode& node) {
  return node.role + " \u00ab" + node.name + "\u00bb";
}

// Only detail1 is printed, and a parent role only for focus-state events, the only ones the probe
// sends it for.
std::string describe(const BusEvent& event) {
  std::ostringstream out;
  out << event.type << "(" << event.detail1 << ")";
  if (!event.data.empty()) out << " \"" << event.data << "\"";
  out << " from " << event.role << " \u00ab" << event.name << "\u00bb";
  if (!event.description.empty()) out << " [" << event.description << "]";
  if (event.type.rfind("object:state-changed:focused", 0) == 0)
    out << (event.parentRole.empty() ? " (no parent)" : " in " + event.parentRole);
  return out.str();
}

// Each event goes on its own indented line, ready to be appended to a failure message; an empty
// list gives " (no events)".
std::string describeEvents(const std::vector<BusEvent>& events) {
  std::ostringstream out;
  for (const auto& event : events) out << "\n  " << describe(event);
  return events.empty() ? std::string(" (no events)") : out.str();
}

std::string dump(const BusNode& node) {
  std::ostringstream out;
  dumpInto(node, 0, out);
  return out.str();
}

}  // namespace quorvel::testing
