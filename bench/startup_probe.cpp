// The `quorvel` application as it ships (same application and window code), plus marks
// for the start-up benchmark on stdout: "mark <name> <CLOCK_MONOTONIC ns>". Closing stdin
// quits it. Options: --origin URL and --extra-ca PEM replace the build's values.
#include <glibmm/iochannel.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>
#include <time.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/gtk/quorvel_app.h"
#include "core/build_settings.h"
#include "core/observable.h"
#include "platform/gtk/renderer_choice.h"
#include "workspace/webkit/webkit_gtk_engine.h"

#include "probe_mark.h"

namespace {

// Whether a mapped widget of `root`'s tree has this name (the opening panel is
// "workspace-opening").
bool showsWidgetNamed(GtkWidget* root, const char* name) {
  if (!gtk_widget_get_mapped(root)) return false;
  if (std::strcmp(gtk_widget_get_name(root), name) == 0) return true;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (showsWidgetNamed(child, name)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  namespace setting = quorvel::core::setting;
  const auto& compiled = quorvel::core::compiledBuildSettings();
  std::map<std::string, std::string, std::less<>> table;
  for (auto key : {setting::workspaceOrigin, setting::extraCA, setting::appIdentifier,
                   setting::widgetGroup, setting::sessionAccessGroup, setting::widgetAccessGroup}) {
    table[std::string(key)] = compiled.valueOr(key, "");
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--origin") == 0)
      table[std::string(setting::workspaceOrigin)] = argv[i + 1];
    if (std::strcmp(argv[i], "--extra-ca") == 0) table[std::string(setting::extraCA)] = argv[i + 1];
  }
  quorvel::core::TableBuildSettings settings(std::move(table));
  quorvel::platform::chooseRenderer();

  auto app = quorvel::app::QuorvelApp::create(settings);
  quorvel::core::Subscription opening;
  struct Frames {
    GtkWidget* window = nullptr;
    bool openingPainted = false;
    bool windowPainted = false;
    bool loaded = false;
    bool loadedPainted = false;
  } frames;
  app->signal_startup().connect([] { mark("app-startup"); }, false);
  app->signal_window_added().connect([&](Gtk::Window* added) {
    auto* window = dynamic_cast<quorvel::app::WorkspaceWindow*>(added);
    if (window == nullptr) return;
    mark("window-created");
    frames.window = GTK_WIDGET(window->gobj());
    window->signal_map().connect([] { mark("window-mapped"); }, false);
    // The first load of the workspace's web view starts (the page is asked for).
    if (const auto& web = window->model().web.get()) {
      if (GtkWidget* view = quorvel::workspace::webViewWidget(*web)) {
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                           static bool started = false;
                           if (event != WEBKIT_LOAD_STARTED || started) return;
                           started = true;
                           mark("load-started");
                         }),
                         nullptr);
      }
    }
    window->signal_realize().connect([&, window] {
      g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj())), "after-paint",
                       G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                         auto* f = static_cast<Frames*>(data);
                         if (!f->openingPainted && !f->loaded &&
                             showsWidgetNamed(f->window, "workspace-opening")) {
                           f->openingPainted = true;
                           mark("opening-panel");
                         }
                         if (!f->windowPainted) {
                           f->windowPainted = true;
                           mark("window-frame");
                         } else if (f->loaded && !f->loadedPainted) {
                           f->loadedPainted = true;
                           mark("workspace-frame");
                         }
                       }),
                       &frames);
    });
    // The opening panel goes when the first load finished or failed (or the saved sign-in
    // could not be read); the message tells which.
    auto& model = window->model();
    opening = model.opening.subscribe([&frames, &model](bool stillOpening) {
      if (stillOpening || frames.loaded) return;
      if (!model.message.get().empty()) {
        mark("load-failed");
        return;
      }
      frames.loaded = true;
      mark("workspace-loaded");
    });
  });
  // The driver closes stdin to end the run.
  auto input = Glib::IOChannel::create_from_fd(STDIN_FILENO);
  Glib::signal_io().connect(
      [&](Glib::IOCondition) {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) > 0) return true;
        app->quit();
        return false;
      },
      input, Glib::IOCondition::IO_IN | Glib::IOCondition::IO_HUP);
  return app->run();
}
