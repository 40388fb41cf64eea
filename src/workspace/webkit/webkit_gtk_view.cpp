#include "workspace/webkit/webkit_gtk_view.h"

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <utility>

#include "core/executor.h"
#include "workspace/downloads/downloads.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/webkit/script_message_protocol.h"
#include "workspace/webkit/webkit_gtk_download.h"

namespace quorvel::workspace {

namespace {

namespace protocol = script_message_protocol;
using gtk_detail::Owned;

// Where a WebKit view keeps a pointer to its port view.
constexpr const char* viewKey = "quorvel-web-view";

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::optional<std::string> text(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> hostOf(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  std::unique_ptr<GUri, UriUnref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed || g_uri_get_host(parsed.get()) == nullptr) return std::nullopt;
  return std::string(g_uri_get_host(parsed.get()));
}

std::string certificatePem(GTlsCertificate* certificate) {
  gchar* pem = nullptr;
  g_object_get(certificate, "certificate-pem", &pem, nullptr);
  std::unique_ptr<gchar, GFree> owned(pem);
  return pem != nullptr ? std::string(pem) : std::string();
}

NavigationType navigationType(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::linkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::formResubmitted;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      break;
  }
  return NavigationType::other;
}

// WebKitGTK names neither the target frame of a navigation nor the frame that started it, nor
// whether a link carries a download attribute: those facts stay none.
NavigationAction translate(WebKitNavigationAction* action, bool newWindow) {
  NavigationAction result;
  if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
    result.url = text(webkit_uri_request_get_uri(request));
  }
  result.type = navigationType(webkit_navigation_action_get_navigation_type(action));
  result.userGesture = webkit_navigation_action_is_user_gesture(action);
  result.redirect = webkit_navigation_action_is_redirect(action);
  result.newWindow = newWindow;
  return result;
}

NavigationResponse translate(WebKitResponsePolicyDecision* decision) {
  NavigationResponse result;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  result.canShowMimeType = webkit_response_policy_decision_is_mime_type_supported(decision);
  result.isMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  if (response != nullptr) {
    result.url = text(webkit_uri_response_get_uri(response));
    result.mimeType = text(webkit_uri_response_get_mime_type(response)).value_or("");
    // WebKit answers 0 both for an empty body and for an unknown length.
    if (const auto length = webkit_uri_response_get_content_length(response); length > 0) {
      result.expectedContentLength = static_cast<std::int64_t>(length);
    }
    result.suggestedFilename = text(webkit_uri_response_get_suggested_filename(response));
    result.httpStatus = static_cast<int>(webkit_uri_response_get_status_code(response));
  }
  return result;
}

void decide(WebKitPolicyDecision* decision, PolicyDecision answer) {
  switch (answer) {
    case PolicyDecision::allow:
      webkit_policy_decision_use(decision);
      break;
    case PolicyDecision::cancel:
      webkit_policy_decision_ignore(decision);
      break;
    case PolicyDecision::download:
      webkit_policy_decision_download(decision);
      break;
  }
}

LoadFailure failureOf(const GError* error, bool timedOut) {
  LoadFailure failure;
  failure.domain = g_quark_to_string(error->domain);
  failure.code = error->code;
  if (timedOut && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    // Stopped by the request's own timeout: a failure, not a replaced load.
    failure.domain = g_quark_to_string(G_IO_ERROR);
    failure.code = G_IO_ERROR_TIMED_OUT;
  } else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    failure.kind = LoadFailureKind::cancelled;
  } else if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    failure.kind = LoadFailureKind::interruptedByPolicyChange;
  }
  return failure;
}

