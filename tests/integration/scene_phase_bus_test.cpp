// The window's scene phase against a login manager stand-in (python3-dbusmock's logind template)
// on a private system bus of its own, under the session's X server.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "test_environment.h"
#include "workspace/gtk/gtk_scene_phase_source.h"

namespace quorvel::workspace {
namespace {

using testing::iterateUntil;
using namespace std::chrono_literals;

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
constexpr const char* sessionPath = "/org/freedesktop/login1/session/c1";
constexpr const char* mock = "org.freedesktop.DBus.Mock";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Inhibitor {
  std::string what;
  std::string who;
  std::string mode;
};

// A system bus of the test's own with the login manager stand-in on it. The process's system
// bus address points at it before anything in the process reaches a system bus.
class LoginManagerStandIn {
 public:
  LoginManagerStandIn() {
    GError* error = nullptr;
    daemon_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon",
                                   "--session", "--nofork", "--print-address=1", nullptr));
    if (!daemon_) {
      fail("dbus-daemon", error);
      return;
    }
    std::unique_ptr<GDataInputStream, ObjectUnref> out(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
    std::unique_ptr<char, decltype(&g_free)> line(
        g_data_input_stream_read_line_utf8(out.get(), nullptr, nullptr, &error), &g_free);
    if (!line) {
      fail("the bus address", error);
      return;
    }
    address_ = line.get();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

    bus_.reset(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!bus_) {
      fail("the private bus", error);
      return;
    }

    mock_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "/usr/bin/python3", "-m",
                                 "dbusmock", "--system", "--template", "logind", nullptr));
    if (!mock_) {
      fail("dbusmock", error);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!hasOwner()) {
      if (std::chrono::steady_clock::now() > deadline) {
        fail("logind stand-in", nullptr);
        return;
      }
      g_usleep(20000);
    }
    // The template has no GetSessionByPID: every process belongs to the one session.
    call(managerPath, mock, "AddMethod",
         g_variant_new("(sssss)", manager, "GetSessionByPID", "u", "o",
                       (std::string("ret = '") + sessionPath + "'").c_str()));
    call(managerPath, mock, "AddSession",
         g_variant_new("(ssusb)", "c1", "seat0", 1000u, "abogada", TRUE));
  }

  ~LoginManagerStandIn() {
    for (auto* process : {mock_.get(), daemon_.get()}) {
      if (!process) continue;
      g_subprocess_force_exit(process);
      g_subprocess_wait(process, nullptr, nullptr);
    }
  }

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  VariantPtr call(const char* path, const char* interface, const char* method,
                  GVariant* parameters) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), login1, path, interface, method,
                                                 parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                 nullptr, &error));
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  void setLockedHint(bool locked) {
    call(sessionPath, "org.freedesktop.login1.Session", "SetLockedHint",
         g_variant_new("(b)", locked));
  }

  void prepareForSleep(bool sleeping) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(sleeping));
    call(managerPath, mock, "EmitSignal",
         g_variant_new("(sssav)", manager, "PrepareForSleep", "b", &args));
  }

  std::vector<Inhibitor> inhibitors() {
    std::vector<Inhibitor> found;
    auto reply = call(managerPath, manager, "ListInhibitors", nullptr);
    if (!reply) return found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(ssssuu))", &iter);
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
      found.push_back({what, who, mode});
    }
    g_variant_iter_free(iter);
    return found;
  }

  // Whether the window's sleep delay is held.
  bool delayHeld() {
    for (const auto& inhibitor : inhibitors()) {
      if (inhibitor.what == "sleep" && inhibitor.who == "Quorvel" && inhibitor.mode == "delay") {
        return true;
      }
    }
    return false;
  }

 private:
  bool hasOwner() {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", login1), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }

  void fail(const char* what, GError* error) {
    error_ = std::string("could not start ") + what;
    if (error) {
      error_ += std::string(": ") + error->message;
      g_error_free(error);
    }
  }

  std::unique_ptr<GSubprocess, ObjectUnref> daemon_;
  std::unique_ptr<GSubprocess, ObjectUnref> mock_;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus_;
  std::string address_;
  std::string error_;
};

class ScenePhaseBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::hasDisplay()) return;
    // Before GTK starts: nothing may have reached the real system bus yet.
    login_ = std::make_unique<LoginManagerStandIn>();
    testing::startGtk();
  }
  static void TearDownTestSuite() { login_.reset(); }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    ASSERT_TRUE(login_->ready()) << login_->error();
    login_->setLockedHint(false);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(400, 300);
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return window_->is_active(); }, 10s));
  }

  void TearDown() override {
    phases_ = {};
    source_.reset();
    window_.reset();
    testing::drainMainLoop();
  }

  GtkScenePhaseSource& start() {
    source_ = std::make_unique<GtkScenePhaseSource>(*window_);
    phases_ = source_->observe([this](ScenePhase phase) { seen_.push_back(phase); });
    return *source_;
  }

  static std::unique_ptr<LoginManagerStandIn> login_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<GtkScenePhaseSource> source_;
  core::Subscription phases_;
  std::vector<ScenePhase> seen_;
};

std::unique_ptr<LoginManagerStandIn> ScenePhaseBusTest::login_;

TEST_F(ScenePhaseBusTest, TheSessionsLockedHintSendsTheWindowAwayAndBack) {
  // Locked before the window starts: the first reading counts.
  login_->setLockedHint(true);
  auto& source = start();
  ASSERT_TRUE(iterateUntil([&] { return source.facts().sessionLocked; }, 10s));
  EXPECT_EQ(source.phase(), ScenePhase::background);

  // The hint is a lasting state: each change is followed, both ways, any number of times.
  for (const bool locked : {false, true, false}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    login_->setLockedHint(locked);
    ASSERT_TRUE(iterateUntil([&] { return source.facts().sessionLocked == locked; }, 10s));
    EXPECT_EQ(source.phase(), locked ? ScenePhase::background : ScenePhase::active);
  }
  EXPECT_EQ(seen_, (std::vector<ScenePhase>{ScenePhase::background, ScenePhase::active,
                                            ScenePhase::background, ScenePhase::active}));
}

TEST_F(ScenePhaseBusTest, SleepIsDelayedUntilTheWindowHasGoneAway) {
  auto& source = start();
  ASSERT_TRUE(iterateUntil([&] { return login_->delayHeld(); }, 10s));

  // When the window hears of the sleep, the delay is still held: time away is noted first.
  std::optional<bool> heldWhenAway;
  auto away = source.observe([&](ScenePhase phase) {
    if (phase == ScenePhase::background) heldWhenAway = login_->delayHeld();
  });
  login_->prepareForSleep(true);
  ASSERT_TRUE(iterateUntil([&] { return heldWhenAway.has_value(); }, 10s));
  EXPECT_TRUE(*heldWhenAway);
  EXPECT_TRUE(source.facts().sleeping);
  // Then it is given back, so the machine can sleep.
  EXPECT_TRUE(iterateUntil([&] { return !login_->delayHeld(); }, 10s));

  // Awake again: back in front, with a new delay for the next sleep.
  login_->prepareForSleep(false);
  ASSERT_TRUE(iterateUntil([&] { return !source.facts().sleeping; }, 10s));
  EXPECT_EQ(source.phase(), ScenePhase::active);
  EXPECT_TRUE(iterateUntil([&] { return login_->delayHeld(); }, 10s));
  ASSERT_EQ(login_->inhibitors().size(), 1u);
}

TEST_F(ScenePhaseBusTest, AModalDialogOfTheApplicationKeepsTheWindowActive) {
  auto& source = start();
  ASSERT_EQ(source.phase(), ScenePhase::active);

  Gtk::Window dialog;
  dialog.set_transient_for(*window_);
  dialog.set_modal(true);
  dialog.set_default_size(200, 100);
  dialog.present();
  ASSERT_TRUE(iterateUntil([&] { return dialog.is_active() && !window_->is_active(); }, 10s));
  // Well past the moment a real loss of focus would count.
  iterateUntil([] { return false; }, 1s);
  EXPECT_EQ(source.phase(), ScenePhase::active);
  EXPECT_TRUE(source.facts().focused);

  dialog.set_visible(false);
  window_->present();
  ASSERT_TRUE(iterateUntil([&] { return window_->is_active(); }, 10s));
  iterateUntil([] { return false; }, 1s);
  EXPECT_EQ(source.phase(), ScenePhase::active);
  EXPECT_TRUE(seen_.empty()) << "the phase changed " << seen_.size() << " times";
}

}  // namespace
}  // namespace quorvel::workspace
