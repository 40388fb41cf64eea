// The comparison for the start-up benchmark: a bare GTK window holding one WebKitWebView that
// loads the same origin, with the same marks on stdout as quorvel-startup-probe
// ("mark <name> <CLOCK_MONOTONIC ns>"). Closing stdin quits it.
// Options: --origin URL, --extra-ca PEM (trusted for the origin's certificate, as the
// application does), --compositing never|default (WebKit's hardware-acceleration policy;
// default: WebKit's own).
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "probe_mark.h"

namespace {

// Shared by every callback for the whole run, since it lives on main's stack: the options from
// main, the window and view made on activate, and one-shot flags so that each mark prints at most
// once.
struct Probe {
  std::string origin;
  std::string extraCA;
  bool compositingNever = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool windowPainted = false;
  bool loaded = false;
  bool loadedPainted = false;
  bool retried = false;
  bool started = false;
};

// Runs after each frame the window paints. The first frame gives window-frame; the first frame
// after a load with an answer gives workspace-frame, so a frame painted before the page answered
// is never taken for the workspace.
void afterPaint(GdkFrameClock*, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (!probe->windowPainted) {
    probe->windowPainted = true;
    mark("window-frame");
  } else if (probe->loaded && !probe->loadedPainted) {
    probe->loadedPainted = true;
    mark("workspace-frame");
  }
}

void realized(GtkWidget* window, gpointer data) {
  // Connected on realize because the window has a frame clock only once it is realized.
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(afterPaint), data);
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event == WEBKIT_LOAD_STARTED && !probe->started) {
    probe->started = true;
    mark("load-started");
  }
  // Only the first finished load with an answer counts; a finish without one leaves loaded false,
  // so the retried load's finish can still be counted.
  if (event != WEBKIT_LOAD_FINISHED || probe->loaded) return;
  // A load refused for its certificate finishes too, without an answer.
  WebKitWebResource* page = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = page ? webkit_web_resource_get_response(page) : nullptr;
  // A status of 0 means no HTTP answer arrived.
  if (response == nullptr || webkit_uri_response_get_status_code(response) == 0) return;
  probe->loaded = true;
  mark("workspace-loaded");
  // Asks for a frame so that afterPaint gets a frame after the load and can mark workspace-frame.
  gtk_widget_queue_draw(probe->window);
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  // Cancelled: the load that a certificate retry replaced.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    mark("load-failed");
  // TRUE stops other handlers, WebKit's error page among them, for every failure, counted or not.
  return TRUE;
}

// Trusts the origin's certificate when the extra authority signed it, then loads again: the
// same steps as the application's web view.
gboolean tlsErrors(WebKitWebView* view, gchar* failingUri, GTlsCertificate* peer,
                   GTlsCertificateFlags, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  // FALSE leaves the failure to WebKit. The retried flag allows one retry per run, so a
  // certificate that fails again cannot start a loop.
  if (probe->retried || probe->extraCA.empty()) return FALSE;
  GError* error = nullptr;
  GTlsCertificate* authority = g_tls_certificate_new_from_file(probe->extraCA.c_str(), &error);
  if (authority == nullptr) {
    g_error_free(error);
    return FALSE;
  }
  GUri* uri = g_uri_parse(failingUri, G_URI_FLAGS_NONE, nullptr);
  // A URI that does not parse, or has no host, gives an empty host.
  const std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  if (uri) g_uri_unref(uri);
  GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
  const GTlsCertificateFlags flags = g_tls_certificate_verify(peer, identity, authority);
  g_object_unref(identity);
  g_object_unref(authority);
  // Any flag set, such as an unknown authority or a host mismatch, means the extra authority did
  // not vouch for this peer.
  if (flags != 0) return FALSE;
  probe->retried = true;
  webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(view),
                                                        peer, host.c_str());
  webkit_web_view_load_uri(view, failingUri);
  return TRUE;
}

void activate(GtkApplication* application, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  probe->window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(probe->window), "Quorvel");
  gtk_window_set_default_size(GTK_WINDOW(probe->window), 1180, 800);
  g_signal_connect(probe->window, "realize", G_CALLBACK(realized), probe);

  WebKitSettings* settings = webkit_settings_new();
  if (probe->compositingNever) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The hardware-acceleration policy is set on the settings before the view is built with them.
  probe->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(probe->view, "load-changed", G_CALLBACK(loadChanged), probe);
  g_signal_connect(probe->view, "load-failed", G_CALLBACK(loadFailed), probe);
  g_signal_connect(probe->view, "load-failed-with-tls-errors", G_CALLBACK(tlsErrors), probe);
  gtk_window_set_child(GTK_WINDOW(probe->window), GTK_WIDGET(probe->view));
  g_signal_connect(probe->window, "map", G_CALLBACK(+[](GtkWidget*) { mark("window-mapped"); }),
                   nullptr);
  // window-created comes before the load starts and before present, which later brings
  // window-mapped.
  mark("window-created");
  webkit_web_view_load_uri(probe->view, probe->origin.c_str());
  gtk_window_present(GTK_WINDOW(probe->window));
}

// Keeps watching while stdin gives data; at end of input or on a read error, quits the application
// and returns FALSE to drop the watch.
gboolean stdinReadable(GIOChannel*, GIOCondition, gpointer data) {
  char buffer[64];
  if (read(STDIN_FILENO, buffer, sizeof buffer) > 0) return TRUE;
  g_application_quit(G_APPLICATION(data));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  Probe probe;
  // Options come in flag-value pairs: an unknown flag is skipped with its value, and a last flag
  // with no value is ignored. Any --compositing value but never keeps WebKit's own policy.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--origin") == 0) probe.origin = argv[i + 1];
    if (std::strcmp(argv[i], "--extra-ca") == 0) probe.extraCA = argv[i + 1];
    if (std::strcmp(argv[i], "--compositing") == 0)
      probe.compositingNever = std::strcmp(argv[i + 1], "never") == 0;
  }
  GtkApplication* application =
      gtk_application_new("app.quorvel.BareWebKitProbe", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication*) { mark("app-startup"); }),
                   nullptr);
  g_signal_connect(application, "activate", G_CALLBACK(activate), &probe);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  // HUP is watched too, so a closed stdin also wakes the callback.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), stdinReadable, application);
  g_io_channel_unref(input);
  // Passes only argv[0], so GApplication never sees the probe's options.
  const int status = g_application_run(G_APPLICATION(application), 1, argv);
  g_object_unref(application);
  return status;
}