// WebKit's print dialog runs a loop of its own until it is answered, and does not end when the
// window it belongs to goes (closed by its button, the desktop or a shortcut behind it): the
// application could not end meanwhile. While one runs, this answers it as cancelled as soon as
// that window is hidden or destroyed, and the loop, the print and then the application end.
class PrintDialogEndsWithItsWindow {
 public:
  explicit PrintDialogEndsWithItsWindow(GtkWindow* window) : window_(window) {
    if (window_ == nullptr) return;
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    toplevels_ = gtk_window_get_toplevels();
    added_ = g_signal_connect(toplevels_, "items-changed", G_CALLBACK(toplevelsChanged), this);
    // Closed, it is hidden (and destroyed later) or destroyed at once; either unmaps it.
    hidden_ = g_signal_connect_swapped(window_, "unmap", G_CALLBACK(windowGone), this);
    destroyed_ = g_signal_connect_swapped(window_, "destroy", G_CALLBACK(windowGone), this);
  }
  ~PrintDialogEndsWithItsWindow() {
    if (added_ != 0) g_signal_handler_disconnect(toplevels_, added_);
    if (window_ != nullptr) {
      g_signal_handler_disconnect(window_, hidden_);
      g_signal_handler_disconnect(window_, destroyed_);
      g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
    if (dialog_ != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(dialog_), reinterpret_cast<gpointer*>(&dialog_));
    }
  }
  PrintDialogEndsWithItsWindow(const PrintDialogEndsWithItsWindow&) = delete;
  PrintDialogEndsWithItsWindow& operator=(const PrintDialogEndsWithItsWindow&) = delete;

 private:
  // WebKit makes the dialog itself: it is the print dialog that appears while this print runs
  // (its window is not set yet when it is listed).
  static void toplevelsChanged(GListModel* toplevels, guint position, guint, guint added,
                               PrintDialogEndsWithItsWindow* self) {
    const GType type = g_type_from_name("GtkPrintUnixDialog");
    if (self->dialog_ != nullptr || type == 0) return;
    for (guint i = position; i < position + added; ++i) {
      Owned<GObject> item(G_OBJECT(g_list_model_get_item(toplevels, i)));
      if (!G_TYPE_CHECK_INSTANCE_TYPE(item.get(), type)) continue;
      self->dialog_ = GTK_WIDGET(item.get());
      g_object_add_weak_pointer(G_OBJECT(self->dialog_),
                                reinterpret_cast<gpointer*>(&self->dialog_));
      return;
    }
  }

  static void windowGone(PrintDialogEndsWithItsWindow* self) {
    if (self->dialog_ == nullptr || self->answered_) return;
    // Minimised, a window may be unmapped too, but it is still there to print for.
    if (self->window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(self->window_)) &&
        !gtk_widget_in_destruction(GTK_WIDGET(self->window_))) {
      return;
    }
    self->answered_ = true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(self->dialog_), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  GtkWindow* window_;
  GListModel* toplevels_ = nullptr;
  GtkWidget* dialog_ = nullptr;
  gulong added_ = 0;
  gulong hidden_ = 0;
  gulong destroyed_ = 0;
  bool answered_ = false;
};

WebProcessTermination terminationOf(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return WebProcessTermination::crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return WebProcessTermination::exceededMemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return WebProcessTermination::terminatedByClient;
  }
  return WebProcessTermination::crashed;
}

JavaScriptResult resultOf(JSCValue* value) {
  JavaScriptResult result;
  result.ok = true;
  if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return result;
  std::unique_ptr<char, GFree> json(jsc_value_to_json(value, 0));
  if (!json) {
    jsc_context_clear_exception(jsc_value_get_context(value));
    return result;
  }
  result.value = nlohmann::json::parse(json.get(), nullptr, false);
  if (result.value.is_discarded()) result.value = nullptr;
  return result;
}

struct PendingScript {
  core::OnceCallback<JavaScriptResult> done;
  bool asyncCall = false;
};

void onScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
  GError* error = nullptr;
  Owned<JSCValue> value(pending->asyncCall ? webkit_web_view_call_async_javascript_function_finish(
                                                 WEBKIT_WEB_VIEW(source), result, &error)
                                           : webkit_web_view_evaluate_javascript_finish(
                                                 WEBKIT_WEB_VIEW(source), result, &error));
  if (error != nullptr) {
    g_error_free(error);
    pending->done(JavaScriptResult{});
    return;
  }
  pending->done(resultOf(value.get()));
}

// Answers on the main executor's next turn: a completion never runs inside the call.
void answerLater(core::OnceCallback<JavaScriptResult> done, JavaScriptResult result) {
  core::mainExecutor()->post([done, result] { done(result); });
}

bool isIdentifier(const std::string& name) {
  static const std::regex identifier("^[A-Za-z_$][A-Za-z0-9_$]*$");
  return std::regex_match(name, identifier);
}

constexpr const char* argumentsParameter = "quorvelArguments";

}  // namespace

// WebKit keeps a text view of its own inside the web view that is never drawn: the keyboard
// focus, handed back by the page after its last element, would stay there unseen. Nothing of
// it is for the keyboard.
static void keepFocusOffHiddenChildren(GtkWidget* view) {
  for (GtkWidget* child = gtk_widget_get_first_child(view); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child)) gtk_widget_set_can_focus(child, FALSE);
  }
}

