// Smoothness of the workspace window with the build's web compositing setting: the window as
// the application opens it (WorkspaceWindow on WebKitGTK) against the in-process stand-in,
// signed in through the page.
//
//   scroll   the firm's task list with 1,000 rows, scrolled by the page one step per animation
//            frame for a few seconds: intervals between the window's painted frames (GTK frame
//            clock "after-paint") and between the page's animation frames
//   dialogs  the demo page's alert, confirmation and question, each opened by the page and
//            answered through the window's alert: time from the click to the alert's first
//            painted frame, and the longest gap between the main window's frames meanwhile
//
// Run through bench/run-startup-bench --smoothness (Xvfb, session bus, keyring). Options:
// --seconds S (scrolling time, default 4), --rounds N (dialog rounds, default 5).
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/gui_support.h"
#include "standin/seed.h"
#include "standin/server.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

using Clock = std::chrono::steady_clock;
using testing::iterateUntil;

class NoOpener final : public workspace::ExternalOpener {
 public:
  void open(const std::string&, std::function<void()>) override {}
};

// Timestamps (microseconds, the frame clock's) of a window's painted frames while recording.
struct FrameLog {
  bool recording = false;
  std::vector<gint64> frames;
  static void afterPaint(GdkFrameClock* clock, gpointer data) {
    auto* log = static_cast<FrameLog*>(data);
    if (log->recording) log->frames.push_back(gdk_frame_clock_get_frame_time(clock));
  }
  std::vector<double> intervalsMs() const {
    std::vector<double> gaps;
    for (size_t i = 1; i < frames.size(); ++i) gaps.push_back((frames[i] - frames[i - 1]) / 1000.0);
    return gaps;
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[at];
}

void printIntervals(const char* what, const std::vector<double>& gaps) {
  const auto over = std::count_if(gaps.begin(), gaps.end(), [](double ms) { return ms > 33.4; });
  std::printf("%-22s %6zu frames  median %5.1f ms  p95 %5.1f ms  max %6.1f ms  over 33 ms: %ld\n",
              what, gaps.size() + 1, percentile(gaps, 0.5), percentile(gaps, 0.95),
              gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()),
              static_cast<long>(over));
}

