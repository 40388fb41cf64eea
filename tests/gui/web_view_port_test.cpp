// The WebKitGTK port against the stand-in's demo pages, with a client that records what the
// engine reports and answers as each test says.

#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_support.h"
#include "standin/seed.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::workspace {
namespace {

using testing::iterateUntil;

class RecordingClient final : public WebViewClient {
 public:
  PolicyDecision decideNavigationPolicy(WebViewId view, const NavigationAction& action) override {
    actions.emplace_back(view, action);
    return navigationPolicy ? navigationPolicy(action) : PolicyDecision::allow;
  }
  PolicyDecision decideResponsePolicy(WebViewId view, const NavigationResponse& response) override {
    responses.emplace_back(view, response);
    if (beforeAnswering) std::exchange(beforeAnswering, nullptr)();
    return response.canShowMimeType ? PolicyDecision::allow : PolicyDecision::download;
  }
  void loadStarted(WebViewId view) override { events.push_back(key("started", view)); }
  void loadFinished(WebViewId view) override { events.push_back(key("finished", view)); }
  void loadFailed(WebViewId view, const LoadFailure& failure) override {
    events.push_back(key("failed", view));
    failures.emplace_back(view, failure);
  }
  void webProcessTerminated(WebViewId view, WebProcessTermination reason) override {
    terminations.emplace_back(view, reason);
  }
  std::shared_ptr<WebView> createWebView(WebViewId view, const NavigationAction& action) override {
    newWindows.emplace_back(view, action);
    auto opener = views.find(view);
    if (opener == views.end()) return nullptr;
    auto created = engine->createRelatedWebView(*opener->second);
    if (!created) return nullptr;
    created->setClient(self);
    views[created->id()] = created;
    return created;
  }
  // Lets the view go at once, as the window model does with its popup.
  void closeRequested(WebViewId view) override {
    closes.push_back(view);
    views.erase(view);
  }
  void runScriptDialog(WebViewId, ScriptDialogRequest request) override {
    dialogs.push_back(std::move(request));
  }
  void runFileChooser(WebViewId, FileChooserRequest request) override {
    choosers.push_back(std::move(request));
  }
  void printRequested(WebViewId view) override { printRequests.push_back(view); }
  void scriptMessageReceived(const ScriptMessage& message) override { messages.push_back(message); }
  // Downloads are kept until they end; a destination is given when the test set a folder.
  void downloadStarted(WebViewId, std::shared_ptr<WebDownload> download) override {
    downloads.push_back(std::move(download));
    events.push_back("download");
  }
  std::optional<std::string> decideDownloadDestination(WebDownload&,
                                                       std::optional<std::int64_t> length,
                                                       const std::string& suggested) override {
    announcedLength = length;
    suggestedName = suggested;
    if (downloadFolder.empty()) return std::nullopt;
    return (downloadFolder / "file").string();
  }
  void downloadReceivedData(WebDownload&, std::uint64_t received) override {
    receivedBytes = received;
  }
  void downloadFinished(WebDownload&) override { events.push_back("download-finished"); }
  void downloadFailed(WebDownload&) override { events.push_back("download-failed"); }

  static std::string key(const char* event, WebViewId view) {
    return std::string(event) + ":" + std::to_string(view);
  }
  int count(const char* event, WebViewId view) const {
    return static_cast<int>(std::count(events.begin(), events.end(), key(event, view)));
  }
  const ScriptMessage* messageFrom(const std::string& sender) const {
    for (const auto& message : messages) {
      if (message.body.value("from", "") == sender) return &message;
    }
    return nullptr;
  }