// A screen reader reads the page by its title, or as "Despacho" without one (GTK would read the
// widget's type). While the page is out of reach (locked, shielded, opening: concealed, or out
// of the window) it keeps the plain name, since a title may name a client or a matter.
static void nameAfterTitle(GtkWidget* widget) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(widget));
  const bool reachable = gtk_widget_get_mapped(widget) && gtk_widget_get_can_focus(widget) &&
                         gtk_widget_is_sensitive(widget);
  const char* name = reachable && title && *title ? title : "Despacho";
  // Given again, a name is announced again.
  constexpr const char* given = "quorvel-accessible-name";
  if (g_strcmp0(static_cast<const char*>(g_object_get_data(G_OBJECT(widget), given)), name) == 0)
    return;
  g_object_set_data_full(G_OBJECT(widget), given, g_strdup(name), g_free);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

static void renameOnChange(GtkWidget* widget, GParamSpec*, gpointer) {
  nameAfterTitle(widget);
}

struct WebKitGtkView::Signals {
  static WebKitGtkView* self(gpointer data) { return static_cast<WebKitGtkView*>(data); }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    self(data)->onLoadChanged(event);
  }
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                             gpointer data) {
    self(data)->onLoadFailed(error);
    // Handled: WebKit's own error page would put its English text into the view.
    return TRUE;
  }
  static gboolean tlsErrors(WebKitWebView*, gchar* failingUri, GTlsCertificate* peer,
                            GTlsCertificateFlags, gpointer data) {
    return self(data)->onTlsErrors(failingUri, peer) ? TRUE : FALSE;
  }
  static void uriChanged(GObject*, GParamSpec*, gpointer data) {
    auto* view = self(data);
    if (!view->provisional_) view->updateCommittedUri();
  }
  static void titleChanged(GObject*, GParamSpec*, gpointer data) {
    self(data)->notify(WebViewProperty::title);
  }
  static void progressChanged(GObject*, GParamSpec*, gpointer data) {
    self(data)->notify(WebViewProperty::estimatedProgress);
  }
  static void historyChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, GList*,
                             gpointer data) {
    self(data)->notify(WebViewProperty::backForwardList);
  }
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
    return self(data)->onDecidePolicy(decision, type) ? TRUE : FALSE;
  }
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    return self(data)->onCreate(action);
  }
  static void close(WebKitWebView* widget, gpointer data) {
    auto* view = self(data);
    // The owner usually lets the view go now: the widget must outlive its own signal.
    Owned<WebKitWebView> keep(WEBKIT_WEB_VIEW(g_object_ref(widget)));
    if (auto client = view->client()) client->closeRequested(view->id_);
  }
  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    self(data)->onScriptDialog(dialog);
    return TRUE;
  }
  static gboolean print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
    auto* view = self(data);
    // Handled in every case: WebKit's own dialog would open even over the lock panel. The
    // client decides and prints through `print()` when the window allows it.
    if (auto client = view->client()) client->printRequested(view->id_);
    return TRUE;
  }
  static gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    self(data)->onFileChooser(request);
    return TRUE;
  }
  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    self(data)->onUserMessage(message);
    return TRUE;
  }
  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                gpointer data) {
    auto* view = self(data);
    if (auto client = view->client())
      client->webProcessTerminated(view->id_, terminationOf(reason));
  }
  static void realized(gpointer data) { self(data)->applyGestures(true); }
  static void unrealized(gpointer data) { self(data)->applyGestures(false); }
  static gboolean timeout(gpointer data) {
    auto* view = self(data);
    view->timeout_ = 0;
    view->onTimeout();
    return G_SOURCE_REMOVE;
  }
};

