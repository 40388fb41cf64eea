// Both programs started as the desktop starts them, on the displays users have: GNOME's Wayland
// session, where GTK draws through EGL (weston's headless backend with Mesa's EGL here), and X11
// with GTK drawing through EGL. Each must stay up and show its window. `quorvel` runs against
// the stand-in server of the test session.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_support.h"
#include "test_environment.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto windowLimit = std::chrono::seconds(90);

struct Program {
  const char* name;
  const char* path;
};

const Program programs[] = {{"quorvel", QUORVEL_APP_PATH},
                            {"quorvel-widgets", QUORVEL_WIDGET_HOST_PATH}};

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// This process's environment with `changes` applied: a value sets the variable, none removes it.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> environment;
  char** current = g_get_environ();
  for (char** entry = current; entry && *entry; ++entry) {
    const std::string text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  g_strfreev(current);
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program started with an environment of its own; its output goes to a file. Ended with
// SIGTERM when it goes, unless it ended by itself.
class RunningProgram {
 public:
  RunningProgram(const Program& program, std::vector<std::string> environment,
                 const std::filesystem::path& output)
      : output_(output) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
    auto pointers = pointersTo(environment);
    g_subprocess_launcher_set_environ(launcher, pointers.data());
    g_subprocess_launcher_set_stdout_file_path(launcher, output.c_str());
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawn(launcher, &error, program.path, nullptr);
    g_object_unref(launcher);
    if (process_ == nullptr) {
      ADD_FAILURE() << program.name << ": " << error->message;
      g_error_free(error);
    }
  }
  ~RunningProgram() {
    if (process_ == nullptr) return;
    if (running()) g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return process_ != nullptr; }
  // False once it ended (GLib reaps it on its own worker thread).
  bool running() const {
    return process_ != nullptr && g_subprocess_get_identifier(process_) != nullptr;
  }
  int pid() const {
    const char* id = process_ != nullptr ? g_subprocess_get_identifier(process_) : nullptr;
    return id != nullptr ? std::atoi(id) : 0;
  }
  // How it ended, with the end of what it wrote.
  std::string ending() {
    g_subprocess_wait(process_, nullptr, nullptr);
    std::string how =
        g_subprocess_get_if_signaled(process_)
            ? "killed by signal " + std::to_string(g_subprocess_get_term_sig(process_))
            : "exit status " + std::to_string(g_subprocess_get_exit_status(process_));
    auto text = readFile(output_);
    if (text.size() > 3000) text = "…" + text.substr(text.size() - 3000);
    return how + "; it wrote:\n" + text;
  }

 private:
  std::filesystem::path output_;
  GSubprocess* process_ = nullptr;
};

// Waits until `shown` holds while the program runs; false when it ended first or the limit
// passed.
bool waitForWindow(RunningProgram& running, const std::function<bool()>& shown) {
  const auto limit = std::chrono::steady_clock::now() + windowLimit;
  while (std::chrono::steady_clock::now() < limit) {
    if (!running.running()) return false;
    if (shown()) return true;
    std::this_thread::sleep_for(300ms);
  }
  return false;
}

// Shown, it must stay: a fault at start ends it within moments.
void expectStaysUp(RunningProgram& running, const char* name) {
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(running.running()) << name << " ended after showing its window: " << running.ending();
}

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT(!environmentValue("QUORVEL_STANDIN_URL").empty(),
                         "the stand-in server on port 8443");
  }
  TempDir work_;
};

// --- Wayland -------------------------------------------------------------------------------