  std::shared_ptr<WebEngine> engine;
  std::weak_ptr<WebViewClient> self;
  std::map<WebViewId, std::shared_ptr<WebView>> views;
  std::function<PolicyDecision(const NavigationAction&)> navigationPolicy;
  // Runs once, inside the next response decision, before it is answered.
  std::function<void()> beforeAnswering;
  std::vector<std::pair<WebViewId, NavigationAction>> actions;
  std::vector<std::pair<WebViewId, NavigationResponse>> responses;
  std::vector<std::pair<WebViewId, NavigationAction>> newWindows;
  std::vector<std::string> events;
  std::vector<std::pair<WebViewId, LoadFailure>> failures;
  std::vector<std::pair<WebViewId, WebProcessTermination>> terminations;
  std::vector<WebViewId> closes;
  std::vector<WebViewId> printRequests;
  std::vector<ScriptDialogRequest> dialogs;
  std::vector<FileChooserRequest> choosers;
  std::vector<ScriptMessage> messages;
  std::vector<std::shared_ptr<WebDownload>> downloads;
  std::filesystem::path downloadFolder;
  std::optional<std::int64_t> announcedLength;
  std::string suggestedName;
  std::uint64_t receivedBytes = 0;
};

// The sign-in cookie the stand-in sets for the demo user, obtained over plain HTTPS.
WebCookie signInCookie(int port) {
  httplib::SSLClient client("localhost", port);
  client.set_ca_cert_path((testing::localCerts() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  httplib::Params form = {{"email", std::string(standin::demo::demoEmail)},
                          {"password", std::string(standin::demo::password)}};
  auto res = client.Post("/login", form);
  if (!res || res->status != 303) throw std::runtime_error("the stand-in refused the sign-in");
  const std::string header = res->get_header_value("Set-Cookie");
  const auto equals = header.find('=');
  WebCookie cookie;
  cookie.name = header.substr(0, equals);
  cookie.value = header.substr(equals + 1, header.find(';') - equals - 1);
  cookie.domain = "localhost";
  cookie.path = "/";
  cookie.secure = true;
  cookie.httpOnly = true;
  return cookie;
}

class WebViewPortTest : public testing::StandinSuiteTest {
 protected:
  void SetUp() override {
    StandinSuiteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WebKitGtkEngineOptions options;
    options.extensionsDirectory = webProcessExtensionsDirectory();
    options.extraCAPath = (testing::localCerts() / "ca.pem").string();
    engine_ = std::make_shared<WebKitGtkEngine>(options);
    client_ = std::make_shared<RecordingClient>();
    client_->engine = engine_;
    client_->self = client_;
    criticalsBefore_ = testing::loggedCriticals();
  }

  void TearDown() override {
    if (!client_) return;
    client_->views.clear();
    testing::drainMainLoop();
    EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_) << "GLib logged a critical message";
  }

  std::shared_ptr<WebView> makeView(WebViewConfiguration configuration = {}) {
    configuration.javaScriptCanOpenWindowsAutomatically = true;
    auto view = engine_->createWebView(configuration);
    view->setClient(client_);
    view->addScriptMessageHandler("quorvel");
    client_->views[view->id()] = view;
    return view;
  }

  // Loads `url` and waits until the load has finished or failed; a failure names the engine's
  // error.
  ::testing::AssertionResult load(WebView& view, const std::string& url) {
    const int before = ended(view);
    const auto failuresBefore = client_->failures.size();
    view.load(LoadRequest{url});
    if (!iterateUntil([&] { return ended(view) > before; })) {
      return ::testing::AssertionFailure() << url << " neither finished nor failed";
    }
    if (client_->failures.size() > failuresBefore) {
      const auto& failure = client_->failures.back().second;
      return ::testing::AssertionFailure()
             << url << " failed: " << failure.domain << " " << failure.code << " (kind "
             << static_cast<int>(failure.kind) << ")";
    }
    return ::testing::AssertionSuccess();
  }
  int ended(WebView& view) const {
    return client_->count("finished", view.id()) + client_->count("failed", view.id());
  }

  JavaScriptResult evaluate(WebView& view, const std::string& script) {
    auto result = std::make_shared<std::optional<JavaScriptResult>>();
    view.evaluateJavaScript(
        script, core::OnceCallback<JavaScriptResult>([result](JavaScriptResult r) { *result = r; },
                                                     JavaScriptResult{}));
    iterateUntil([&] { return result->has_value(); });
    return result->value_or(JavaScriptResult{});
  }

  JavaScriptResult callAsync(WebView& view, const std::string& body,
                             const nlohmann::json& arguments) {
    auto result = std::make_shared<std::optional<JavaScriptResult>>();
    view.callAsyncJavaScript(
        body, arguments,
        core::OnceCallback<JavaScriptResult>([result](JavaScriptResult r) { *result = r; },
                                             JavaScriptResult{}));
    iterateUntil([&] { return result->has_value(); });
    return result->value_or(JavaScriptResult{});
  }

  // Sets the sign-in cookie into the view's session before anything loads.
  void signIn(WebView& view) {
    auto added = std::make_shared<std::optional<bool>>();
    view.cookieStore()->addCookie(
        signInCookie(server_->port()),
        core::OnceCallback<bool>([added](bool ok) { *added = ok; }, false));
    ASSERT_TRUE(iterateUntil([&] { return added->has_value(); }));
    ASSERT_TRUE(**added);
  }

  // The demo checks page, signed in, with the other origin's certificate already accepted in
  // the view's session (an iframe's TLS failure is never offered for acceptance).
  void openChecksPage(WebView& view) {
    signIn(view);
    ASSERT_TRUE(load(view, server_->otherOrigin() + "/pruebas/fuera"));
    ASSERT_TRUE(load(view, checksUrl()));
  }

  std::string checksUrl() const {
    return server_->origin() + "/workspace/" + std::string(standin::demo::firmMartin) + "/pruebas";
  }

  std::shared_ptr<WebKitGtkEngine> engine_;
  std::shared_ptr<RecordingClient> client_;
  int criticalsBefore_ = 0;
};

TEST_F(WebViewPortTest, MessagesCarryTheSendingViewAndFrameAsTheEngineKnowsThem) {
  auto view = makeView();
  testing::ShownWindow window(webViewWidget(*view));
  openChecksPage(*view);
  // Each frame of the page posts once it has loaded.
  ASSERT_TRUE(iterateUntil([&] { return client_->messages.size() >= 2; }))
      << "the frames posted " << client_->messages.size() << " messages";
  for (auto& message : client_->messages) message.body["from"] = message.body.value("frame", "");

  evaluate(*view, "window.webkit.messageHandlers.quorvel.postMessage({from: 'main'})");
  // A frame's function stays the frame's, whoever calls it.
  evaluate(*view,
           "document.getElementById('marco-propio').contentWindow.webkit.messageHandlers.quorvel"
           ".postMessage({from: 'parent-through-frame'})");
  evaluate(*view, "document.getElementById('abrir-noticia').click()");
  ASSERT_TRUE(iterateUntil([&] { return client_->views.size() == 2; }));
  std::shared_ptr<WebView> popup;
  for (const auto& [id, candidate] : client_->views) {
    if (id != view->id()) popup = candidate;
  }
  ASSERT_TRUE(iterateUntil([&] { return client_->count("finished", popup->id()) > 0; }));
  evaluate(*popup, "window.webkit.messageHandlers.quorvel.postMessage({from: 'popup'})");
  ASSERT_TRUE(iterateUntil([&] { return client_->messageFrom("popup") != nullptr; }));
  EXPECT_TRUE(testing::saveScreenshot(webViewWidget(*view), "port-checks-page"));

  const std::string marco = "/pruebas/marco?nombre=";
  struct Expected {
    const char* sender;
    WebViewId view;
    bool mainFrame;
    std::string frameUrl;
  };
  const Expected expected[] = {
      {"main", view->id(), true, checksUrl()},
      {"propio", view->id(), false, server_->origin() + marco + "propio"},
      {"ajeno", view->id(), false, server_->otherOrigin() + marco + "ajeno"},
      {"parent-through-frame", view->id(), false, server_->origin() + marco + "propio"},
      {"popup", popup->id(), true, server_->origin() + "/noticias/leer?id=1"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.sender);
    const auto* message = client_->messageFrom(e.sender);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->handlerName, "quorvel");
    EXPECT_EQ(message->viewId, e.view);
    EXPECT_EQ(message->isMainFrame, e.mainFrame);
    EXPECT_EQ(message->frameUrl, e.frameUrl);
  }
}

TEST_F(WebViewPortTest, AWindowThePageOpenedAsksToCloseAndMayGoAtOnce) {
  auto view = makeView();
  openChecksPage(*view);
  evaluate(*view, "document.getElementById('abrir-noticia').click()");
  ASSERT_TRUE(iterateUntil([&] { return client_->views.size() == 2; }));
  ASSERT_EQ(client_->newWindows.size(), 1u);
  EXPECT_EQ(client_->newWindows.front().first, view->id());
  EXPECT_TRUE(client_->newWindows.front().second.newWindow);
  EXPECT_EQ(client_->newWindows.front().second.url, server_->origin() + "/noticias/leer?id=1");
  WebViewId popupId = 0;
  for (const auto& [id, candidate] : client_->views) {
    if (id != view->id()) popupId = id;
  }
  ASSERT_TRUE(iterateUntil([&] { return client_->count("finished", popupId) > 0; }));
  // The popup shares the opener's session: it is signed in too.
  auto popup = client_->views.at(popupId);
  EXPECT_EQ(popup->cookieStore(), view->cookieStore());

  evaluate(*popup, "window.close()");
  popup.reset();
  ASSERT_TRUE(iterateUntil([&] { return !client_->closes.empty(); }));
  EXPECT_EQ(client_->closes, std::vector<WebViewId>{popupId});
  // The opener goes on working.
  EXPECT_EQ(evaluate(*view, "document.title").value, "Quorvel — Pruebas");
}

TEST_F(WebViewPortTest, ThePagesPrintGoesToTheClientAndOpensNoDialogOfItsOwn) {
  auto view = makeView();
  testing::ShownWindow window(webViewWidget(*view));
  ASSERT_TRUE(load(*view, server_->origin() + "/pruebas/fuera"));
  const guint toplevels = g_list_model_get_n_items(gtk_window_get_toplevels());
  // WebKit's own dialog would hold the script until it closed; the client got the request
  // and the script went on.
  EXPECT_EQ(evaluate(*view, "window.print(); 'after'").value, "after");
  EXPECT_EQ(client_->printRequests, std::vector<WebViewId>{view->id()});
  testing::drainMainLoop();
  EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), toplevels);
}