WebKitGtkView::WebKitGtkView(std::shared_ptr<WebKitGtkEngine::Shared> shared, WebKitWebView* view,
                             std::shared_ptr<WebKitGtkCookieStore> cookies)
    : shared_(std::move(shared)),
      id_(shared_->nextId++),
      view_(WEBKIT_WEB_VIEW(g_object_ref_sink(view))),
      cookies_(std::move(cookies)),
      cancellable_(g_cancellable_new()) {
  for (auto property : {WebViewProperty::uri, WebViewProperty::title,
                        WebViewProperty::backForwardList, WebViewProperty::estimatedProgress}) {
    observed_[property] = std::make_unique<core::Published<std::uint64_t>>(0);
  }
  gpointer self = this;
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::loadChanged), self);
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::loadFailed), self);
  // Without an extra authority (release builds) a TLS error simply fails the load.
  if (shared_->extraTrust.loaded()) {
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(Signals::tlsErrors), self);
  }
  g_signal_connect(view, "notify::uri", G_CALLBACK(Signals::uriChanged), self);
  g_signal_connect(view, "notify::title", G_CALLBACK(Signals::titleChanged), self);
  g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(Signals::progressChanged),
                   self);
  g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed",
                   G_CALLBACK(Signals::historyChanged), self);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decidePolicy), self);
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), self);
  g_signal_connect(view, "close", G_CALLBACK(Signals::close), self);
  g_signal_connect(view, "script-dialog", G_CALLBACK(Signals::scriptDialog), self);
  g_signal_connect(view, "print", G_CALLBACK(Signals::print), self);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(Signals::fileChooser), self);
  g_signal_connect(view, "user-message-received", G_CALLBACK(Signals::userMessage), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Signals::processTerminated), self);
  // Realized (drawn in a window) or not: the swipe's pictures need a window.
  g_signal_connect_swapped(view, "realize", G_CALLBACK(Signals::realized), self);
  g_signal_connect_swapped(view, "unrealize", G_CALLBACK(Signals::unrealized), self);
  g_object_set_data(G_OBJECT(view), viewKey, self);
  keepFocusOffHiddenChildren(GTK_WIDGET(view));
  g_signal_connect(view, "map", G_CALLBACK(keepFocusOffHiddenChildren), nullptr);
  nameAfterTitle(GTK_WIDGET(view));
  for (const char* signal : {"map", "unmap"})
    g_signal_connect(view, signal, G_CALLBACK(nameAfterTitle), nullptr);
  for (const char* change : {"notify::title", "notify::can-focus", "notify::sensitive"})
    g_signal_connect(view, change, G_CALLBACK(renameOnChange), nullptr);
}

WebKitGtkView::~WebKitGtkView() {
  cancelTimeout();
  g_cancellable_cancel(cancellable_.get());
  // The widget may outlive this object inside its parent: nothing of it may reach us again.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_.get()), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_object_set_data(G_OBJECT(view_.get()), viewKey, nullptr);
}

WebKitGtkView* WebKitGtkView::of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  return static_cast<WebKitGtkView*>(g_object_get_data(G_OBJECT(view), viewKey));
}

void WebKitGtkView::downloadStarted(WebKitDownload* download) {
  auto c = client();
  if (!c) {
    WebKitGtkDownload::refuseWhenAsked(download);
    return;
  }
  // Not kept by the client, it is refused when it asks for its destination.
  c->downloadStarted(id_, std::make_shared<WebKitGtkDownload>(download, client_));
}

void WebKitGtkView::print() {
  // The application's one set of print settings, carried from one print to the next.
  static Owned<GtkPrintSettings> shared;
  if (!shared) shared.reset(gtk_print_settings_new());
  // Printing to a file proposes the download folder, not the one the program was started from,
  // until the user has chosen a file (the dialog's settings then name it).
  gtk_print_settings_set(shared.get(), GTK_PRINT_SETTINGS_OUTPUT_DIR, userDownloadFolder().c_str());
  Owned<WebKitPrintOperation> operation(webkit_print_operation_new(view_.get()));
  webkit_print_operation_set_print_settings(operation.get(), shared.get());
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_.get()));
  GtkWindow* window = GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
  PrintDialogEndsWithItsWindow ending(window);
  const auto response = webkit_print_operation_run_dialog(operation.get(), window);
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    shared.reset(GTK_PRINT_SETTINGS(
        g_object_ref(webkit_print_operation_get_print_settings(operation.get()))));
  }
}

core::Subscription WebKitGtkView::observe(WebViewProperty property, std::function<void()> changed) {
  return observed_.at(property)->subscribe(
      [changed = std::move(changed)](const std::uint64_t&) { changed(); });
}

void WebKitGtkView::notify(WebViewProperty property) {
  auto& counter = *observed_.at(property);
  counter = counter.get() + 1;
}