// The test session's weston: a black desktop without a panel, whose screen a screenshot shows.
class WestonScreen {
 public:
  WestonScreen(std::string runtimeDir, std::string display, std::filesystem::path folder)
      : runtimeDir_(std::move(runtimeDir)),
        display_(std::move(display)),
        folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }

  // The screen's pixels that are not the desktop's black; -1 when no screenshot could be taken.
  long shownPixels() {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::filesystem::remove(entry.path());
    }
    auto environment = environmentWith(
        {{"WAYLAND_DISPLAY", display_}, {"XDG_RUNTIME_DIR", runtimeDir_}, {"DISPLAY", {}}});
    auto pointers = pointersTo(environment);
    char* argv[] = {const_cast<char*>("weston-screenshooter"), nullptr};
    int status = -1;
    if (!g_spawn_sync(folder_.c_str(), argv, pointers.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                      nullptr, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
      return -1;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().extension() == ".png") return countShown(entry.path());
    }
    return -1;
  }

  // Keeps the latest screenshot among the artefacts as "<name>.png".
  void keep(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().extension() != ".png") continue;
      std::filesystem::copy_file(entry.path(), artifactsFolder() / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

 private:
  long countShown(const std::filesystem::path& file) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (image == nullptr) return -1;
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    long shown = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        if (p[0] > 16 || p[1] > 16 || p[2] > 16) ++shown;
      }
    }
    g_object_unref(image);
    return shown;
  }

  std::string runtimeDir_;
  std::string display_;
  std::filesystem::path folder_;
};

// Waits until no window shows on the desktop.
bool waitForEmptyDesktop(WestonScreen& screen) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < limit) {
    if (screen.shownPixels() == 0) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// A window of at least 200 × 150 pixels (the smallest of ours is larger).
constexpr long windowPixels = 200 * 150;

TEST_F(ProgramStartTest, BothProgramsStayUpAndShowTheirWindowOnWayland) {
  const auto runtimeDir = environmentValue("QUORVEL_TEST_WAYLAND_RUNTIME_DIR");
  const auto display = environmentValue("QUORVEL_TEST_WAYLAND_DISPLAY");
  QUORVEL_SKIP_WITHOUT(!runtimeDir.empty() && !display.empty(), "a Wayland display (weston)");
  WestonScreen screen(runtimeDir, display, work_.path() / "screenshots");
  // GTK's own choice of renderer, on Wayland only (as GNOME's session starts programs).
  const auto environment = environmentWith({{"WAYLAND_DISPLAY", display},
                                            {"XDG_RUNTIME_DIR", runtimeDir},
                                            {"DISPLAY", {}},
                                            {"GDK_BACKEND", {}},
                                            {"GSK_RENDERER", {}}});
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    // The desktop is empty again: no window of the program before counts.
    ASSERT_TRUE(waitForEmptyDesktop(screen)) << "weston's desktop did not clear";
    RunningProgram running(program, environment,
                           work_.path() / (std::string(program.name) + ".log"));
    ASSERT_TRUE(running.started());
    const bool shown = waitForWindow(running, [&] { return screen.shownPixels() >= windowPixels; });
    screen.keep(std::string("wayland-start-") + program.name);
    if (!shown) {
      ADD_FAILURE() << program.name << " showed no window on Wayland; "
                    << (running.running() ? "it still runs" : running.ending());
      continue;
    }
    expectStaysUp(running, program.name);
  }
}

// --- X11 with EGL -----------------------------------------------------------------------------

// The top-level windows of process `pid` shown on the X display (Xvfb has no window manager:
// top-level windows are the root window's children).
std::vector<Window> shownWindowsOf(Display* x, int pid) {
  std::vector<Window> shown;
  const Atom wmPid = XInternAtom(x, "_NET_WM_PID", True);
  if (wmPid == 0) return shown;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return shown;
  for (unsigned int i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    XWindowAttributes attributes;
    if (XGetWindowProperty(x, children[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &value) == Success &&
        value != nullptr && items == 1 && format == 32 &&
        static_cast<int>(*reinterpret_cast<unsigned long*>(value)) == pid &&
        XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable) {
      shown.push_back(children[i]);
    }
    if (value != nullptr) XFree(value);
  }
  if (children != nullptr) XFree(children);
  return shown;
}

// Whether a top-level window of process `pid` of at least 200 × 150 pixels is shown.
bool mappedWindowOf(Display* x, int pid) {
  for (const Window window : shownWindowsOf(x, pid)) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, window, &attributes) && attributes.width >= 200 &&
        attributes.height >= 150) {
      return true;
    }
  }
  return false;
}