TEST_F(WebViewPortTest, ThePageCanNeitherReplaceTheHandlerNorSendWhatIsNotJson) {
  auto view = makeView();
  ASSERT_TRUE(load(*view, server_->origin() + "/pruebas/fuera"));

  auto outcome = callAsync(*view, R"js(
    'use strict';
    const attempt = (change) => { try { change(); return 'changed'; } catch (e) { return e.name; } };
    const fake = { postMessage() { return 'forged'; } };
    const post = (body) => window.webkit.messageHandlers.quorvel.postMessage(body).then(
        (value) => value === undefined ? 'resolved' : 'resolved with a value',
        (error) => error.name);
    const cycle = {}; cycle.self = cycle;
    return {
      webkit: attempt(() => { window.webkit = { messageHandlers: { quorvel: fake } }; }),
      handler: attempt(() => { window.webkit.messageHandlers.quorvel = fake; }),
      redefined: attempt(() => Object.defineProperty(window.webkit.messageHandlers, 'quorvel', { value: fake })),
      method: attempt(() => { window.webkit.messageHandlers.quorvel.postMessage = fake.postMessage; }),
      added: attempt(() => { window.webkit.messageHandlers.other = fake; }),
      sent: await post({ from: 'page', when: new Date(0), left: undefined, list: [1, 'dos', true, null] }),
      nothing: await post(),
      aFunction: await post(function () {}),
      aCycle: await post(cycle),
    };
  )js",
                           nlohmann::json::object());

  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value, nlohmann::json({{"webkit", "TypeError"},
                                           {"handler", "TypeError"},
                                           {"redefined", "TypeError"},
                                           {"method", "TypeError"},
                                           {"added", "TypeError"},
                                           {"sent", "resolved"},
                                           {"nothing", "resolved"},
                                           {"aFunction", "TypeError"},
                                           {"aCycle", "TypeError"}}));
  // Only what could be sent arrived, with JSON's rules applied.
  ASSERT_EQ(client_->messages.size(), 2u);
  EXPECT_EQ(client_->messages[0].body,
            nlohmann::json::parse(
                R"({"from":"page","when":"1970-01-01T00:00:00.000Z","list":[1,"dos",true,null]})"));
  EXPECT_TRUE(client_->messages[1].body.is_null());
}

