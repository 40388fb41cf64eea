#pragma once

// What the window and web view tests share: GTK started once, the main loop run until a
// condition holds, screenshots kept as artefacts, and the stand-in server in-process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "standin/server.h"
#include "test_certificates.h"
#include "test_environment.h"

namespace quorvel::testing {

inline constexpr auto pageLimit = std::chrono::seconds(60);

// Whether an X display is there (scripts/test provides Xvfb).
bool hasDisplay();
// gtk_init and gtkmm's own start, once per process; only with a display. The process first
// takes Spanish for the toolkit's own texts, as the application does. From then on every test
// fails that lets GLib log a warning, a critical or an error.
void startGtk();

// How many critical or error messages GLib logged since the process started; GTK is started
// with a writer that counts them, so that a test can fail on one.
int loggedCriticals();

// Presses `accelerator` ("<Control>p", "Escape", "Tab") on the X server, as a person at the
// keyboard would, into the window that has the keyboard focus. Returns once GTK has handled
// the keys and the main loop has run what was ready then; what the keys start (a page's
// answer, a window that opens later) the caller waits for.
void pressKeys(const std::string& accelerator);
// Types `text` (letters, digits, '-', '.' and spaces) on the X server key by key; returns as
// pressKeys does.
void typeKeys(const std::string& text);
// Presents `window` and waits until it has the keyboard focus (Xvfb has no window manager to
// hand it back when another window goes); returns whether it has it.
bool focusWindow(GtkWindow* window);
// Takes the keyboard focus away from every window of this process, as another application
// taking it does.
void focusAnotherApplication();
// Minimises `window` as a window manager does on X11 (it unmaps the window, which GTK reads as
// minimised where no window manager says otherwise), and shows it again; Xvfb has no window
// manager to ask. True once GTK reports the change.
bool minimizeWindow(GtkWindow* window);
bool restoreWindow(GtkWindow* window);

// The pointer on the X server, moved and pressed as a person's hand on the mouse does; each
// returns once GTK has taken in what the X server sent for it. `movePointerTo` goes to `x`, `y`
// from the top left corner of `widget`, which must be shown.
void movePointerTo(GtkWidget* widget, double x, double y);
void pressPointer();
void releasePointer();
// Raises a shown window above the others without giving it the keyboard, once the X server has.
void raiseWindow(GtkWindow* window);

// Runs the main loop until `done` holds or the limit passes (a guard against a hang only);
// returns whether `done` holds.
bool iterateUntil(const std::function<bool()>& done, std::chrono::seconds limit = pageLimit);
// Runs what is ready now, without waiting.
void drainMainLoop();
// Runs the main loop until `widget` is mapped and its window has laid out and painted a frame
// begun after the call: what the widget shows now is then allocated and drawn. Returns whether
// that happened.
bool waitForFrame(GtkWidget* widget);
// What follows a change to the shown screens: runs what is ready, waits until no page of a stack
// and no revealer of a shown window is still moving, then for a frame of each shown window, and
// runs what that let through. Returns whether all of that came.
bool settleWindows();
// Runs the main loop until GTK has taken in every event the X server sent for the requests made
// so far (a marker sent after them has come back) and has handled what they let through; with
// `widget`, also the pointer motion its window holds back until its next frame.
void takeXEvents(GtkWidget* widget = nullptr);
// Runs the main loop for `span`: only where a test looks for an effect that must NOT come and no
// later event marks when it would have come. It bounds how long the test looks: a slow machine
// makes that look shorter, never the test flaky.
void lookForUnwantedEffect(std::chrono::milliseconds span);

// $QUORVEL_TEST_ARTIFACTS, or the build's artifacts folder.
std::filesystem::path artifactsFolder();
// Saves what `webView` shows as "<name>.png" among the artefacts; returns whether it worked.
bool saveScreenshot(GtkWidget* webView, const std::string& name);
// Saves what a shown window draws, web views included, as "<name>.png" among the artefacts.
bool saveWindowImage(GtkWidget* window, const std::string& name);

// Saves what a GTK widget draws (its own rendering, not the screen) as "<name>.png" among the
// artefacts; the widget must be shown. Returns whether it worked.
bool saveWidgetScreenshot(GtkWidget* widget, const std::string& name);

// A plain window showing `child` while it lives (the child keeps its own owner).
class ShownWindow {
 public:
  explicit ShownWindow(GtkWidget* child, int width = 1180, int height = 800);
  ~ShownWindow();
  ShownWindow(const ShownWindow&) = delete;
  ShownWindow& operator=(const ShownWindow&) = delete;

 private:
  GtkWidget* window_;
};

// The local certificate authority and the stand-in's certificate made by scripts/setup.
std::filesystem::path localCerts();

// The stand-in server in this process, on a free loopback port with a fresh data folder.
class StandinServer {
 public:
  StandinServer();
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  int port() const { return server_->port(); }
  standin::Server& server() { return *server_; }
  // https://localhost:<port>
  std::string origin() const;
  // The same server as another origin: https://127.0.0.1:<port>
  std::string otherOrigin() const;

 private:
  TempDir data_;
  std::unique_ptr<standin::Server> server_;
};

// A suite whose cases share GTK and one in-process stand-in server; without a display every case
// is skipped, or fails under scripts/test (a fixture's own SetUp returns then when IsSkipped() or
// HasFatalFailure()).
class StandinSuiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    startGtk();
    if (hasDisplay()) server_ = std::make_unique<StandinServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override { QUORVEL_SKIP_WITHOUT_DISPLAY(hasDisplay()); }

  static inline std::unique_ptr<StandinServer> server_;
};

}  // namespace quorvel::testing