void WebKitGtkView::updateCommittedUri() {
  auto current = text(webkit_web_view_get_uri(view_.get()));
  if (current == committedUri_) return;
  committedUri_ = std::move(current);
  notify(WebViewProperty::uri);
}

std::optional<std::string> WebKitGtkView::title() const {
  return text(webkit_web_view_get_title(view_.get()));
}

bool WebKitGtkView::canGoBack() const {
  return webkit_web_view_can_go_back(view_.get());
}

bool WebKitGtkView::canGoForward() const {
  return webkit_web_view_can_go_forward(view_.get());
}

double WebKitGtkView::estimatedProgress() const {
  return webkit_web_view_get_estimated_load_progress(view_.get());
}

void WebKitGtkView::load(const LoadRequest& request) {
  Owned<WebKitURIRequest> uriRequest(webkit_uri_request_new(request.url.c_str()));
  if (request.cachePolicy == CachePolicy::reloadIgnoringCache) {
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest.get())) {
      soup_message_headers_replace(headers, "Cache-Control", "no-cache");
      soup_message_headers_replace(headers, "Pragma", "no-cache");
    }
  }
  cancelTimeout();
  timedOut_ = false;
  if (request.timeout.count() > 0) {
    timeout_ =
        g_timeout_add_seconds(static_cast<guint>(request.timeout.count()), Signals::timeout, this);
  }
  ++navigations_;
  // WebKit names the requested address at once, before the load even starts: until it commits,
  // the page shown is still the one before (none at first, which a reload then starts again).
  provisional_ = true;
  webkit_web_view_load_request(view_.get(), uriRequest.get());
}

void WebKitGtkView::cancelTimeout() {
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = 0;
}

void WebKitGtkView::onTimeout() {
  if (!loadOpen_) return;
  timedOut_ = true;
  webkit_web_view_stop_loading(view_.get());
}

void WebKitGtkView::reload() {
  ++navigations_;
  webkit_web_view_reload(view_.get());
}

void WebKitGtkView::stopLoading() {
  webkit_web_view_stop_loading(view_.get());
}

void WebKitGtkView::goBack() {
  ++navigations_;
  webkit_web_view_go_back(view_.get());
}

void WebKitGtkView::goForward() {
  ++navigations_;
  webkit_web_view_go_forward(view_.get());
}

void WebKitGtkView::setBackForwardGesturesEnabled(bool enabled) {
  gesturesWanted_ = enabled;
  applyGestures(gtk_widget_get_realized(GTK_WIDGET(view_.get())));
}

void WebKitGtkView::applyGestures(bool inWindow) {
  // With the swipe on, WebKit keeps a picture of the page at each navigation, drawn through the
  // window's renderer; a view out of every window (the workspace behind the lock) would crash it
  // at the page's next navigation. Out of a window there is nothing to swipe anyway.
  const bool enabled = gesturesWanted_ && inWindow;
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  if (webkit_settings_get_enable_back_forward_navigation_gestures(settings) != enabled) {
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, enabled);
  }
}

void WebKitGtkView::addUserScript(const std::string& source) {
  // A boxed type with a reference count of its own, not a GObject.
  std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_unref);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_.get()),
                                         script.get());
}

void WebKitGtkView::addScriptMessageHandler(const std::string& name) {
  const auto& exposed = shared_->exposedHandlers;
  if (std::find(exposed.begin(), exposed.end(), name) == exposed.end()) {
    throw std::invalid_argument("the web-process extension exposes no handler named " + name);
  }
  if (std::find(handlers_.begin(), handlers_.end(), name) == handlers_.end()) {
    handlers_.push_back(name);
  }
}

void WebKitGtkView::removeScriptMessageHandler(const std::string& name) {
  std::erase(handlers_, name);
}

void WebKitGtkView::evaluateJavaScript(const std::string& script,
                                       core::OnceCallback<JavaScriptResult> done) {
  auto pending = std::make_unique<PendingScript>();
  pending->done = std::move(done);
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      cancellable_.get(), onScriptDone, pending.release());
}