TEST_F(WebViewPortTest, MessagesToAHandlerTheViewDidNotRegisterAreDropped) {
  auto view = makeView();
  view->removeScriptMessageHandler("quorvel");
  ASSERT_TRUE(load(*view, server_->origin() + "/pruebas/fuera"));
  auto outcome = callAsync(
      *view, "await window.webkit.messageHandlers.quorvel.postMessage({from: 'page'}); return 1;",
      nlohmann::json::object());
  // The page's promise still settles.
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value, 1);
  EXPECT_TRUE(client_->messages.empty());
  EXPECT_THROW(view->addScriptMessageHandler("other"), std::invalid_argument);
}

TEST_F(WebViewPortTest, UserScriptsRunAtDocumentStartInTheMainFrameOnly) {
  WebViewConfiguration configuration;
  configuration.userScripts = {"window.seenAtStart = document.readyState;"};
  auto view = makeView(configuration);
  view->addUserScript("window.addedLater = 'yes';");
  openChecksPage(*view);

  auto seen = evaluate(*view, R"js(
    const frame = document.getElementById('marco-propio').contentWindow;
    [window.seenAtStart, window.addedLater, typeof frame.seenAtStart, typeof frame.addedLater]
  )js");
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(seen.value, nlohmann::json({"loading", "yes", "undefined", "undefined"}));
}