class Bench {
 public:
  Bench() {
    settings_ =
        std::make_shared<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_.origin()},
            {std::string(core::setting::extraCA), (testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier), "app.quorvel.desktop.smoothness"},
            {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
            {std::string(core::setting::sessionAccessGroup), "app.quorvel.desktop.smoothness"},
            {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets"},
        });
  }

  // Adds tasks to the demo firm through the backend's REST interface until it has `total`.
  bool fillTasks(int total) {
    httplib::SSLClient client("localhost", server_.port());
    client.set_ca_cert_path((testing::localCerts() / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    const std::string key = standin::ServerOptions().publicKey;
    const nlohmann::json credentials = {{"email", standin::demo::demoEmail},
                                        {"password", standin::demo::password}};
    auto signedIn = client.Post("/auth/v1/token?grant_type=password", {{"apikey", key}},
                                credentials.dump(), "application/json");
    if (!signedIn || signedIn->status != 200) return false;
    const auto token = nlohmann::json::parse(signedIn->body).value("access_token", "");
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < total; ++i) {
      rows.push_back({{"firm_id", standin::demo::firmMartin},
                      {"title", "Revisar el expediente " + std::to_string(1000 + i)}});
    }
    auto added =
        client.Post("/rest/v1/tasks", {{"apikey", key}, {"Authorization", "Bearer " + token}},
                    rows.dump(), "application/json");
    return added && added->status == 201;
  }

  bool open() {
    workspace::WebKitGtkEngineOptions options;
    options.extensionsDirectory = workspace::webProcessExtensionsDirectory();
    options.extraCAPath = settings_->valueOr(core::setting::extraCA, "");
    workspace::WorkspaceEnvironment environment;
    environment.engine = std::make_shared<workspace::WebKitGtkEngine>(options);
    environment.sessionStorage = std::make_shared<workspace::KeyringSessionStorage>(
        store::SecureSessionStorage(store::sharedSecuritySessionKeychain(), *settings_));
    environment.widgetConnection = std::make_shared<store::KeychainWidgetConnectionStore>(
        store::sharedSecuritySessionKeychain(), *settings_, core::systemClock());
    environment.clock = std::make_shared<core::SystemClock>();
    environment.userDefaults = std::make_shared<core::MemoryUserDefaults>();
    environment.buildSettings = settings_;
    environment.externalOpener = std::make_shared<NoOpener>();
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment));
    window_->present();
    if (!iterateUntil([&] { return window_->get_realized(); })) return false;
    g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window_->gobj())), "after-paint",
                     G_CALLBACK(FrameLog::afterPaint), &main_);
    return iterateUntil([&] { return !model().opening.get() && !model().loading.get(); });
  }

  bool signIn() {
    evaluate("document.querySelector('input[name=email]').value = '" +
             std::string(standin::demo::demoEmail) +
             "'; document.querySelector('input[name=password]').value = '" +
             std::string(standin::demo::password) + "'; document.forms[0].submit(); 'ok'");
    return iterateUntil([&] { return uri() == firmUrl("dashboard") && !model().loading.get(); });
  }

  bool go(const std::string& page) {
    evaluate("location.href = '/workspace/" + std::string(standin::demo::firmMartin) + "/" + page +
             "'; 'ok'");
    return iterateUntil([&] { return uri() == firmUrl(page) && !model().loading.get(); });
  }

  void scroll(double seconds) {
    const int rows = std::atoi(evaluate("String(document.querySelectorAll('tr').length)").c_str());
    std::printf("task list: %d table rows, page %s px high\n", rows,
                evaluate("String(document.documentElement.scrollHeight)").c_str());
    settle();
    // One step per animation frame, down and back up, the page's frame times kept.
    evaluate(
        "window.scrollTo(0, 0); window.quorvelFrames = []; (function () {"
        " var end = performance.now() + " +
        std::to_string(seconds * 1000) +
        "; var step = 24;"
        " function tick(t) { window.quorvelFrames.push(t);"
        "  var bottom = document.documentElement.scrollHeight - innerHeight;"
        "  if (scrollY + step > bottom || scrollY + step < 0) step = -step;"
        "  window.scrollBy(0, step); if (t < end) requestAnimationFrame(tick);"
        "  else window.quorvelScrolled = true; }"
        " requestAnimationFrame(tick); })(); 'ok'");
    main_.frames.clear();
    main_.recording = true;
    // Asking the page too often would compete with its scrolling: wait out the time first.
    waitFor(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 200));
    for (int i = 0; i < 100 && evaluate("String(window.quorvelScrolled === true)") != "true"; ++i)
      waitFor(std::chrono::milliseconds(200));
    main_.recording = false;
    const auto pageFrames =
        nlohmann::json::parse(evaluate("JSON.stringify(window.quorvelFrames)"), nullptr, false);
    std::vector<double> pageGaps;
    if (pageFrames.is_array()) {
      for (size_t i = 1; i < pageFrames.size(); ++i)
        pageGaps.push_back(pageFrames[i].get<double>() - pageFrames[i - 1].get<double>());
    }
    printIntervals("scroll: window frames", main_.intervalsMs());
    printIntervals("scroll: page frames", pageGaps);
  }

  void dialogs(int rounds) {
    struct Kind {
      const char* button;
      const char* answer;
    };
    const Kind kinds[] = {
        {"aviso", "Aceptar"}, {"confirmacion", "Aceptar"}, {"pregunta", "Aceptar"}};
    for (const auto& kind : kinds) {
      std::vector<double> openMs, answerMs, worstGapMs;
      for (int r = 0; r < rounds; ++r) {
        settle();
        window_->present();
        iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5));
        main_.frames.clear();
        main_.recording = true;
        const auto start = Clock::now();
        evaluate(std::string("setTimeout(function () { document.getElementById('") + kind.button +
                 "').click(); }, 0); 'ok'");
        if (!iterateUntil([&] { return view().dialogAlert() != nullptr; })) break;
        auto* alert = view().dialogAlert();
        FrameLog alertFrames;
        alertFrames.recording = true;
        iterateUntil([&] { return alert->get_realized(); });
        const gulong handler =
            g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(alert->gobj())), "after-paint",
                             G_CALLBACK(FrameLog::afterPaint), &alertFrames);
        iterateUntil([&] { return !alertFrames.frames.empty(); }, std::chrono::seconds(5));
        openMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        g_signal_handler_disconnect(gtk_widget_get_frame_clock(GTK_WIDGET(alert->gobj())), handler);
        const auto pressed = Clock::now();
        alert->press(kind.answer);
        iterateUntil([&] { return view().dialogAlert() == nullptr; });
        answerMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
        main_.recording = false;
        const auto gaps = main_.intervalsMs();
        worstGapMs.push_back(gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()));
      }
      std::printf(
          "dialog %-13s %d rounds  open to first frame median %5.1f ms (max %5.1f)  "
          "answered to closed median %5.1f ms  longest main-window frame gap median %5.1f ms "
          "(max %5.1f)\n",
          kind.button, static_cast<int>(openMs.size()), percentile(openMs, 0.5),
          percentile(openMs, 1.0), percentile(answerMs, 0.5), percentile(worstGapMs, 0.5),
          percentile(worstGapMs, 1.0));
    }
  }

  ~Bench() {
    window_.reset();
    testing::drainMainLoop();
  }

 private:
  workspace::FullWorkspaceModel& model() { return window_->model(); }
  workspace::WorkspaceShellView& view() { return window_->shellView(); }
  std::string uri() { return model().web.get()->uri().value_or(""); }
  std::string firmUrl(const std::string& page) const {
    return server_.origin() + "/workspace/" + std::string(standin::demo::firmMartin) + "/" + page;
  }
  void settle() { waitFor(std::chrono::seconds(1)); }
  static void waitFor(std::chrono::milliseconds duration) {
    bool due = false;
    g_timeout_add(
        static_cast<guint>(duration.count()),
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &due);
    while (!due) g_main_context_iteration(nullptr, TRUE);
  }

  std::string evaluate(const std::string& script) {
    auto result = std::make_shared<std::optional<workspace::JavaScriptResult>>();
    model().web.get()->evaluateJavaScript(
        script, core::OnceCallback<workspace::JavaScriptResult>(
                    [result](workspace::JavaScriptResult r) { *result = r; },
                    workspace::JavaScriptResult{}));
    iterateUntil([&] { return result->has_value(); });
    const auto value = result->value_or(workspace::JavaScriptResult{}).value;
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  testing::StandinServer server_;
  std::shared_ptr<core::TableBuildSettings> settings_;
  std::unique_ptr<WorkspaceWindow> window_;
  FrameLog main_;
};

}  // namespace
}  // namespace quorvel::app

int main(int argc, char** argv) {
  double seconds = 4;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!quorvel::testing::hasDisplay()) {
    std::fprintf(stderr, "needs DISPLAY (run through bench/run-startup-bench --smoothness)\n");
    return 2;
  }
  quorvel::testing::startGtk();
  quorvel::app::Bench bench;
  if (!bench.fillTasks(1000)) return std::fprintf(stderr, "the tasks were not added\n"), 1;
  if (!bench.open()) return std::fprintf(stderr, "the window did not load\n"), 1;
  if (!bench.signIn()) return std::fprintf(stderr, "the sign-in failed\n"), 1;
  if (!bench.go("tareas")) return std::fprintf(stderr, "the task list did not load\n"), 1;
  bench.scroll(seconds);
  if (!bench.go("pruebas")) return std::fprintf(stderr, "the demo page did not load\n"), 1;
  bench.dialogs(rounds);
  return 0;
}