void WebKitGtkView::callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                        core::OnceCallback<JavaScriptResult> done) {
  if (!arguments.is_object()) {
    answerLater(std::move(done), JavaScriptResult{});
    return;
  }
  // WebKit converts only strings, numbers and dictionaries of them: the arguments travel as one
  // JSON text that the function unpacks into its named parameters.
  std::string names;
  for (const auto& [name, value] : arguments.items()) {
    if (!isIdentifier(name) || name == argumentsParameter) {
      answerLater(std::move(done), JavaScriptResult{});
      return;
    }
    names += (names.empty() ? "" : ", ") + name;
  }
  std::string source = body;
  if (!names.empty()) {
    source = "const {" + names + "} = JSON.parse(" + argumentsParameter + ");\n" + body;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(
      &builder, "{sv}", argumentsParameter,
      g_variant_new_string(
          arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str()));
  auto pending = std::make_unique<PendingScript>();
  pending->done = std::move(done);
  pending->asyncCall = true;
  webkit_web_view_call_async_javascript_function(
      view_.get(), source.c_str(), static_cast<gssize>(source.size()),
      g_variant_builder_end(&builder), nullptr, nullptr, cancellable_.get(), onScriptDone,
      pending.release());
}

void WebKitGtkView::onLoadChanged(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      provisional_ = true;
      if (retrying_) {
        // The same load, repeated after its certificate was accepted: already reported.
        retrying_ = false;
        return;
      }
      ++navigations_;
      loadOpen_ = true;
      loadFailed_ = false;
      if (auto client = this->client()) client->loadStarted(id_);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      provisional_ = false;
      updateCommittedUri();
      break;
    case WEBKIT_LOAD_FINISHED: {
      provisional_ = false;
      if (retryUri_) {
        std::string uri = std::move(*retryUri_);
        retryUri_.reset();
        retryOnceAccepted(std::move(uri));
        return;
      }
      cancelTimeout();
      updateCommittedUri();
      const bool report = loadOpen_ && !loadFailed_;
      loadOpen_ = false;
      if (report) {
        if (auto client = this->client()) client->loadFinished(id_);
      }
      break;
    }
  }
}

void WebKitGtkView::onLoadFailed(const GError* error) {
  if (!loadOpen_ || loadFailed_) return;
  loadFailed_ = true;
  loadOpen_ = false;
  retrying_ = false;
  const auto failure = failureOf(error, timedOut_);
  timedOut_ = false;
  cancelTimeout();
  if (auto client = this->client()) client->loadFailed(id_, failure);
}

// The acceptance of a certificate goes to the network process on a way of its own, while the
// repeated load goes through the web process: sent at once, the load can reach the network
// process first on a busy machine and fail on the same certificate again. The network process
// answers in order, so an answer asked after the acceptance shows that it is in effect.
void WebKitGtkView::retryOnceAccepted(std::string uri) {
  struct Pending {
    WebKitGtkView* view;
    std::string uri;
    std::uint64_t navigation;
  };
  auto pending = std::make_unique<Pending>(Pending{this, std::move(uri), navigations_});
  auto* manager =
      webkit_network_session_get_cookie_manager(webkit_web_view_get_network_session(view_.get()));
  webkit_cookie_manager_get_all_cookies(
      manager, cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                      result, &error);
        g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        // Cancelled: the view is gone.
        const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (!gone) pending->view->retry(pending->uri, pending->navigation);
      },
      pending.release());
}

void WebKitGtkView::retry(const std::string& uri, std::uint64_t navigation) {
  // Another load was asked for meanwhile: it replaces this one.
  if (navigation != navigations_) return;
  retrying_ = true;
  webkit_web_view_load_uri(view_.get(), uri.c_str());
}

bool WebKitGtkView::onTlsErrors(const char* failingUri, GTlsCertificate* peer) {
  auto host = hostOf(failingUri);
  if (!host || !shared_->extraTrust.trusts(peer, *host)) return false;
  std::string key = *host + "\n" + certificatePem(peer);
  auto& accepted = acceptedCertificates_;
  // Accepted before and still refused: retrying again would loop.
  if (std::find(accepted.begin(), accepted.end(), key) != accepted.end()) return false;
  accepted.push_back(std::move(key));
  webkit_network_session_allow_tls_certificate_for_host(
      webkit_web_view_get_network_session(view_.get()), peer, host->c_str());
  retryUri_ = failingUri;
  return true;
}

bool WebKitGtkView::onDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  auto client = this->client();
  if (!client) {
    // Nobody decides for this view: nothing loads and nothing opens.
    webkit_policy_decision_ignore(decision);
    return true;
  }
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      const auto action =
          translate(webkit_navigation_policy_decision_get_navigation_action(navigation),
                    type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
      decide(decision, client->decideNavigationPolicy(id_, action));
      return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      const auto response = translate(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      decide(decision, client->decideResponsePolicy(id_, response));
      return true;
    }
  }
  webkit_policy_decision_ignore(decision);
  return true;
}