struct DialogCase {
  const char* name;
  const char* button;
  ScriptDialogKind kind;
  const char* message;
  std::optional<std::string> defaultText;
  std::optional<std::string> answer;
  const char* pageSees;

  friend void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }
};

class ScriptDialogTest : public WebViewPortTest,
                         public ::testing::WithParamInterface<DialogCase> {};

TEST_P(ScriptDialogTest, TheAnswerReachesThePage) {
  const auto& c = GetParam();
  auto view = makeView();
  openChecksPage(*view);

  auto clicked = std::make_shared<bool>(false);
  view->evaluateJavaScript(
      std::string("document.getElementById('") + c.button + "').click()",
      core::OnceCallback<JavaScriptResult>([clicked](JavaScriptResult) { *clicked = true; },
                                           JavaScriptResult{}));
  ASSERT_TRUE(iterateUntil([&] { return !client_->dialogs.empty(); }));
  auto dialog = std::move(client_->dialogs.front());
  EXPECT_EQ(dialog.kind, c.kind);
  EXPECT_EQ(dialog.message, c.message);
  EXPECT_EQ(dialog.defaultText, c.defaultText);
  // The page waits for the answer.
  testing::drainMainLoop();
  EXPECT_FALSE(*clicked);

  dialog.reply(c.answer);
  ASSERT_TRUE(iterateUntil([&] { return *clicked; }));
  EXPECT_EQ(evaluate(*view, "document.getElementById('respuesta').value").value, c.pageSees);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, ScriptDialogTest,
    ::testing::Values(DialogCase{"Alert",
                                 "aviso",
                                 ScriptDialogKind::alert,
                                 "Documento guardado.",
                                 {},
                                 "",
                                 "aviso cerrado"},
                      DialogCase{"ConfirmAccepted",
                                 "confirmacion",
                                 ScriptDialogKind::confirm,
                                 "¿Archivar el expediente?",
                                 {},
                                 "",
                                 "sí"},
                      DialogCase{"ConfirmCancelled",
                                 "confirmacion",
                                 ScriptDialogKind::confirm,
                                 "¿Archivar el expediente?",
                                 {},
                                 std::nullopt,
                                 "no"},
                      DialogCase{"PromptAnswered", "pregunta", ScriptDialogKind::prompt,
                                 "Referencia del expediente", "EXP-2025-001", "EXP-2025-117",
                                 "EXP-2025-117"},
                      DialogCase{"PromptCancelled", "pregunta", ScriptDialogKind::prompt,
                                 "Referencia del expediente", "EXP-2025-001", std::nullopt,
                                 "cancelada"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebViewPortTest, AnUnansweredDialogIsCancelledWhenItsRequestGoes) {
  auto view = makeView();
  openChecksPage(*view);
  evaluate(*view, "setTimeout(() => document.getElementById('confirmacion').click(), 0)");
  ASSERT_TRUE(iterateUntil([&] { return !client_->dialogs.empty(); }));
  client_->dialogs.clear();
  ASSERT_TRUE(iterateUntil(
      [&] { return evaluate(*view, "document.getElementById('respuesta').value").value == "no"; }));
}

struct FileCase {
  const char* name;
  const char* input;
  bool multiple;
  std::optional<std::vector<std::string>> files;
  const char* pageSees;

  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class FileInputTest : public WebViewPortTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileInputTest, TheChosenFilesReachTheInput) {
  const auto& c = GetParam();
  testing::TempDir folder;
  std::optional<std::vector<std::string>> paths;
  if (c.files) {
    paths.emplace();
    for (const auto& name : *c.files) {
      const auto path = folder.path() / name;
      std::ofstream(path) << "contenido de " << name;
      paths->push_back(path.string());
    }
  }
  auto view = makeView();
  openChecksPage(*view);

  evaluate(*view, std::string("document.getElementById('") + c.input + "').click()");
  ASSERT_TRUE(iterateUntil([&] { return !client_->choosers.empty(); }));
  auto chooser = std::move(client_->choosers.front());
  EXPECT_EQ(chooser.allowsMultipleSelection, c.multiple);
  chooser.reply(paths);

  const std::string files =
      std::string("Array.from(document.getElementById('") + c.input + "').files, f => f.name)";
  auto expected = nlohmann::json::array();
  if (*c.pageSees != '\0') {
    for (const auto& name : *c.files) expected.push_back(name);
  }
  ASSERT_TRUE(iterateUntil([&] { return evaluate(*view, files).value == expected; }))
      << evaluate(*view, files).value;
  // The request was answered: the input can ask again.
  evaluate(*view, std::string("document.getElementById('") + c.input + "').click()");
  EXPECT_TRUE(iterateUntil([&] { return client_->choosers.size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FileInputTest,
    ::testing::Values(FileCase{"OneFile", "un-archivo", false,
                               std::vector<std::string>{"escrito.pdf"}, "yes"},
                      FileCase{"SeveralFiles", "varios-archivos", true,
                               std::vector<std::string>{"escrito.pdf", "anexo.txt"}, "yes"},
                      FileCase{"Cancelled", "un-archivo", false, std::nullopt, ""},
                      FileCase{"TooManyForASingleInput", "un-archivo", false,
                               std::vector<std::string>{"escrito.pdf", "anexo.txt"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebViewPortTest, EachViewHasCookiesOfItsOwnThatItReportsAndTakes) {
  auto first = makeView();
  auto changes = std::make_shared<int>(0);
  auto observing = first->cookieStore()->observeChanges([changes] { ++*changes; });
  ASSERT_TRUE(load(*first, server_->origin() + "/login"));
  evaluate(*first, "document.querySelector('input[name=email]').value = '" +
                       std::string(standin::demo::demoEmail) +
                       "'; document.querySelector('input[name=password]').value = '" +
                       std::string(standin::demo::password) + "'; document.forms[0].submit();");
  ASSERT_TRUE(iterateUntil(
      [&] { return first->uri().value_or("").find("/dashboard") != std::string::npos; }));
  EXPECT_GT(*changes, 0);

  auto list = [&](WebView& view) {
    auto cookies = std::make_shared<std::optional<std::optional<std::vector<WebCookie>>>>();
    view.cookieStore()->allCookies(core::OnceCallback<std::optional<std::vector<WebCookie>>>(
        [cookies](std::optional<std::vector<WebCookie>> all) { *cookies = std::move(all); },
        std::nullopt));
    iterateUntil([&] { return cookies->has_value(); });
    return cookies->value_or(std::nullopt).value_or(std::vector<WebCookie>{});
  };
  const auto cookies = list(*first);
  ASSERT_EQ(cookies.size(), 1u);
  const WebCookie signIn = cookies.front();
  EXPECT_EQ(signIn.name, "sb-standin-auth-token");
  EXPECT_EQ(signIn.domain, "localhost");
  EXPECT_EQ(signIn.path, "/");
  EXPECT_TRUE(signIn.secure);
  EXPECT_TRUE(signIn.httpOnly);
  ASSERT_TRUE(signIn.expires.has_value());
  EXPECT_GT(*signIn.expires, std::chrono::time_point_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now()));

  // Another view keeps nothing of the first one's session, and takes the cookie it is given.
  auto second = makeView();
  EXPECT_TRUE(list(*second).empty());
  auto added = std::make_shared<std::optional<bool>>();
  second->cookieStore()->addCookie(
      signIn, core::OnceCallback<bool>([added](bool ok) { *added = ok; }, false));
  ASSERT_TRUE(iterateUntil([&] { return added->has_value(); }));
  EXPECT_TRUE(**added);
  ASSERT_TRUE(load(*second, server_->origin() + "/login"));
  EXPECT_NE(second->uri().value_or("").find("/dashboard"), std::string::npos) << *second->uri();

  auto deleted = std::make_shared<std::optional<bool>>();
  second->cookieStore()->deleteCookie(
      signIn, core::OnceCallback<bool>([deleted](bool ok) { *deleted = ok; }, false));
  ASSERT_TRUE(iterateUntil([&] { return deleted->has_value(); }));
  EXPECT_TRUE(**deleted);
  EXPECT_TRUE(list(*second).empty());
  EXPECT_EQ(list(*first).size(), 1u);
}

TEST_F(WebViewPortTest, DecisionsGetTheEngineFactsAndHoldBack) {
  auto view = makeView();
  openChecksPage(*view);
  const std::string outside = server_->otherOrigin() + "/pruebas/fuera";
  client_->navigationPolicy = [&](const NavigationAction& action) {
    return action.url == outside ? PolicyDecision::cancel : PolicyDecision::allow;
  };

  client_->actions.clear();
  evaluate(*view, "document.getElementById('enlace-externo').click()");
  ASSERT_TRUE(iterateUntil([&] { return !client_->actions.empty(); }));
  auto action = client_->actions.front().second;
  EXPECT_EQ(action.url, outside);
  EXPECT_EQ(action.type, NavigationType::linkClicked);
  EXPECT_TRUE(action.userGesture);
  EXPECT_FALSE(action.newWindow);
  // Facts WebKitGTK does not give stay unknown.
  EXPECT_FALSE(action.targetIsMainFrame.has_value());
  EXPECT_FALSE(action.sourceFrameUrl.has_value());

  client_->actions.clear();
  evaluate(*view, "document.getElementById('enlace-externo-ventana').click()");
  ASSERT_TRUE(iterateUntil([&] { return !client_->actions.empty(); }));
  EXPECT_TRUE(client_->actions.front().second.newWindow);
  testing::drainMainLoop();
  EXPECT_TRUE(client_->newWindows.empty());
  EXPECT_EQ(view->uri(), checksUrl());

  // A response the view cannot show becomes a download, which nobody takes here: the load
  // ends as interrupted and nothing is written.
  client_->failures.clear();
  evaluate(*view, "document.getElementById('enlace-archivo').click()");
  ASSERT_TRUE(iterateUntil([&] { return !client_->failures.empty(); }));
  ASSERT_FALSE(client_->responses.empty());
  const auto& response = client_->responses.back().second;
  EXPECT_EQ(response.url, server_->origin() + "/pruebas/expediente.zip");
  EXPECT_EQ(response.mimeType, "application/zip");
  EXPECT_FALSE(response.canShowMimeType);
  EXPECT_EQ(response.isMainFrame, true);
  EXPECT_EQ(response.httpStatus, 200);
  EXPECT_EQ(response.suggestedFilename, "expediente.zip");
  EXPECT_EQ(client_->failures.front().second.kind, LoadFailureKind::interruptedByPolicyChange);
  EXPECT_EQ(view->uri(), checksUrl());
  testing::drainMainLoop();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(g_get_home_dir())) {
    EXPECT_NE(entry.path().filename(), "expediente.zip") << entry.path();
  }
}

// Where a quick second click on a document link loses the first document: WebKit drops the
// download the client chose for a response once the page has begun another navigation before
// that answer reached it. The port answers at once, inside the engine's own signal, and the
// answer is a download both times; only the second one ever starts. (Links with a download
// attribute become downloads at the click and are not affected.) Should a later WebKit start
// both, this fails: the loss would then be gone.
TEST_F(WebViewPortTest, TheEngineDropsAResponsesDownloadWhenTheNextNavigationBeganFirst) {
  auto view = makeView();
  openChecksPage(*view);
  const auto folder = std::filesystem::path(g_get_tmp_dir()) /
                      ("quorvel-port-download-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  client_->downloadFolder = folder;
  client_->responses.clear();
  client_->events.clear();
  // The second click reaches the page before the answer to the first response does.
  client_->beforeAnswering = [&] {
    view->evaluateJavaScript(
        "document.getElementById('enlace-archivo').click()",
        core::OnceCallback<JavaScriptResult>([](JavaScriptResult) {}, JavaScriptResult{}));
  };
  evaluate(*view, "document.getElementById('enlace-archivo').click()");
  ASSERT_TRUE(iterateUntil([&] {
    return std::count(client_->events.begin(), client_->events.end(), "download-finished") >= 1;
  }));
  iterateUntil([&] { return client_->responses.size() >= 2; });
  // Nothing marks when a second download would have started: look for a while.
  testing::lookForUnwantedEffect(std::chrono::seconds(2));
  ASSERT_EQ(client_->responses.size(), 2u);
  for (const auto& [id, response] : client_->responses) {
    EXPECT_EQ(response.url, server_->origin() + "/pruebas/expediente.zip");
    EXPECT_FALSE(response.canShowMimeType) << "answered as a download";
  }
  EXPECT_EQ(std::count(client_->events.begin(), client_->events.end(), "download"), 1)
      << "both responses answered as downloads started";
  std::filesystem::remove_all(folder);
}

TEST_F(WebViewPortTest, TheEndOfTheWebProcessIsReported) {
  auto view = makeView();
  ASSERT_TRUE(load(*view, server_->origin() + "/pruebas/fuera"));
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(webViewWidget(*view)));
  ASSERT_TRUE(iterateUntil([&] { return !client_->terminations.empty(); }));
  EXPECT_EQ(client_->terminations.front(),
            std::make_pair(view->id(), WebProcessTermination::terminatedByClient));
  // The engine is still tidying up after the ended process; dropping the view at that moment can
  // crash the engine itself, which is not what this test is about.
  iterateUntil([] { return false; }, std::chrono::seconds(1));
}

TEST_F(WebViewPortTest, AViewThatIsGoneReportsNothingMore) {
  auto view = makeView();
  const WebViewId gone = view->id();
  view->load(LoadRequest{server_->origin() + "/pruebas/fuera"});
  ASSERT_TRUE(iterateUntil([&] { return client_->count("started", gone) > 0; }));
  client_->views.erase(gone);
  view.reset();
  const auto eventsBefore = client_->events.size();

  // Another view's whole load gives the first one's late reports time to arrive.
  auto other = makeView();
  ASSERT_TRUE(load(*other, server_->origin() + "/pruebas/fuera"));
  for (std::size_t i = eventsBefore; i < client_->events.size(); ++i) {
    EXPECT_EQ(client_->events[i].find(":" + std::to_string(gone)), std::string::npos)
        << client_->events[i];
  }
}

struct ScriptCase {
  const char* name;
  const char* body;
  nlohmann::json arguments;
  bool ok;
  nlohmann::json value;

  friend void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }
};

class AsyncScriptTest : public WebViewPortTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(AsyncScriptTest, RunsInThePageWithNamedArguments) {
  const auto& c = GetParam();
  auto view = makeView();
  ASSERT_TRUE(load(*view, server_->origin() + "/pruebas/fuera"));
  bool returned = false;
  auto result = std::make_shared<std::optional<JavaScriptResult>>();
  view->callAsyncJavaScript(c.body, c.arguments,
                            core::OnceCallback<JavaScriptResult>(
                                [result](JavaScriptResult r) { *result = r; }, JavaScriptResult{}));
  returned = true;
  // Never answered inside the call.
  EXPECT_FALSE(result->has_value());
  ASSERT_TRUE(iterateUntil([&] { return returned && result->has_value(); }));
  EXPECT_EQ((*result)->ok, c.ok);
  EXPECT_EQ((*result)->value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AsyncScriptTest,
    ::testing::Values(
        ScriptCase{"EveryJsonType",
                   "return [flag, list, nested.name, text, nothing, count];",
                   {{"flag", true},
                    {"list", {1, "dos"}},
                    {"nested", {{"name", "Ana"}}},
                    {"text", "ñandú \u2028 </script>"},
                    {"nothing", nullptr},
                    {"count", 2.5}},
                   true,
                   {true, {1, "dos"}, "Ana", "ñandú \u2028 </script>", nullptr, 2.5}},
        ScriptCase{"AwaitsThePromise",
                   "return await new Promise((resolve) => setTimeout(() => resolve(value), 0));",
                   {{"value", 7}},
                   true,
                   7},
        ScriptCase{"DispatchesAnEventWithItsDetail",
                   "let seen; addEventListener(eventName, (e) => { seen = e.detail; });"
                   "window.dispatchEvent(new CustomEvent(eventName, {detail: payload}));"
                   "return seen;",
                   {{"eventName", "quorvel:probe"}, {"payload", {{"connected", false}}}},
                   true,
                   {{"connected", false}}},
        ScriptCase{"UndefinedIsNull", "return undefined;", nlohmann::json::object(), true, nullptr},
        ScriptCase{"AnExceptionFails", "throw new Error('no');", nlohmann::json::object(), false,
                   nullptr},
        ScriptCase{"ArgumentsMustBeAnObject", "return 1;", nlohmann::json::array({1}), false,
                   nullptr},
        ScriptCase{
            "ArgumentNamesMustBeIdentifiers", "return 1;", {{"not-a-name", 1}}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebViewPortTest, EvaluatedScriptsAnswerWithTheirValue) {
  auto view = makeView();
  ASSERT_TRUE(load(*view, server_->origin() + "/pruebas/fuera"));
  auto title = evaluate(*view, "document.title");
  EXPECT_TRUE(title.ok);
  EXPECT_EQ(title.value, "Sede judicial electrónica");
  EXPECT_FALSE(evaluate(*view, "throw new Error('no')").ok);
  EXPECT_EQ(view->title(), "Sede judicial electrónica");
  EXPECT_EQ(view->uri(), server_->origin() + "/pruebas/fuera");
}

}  // namespace
}  // namespace quorvel::workspace