struct XDisplayClose {
  void operator()(Display* x) const { XCloseDisplay(x); }
};

// GTK prefers EGL on X11 where the driver offers it; GDK_DEBUG=gl-egl makes it take EGL here.
TEST_F(ProgramStartTest, BothProgramsStayUpAndShowTheirWindowOnX11DrawnThroughEgl) {
  QUORVEL_SKIP_WITHOUT_DISPLAY(hasDisplay());
  std::unique_ptr<Display, XDisplayClose> x(XOpenDisplay(nullptr));
  ASSERT_NE(x, nullptr);
  const auto environment = environmentWith({{"GDK_DEBUG", "gl-egl"},
                                            {"WAYLAND_DISPLAY", {}},
                                            {"GDK_BACKEND", {}},
                                            {"GSK_RENDERER", {}}});
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    RunningProgram running(program, environment,
                           work_.path() / (std::string(program.name) + "-x11.log"));
    ASSERT_TRUE(running.started());
    const int pid = running.pid();
    const bool shown = waitForWindow(running, [&] { return mappedWindowOf(x.get(), pid); });
    if (!shown) {
      ADD_FAILURE() << program.name << " showed no window on X11 with EGL; "
                    << (running.running() ? "it still runs" : running.ending());
      continue;
    }
    expectStaysUp(running, program.name);
  }
}

// Presses Control, Shift and `key` together on the X server, into the window with the focus.
void pressWithControlShift(Display* x, KeySym key) {
  const KeyCode codes[] = {XKeysymToKeycode(x, XK_Control_L), XKeysymToKeycode(x, XK_Shift_L),
                           XKeysymToKeycode(x, key)};
  for (const KeyCode code : codes) XTestFakeKeyEvent(x, code, True, CurrentTime);
  for (auto it = std::rbegin(codes); it != std::rend(codes); ++it) {
    XTestFakeKeyEvent(x, *it, False, CurrentTime);
  }
  XSync(x, False);
}

// GTK's inspector keys, with the desktop's setting at Debian's default (on), open nothing in
// either program: no warning, no inspector window.
TEST_F(ProgramStartTest, TheInspectorKeysOpenNothingInEitherProgram) {
  QUORVEL_SKIP_WITHOUT_DISPLAY(hasDisplay());
  std::unique_ptr<Display, XDisplayClose> x(XOpenDisplay(nullptr));
  ASSERT_NE(x, nullptr);
  // A settings store of the program's own: the desktop's setting is the schema's default.
  const auto environment = environmentWith({{"GSETTINGS_BACKEND", "memory"},
                                            {"GTK_DEBUG", {}},
                                            {"WAYLAND_DISPLAY", {}},
                                            {"GDK_BACKEND", "x11"}});
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    RunningProgram running(program, environment,
                           work_.path() / (std::string(program.name) + "-inspector.log"));
    ASSERT_TRUE(running.started());
    const int pid = running.pid();
    ASSERT_TRUE(waitForWindow(running, [&] { return mappedWindowOf(x.get(), pid); }))
        << (running.running() ? "no window" : running.ending());
    const auto before = shownWindowsOf(x.get(), pid);
    ASSERT_EQ(before.size(), 1u);
    XSetInputFocus(x.get(), before.front(), RevertToParent, CurrentTime);
    XSync(x.get(), False);
    for (const KeySym key : {XK_i, XK_d}) pressWithControlShift(x.get(), key);
    // Nothing to wait for but the windows that must not come.
    std::size_t most = 1;
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < limit && running.running()) {
      most = std::max(most, shownWindowsOf(x.get(), pid).size());
      std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(most, 1u) << "a window opened on the inspector keys";
    EXPECT_TRUE(running.running()) << running.ending();
  }
}

}  // namespace
}  // namespace quorvel::testing