GtkWidget* WebKitGtkView::onCreate(WebKitNavigationAction* action) {
  auto client = this->client();
  if (!client) return nullptr;
  auto created = client->createWebView(id_, translate(action, true));
  // A view nobody keeps cannot be a window: it would be gone when WebKit uses it.
  if (!created || created.use_count() < 2) return nullptr;
  auto* view = dynamic_cast<WebKitGtkView*>(created.get());
  if (view == nullptr) return nullptr;
  return GTK_WIDGET(view->webView());
}

void WebKitGtkView::onScriptDialog(WebKitScriptDialog* dialog) {
  auto client = this->client();
  if (!client) {
    // Answered as cancelled.
    webkit_script_dialog_close(dialog);
    return;
  }
  ScriptDialogRequest request;
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      request.kind = ScriptDialogKind::alert;
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      request.kind = ScriptDialogKind::confirm;
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      request.kind = ScriptDialogKind::prompt;
      request.defaultText = text(webkit_script_dialog_prompt_get_default_text(dialog));
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      request.kind = ScriptDialogKind::beforeUnloadConfirm;
      break;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  request.message = message != nullptr ? message : "";

  // The page waits until the dialog is closed; the reply keeps it alive until then.
  std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(dialog),
                                           webkit_script_dialog_unref);
  request.reply = core::OnceCallback<std::optional<std::string>>(
      [held, type](std::optional<std::string> answer) {
        WebKitScriptDialog* dialog = held.get();
        switch (type) {
          case WEBKIT_SCRIPT_DIALOG_CONFIRM:
          case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, answer.has_value());
            break;
          case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Without a text the prompt answers null, as a cancelled one does.
            if (answer) webkit_script_dialog_prompt_set_text(dialog, answer->c_str());
            break;
          case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
        }
        webkit_script_dialog_close(dialog);
      },
      std::nullopt);
  client->runScriptDialog(id_, std::move(request));
}

void WebKitGtkView::onFileChooser(WebKitFileChooserRequest* request) {
  auto client = this->client();
  if (!client) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  FileChooserRequest chooser;
  chooser.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
    for (auto* type = types; *type != nullptr; ++type) chooser.mimeTypes.emplace_back(*type);
  }
  std::shared_ptr<WebKitFileChooserRequest> held(
      WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)),
      [](WebKitFileChooserRequest* request) { g_object_unref(request); });
  const bool multiple = chooser.allowsMultipleSelection;
  chooser.reply = core::OnceCallback<std::optional<std::vector<std::string>>>(
      [held, multiple](std::optional<std::vector<std::string>> files) {
        if (!files || files->empty() || (!multiple && files->size() > 1)) {
          webkit_file_chooser_request_cancel(held.get());
          return;
        }
        std::vector<const gchar*> paths;
        for (const auto& file : *files) paths.push_back(file.c_str());
        paths.push_back(nullptr);
        webkit_file_chooser_request_select_files(held.get(), paths.data());
      },
      std::nullopt);
  client->runFileChooser(id_, std::move(chooser));
}

void WebKitGtkView::onUserMessage(WebKitUserMessage* message) {
  // Reply first and always: the page's promise settles whatever happens to the message.
  const std::string name = webkit_user_message_get_name(message);
  // Owned by the message, which outlives this handler.
  GVariant* parameters = webkit_user_message_get_parameters(message);
  webkit_user_message_send_reply(message, webkit_user_message_new(name.c_str(), nullptr));

  if (name != protocol::messageName || parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::messageFormat))) {
    return;
  }
  const char* handler = nullptr;
  gboolean mainFrame = FALSE;
  const char* frameUri = nullptr;
  const char* body = nullptr;
  g_variant_get(parameters, "(&sbm&s&s)", &handler, &mainFrame, &frameUri, &body);
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) return;
  auto client = this->client();
  if (!client) return;

  ScriptMessage received;
  received.handlerName = handler;
  received.viewId = id_;
  received.isMainFrame = mainFrame;
  if (frameUri != nullptr) received.frameUrl = std::string(frameUri);
  received.body = nlohmann::json::parse(body, nullptr, false);
  if (received.body.is_discarded()) return;
  client->scriptMessageReceived(received);
}

}  // namespace quorvel::workspace
