#pragma once

// What a screen reader reads of this process: its tree and its events on the AT-SPI bus, as
// another process sees them. A child process (quorvel-atspi-probe) does the reading, since GTK
// answers the bus on this process's main loop; every call here runs that loop while it waits.
//
// The tests need the accessibility bus of their session and GTK's AT-SPI backend: run them
// without GTK_A11Y=none and NO_AT_BRIDGE (the CMake entry of a bus test unsets both).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::testing {

// One element of the tree as the bus gives it. Roles and states carry AT-SPI's own names
// ("push button", "password text"; "focused", "visible", "sensitive"). GTK 4.8 gives "showing"
// to windows only, and leaves hidden widgets out of the tree.
struct BusNode {
  std::string role;
  std::string name;
  std::string description;
  std::set<std::string> states;
  bool hasText = false;  // offers the text interface
  std::string text;      // what that interface reads
  std::vector<BusNode> children;

  bool has(const std::string& state) const { return states.count(state) > 0; }
};

// One event of this process; the element it comes from as it was when the probe received it.
struct BusEvent {
  std::string type;  // "object:state-changed:focused", "window:activate", ...
  int detail1 = 0;
  int detail2 = 0;
  std::string data;  // the new name or description, the changed text
  std::string role;
  std::string name;
  std::string description;
  std::set<std::string> states;
  std::string parentRole;  // of a focus event; empty when the node has no parent
};

class AtspiBus {
 public:
  // Starts the probe for this process and waits until it listens.
  AtspiBus();
  ~AtspiBus();
  AtspiBus(const AtspiBus&) = delete;
  AtspiBus& operator=(const AtspiBus&) = delete;

  // Whether the probe runs; otherwise `problem()` says why.
  bool running() const;
  std::string problem() const;

  // This process's application element with everything under it (the pages of web views left
  // out), once it is on the bus; empty when it does not come within `limit`.
  std::optional<BusNode> application(std::chrono::seconds limit = std::chrono::seconds(20));
  // The first window of the application that `matches` holds for, once there is one.
  std::optional<BusNode> window(const std::function<bool(const BusNode&)>& matches,
                                std::chrono::seconds limit = std::chrono::seconds(20));
  // The window named `title`.
  std::optional<BusNode> window(const std::string& title,
                                std::chrono::seconds limit = std::chrono::seconds(20));

  // The events received since the previous call (or since the start), oldest first. This and
  // the calls below take in every event this process sent before they were called.
  std::vector<BusEvent> takeEvents();
  // Every event received so far, oldest first (including those taken).
  const std::vector<BusEvent>& history();
  // Forgets what was received so far, so that a wait looks only at what follows.
  void forgetEvents();
  // Waits until an event that `matches` holds for has been received since the last
  // forgetEvents(); returns it, or nothing when it does not come within `limit`.
  std::optional<BusEvent> waitForEvent(const std::function<bool(const BusEvent&)>& matches,
                                       std::chrono::seconds limit = std::chrono::seconds(10));

 private:
  struct Probe;
  std::optional<std::string> request(const std::string& command, std::chrono::seconds limit);
  // Takes in what the probe received: with "events", every event this process sent before the
  // probe asked it something now; with "next", what came, waiting up to a second for one.
  void collectEvents(const char* command = "events");

  std::unique_ptr<Probe> probe_;
  std::vector<BusEvent> events_;
  size_t taken_ = 0;
};

// The elements under `root` (itself included) that `matches` holds for, depth first.
std::vector<const BusNode*> findAll(const BusNode& root,
                                    const std::function<bool(const BusNode&)>& matches);
const BusNode* findFirst(const BusNode& root, const std::function<bool(const BusNode&)>& matches);

// The element that has the keyboard focus under `root`: focused, visible and sensitive; or null.
const BusNode* focusedElement(const BusNode& root);

// Whether an element of this role is a control a user reaches and operates.
bool interactiveRole(const std::string& role);

// One line per fault a screen-reader user meets under `root` (the application or one of its
// windows): a visible interactive element without a Spanish name (none, a toolkit type's name
// such as "GtkButton" or "gtkmm__GtkEntry", an identifier), and a window read neither as a dialog
// nor as a frame (an alert window that is not a dialog). A line of the alert role inside a window
// is no fault. Empty when there is none.
std::vector<std::string> busFaults(const BusNode& root);

// Whether the text a field offers on the bus holds letters or digits (a password field should
// offer only its bullets).
bool readsTypedText(const BusNode& field);

// "push button «Cancelar»" for a failure message.
std::string describe(const BusNode& node);
std::string describe(const BusEvent& event);
std::string describeEvents(const std::vector<BusEvent>& events);
// The tree under `node`, one element a line, indented, for a failure message.
std::string dump(const BusNode& node);

}  // namespace quorvel::testing
