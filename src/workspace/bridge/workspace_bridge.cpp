// The page's script messages: only the workspace's own main frame, on a firm's page of the
// signed-in workspace, while the window is usable, reaches the native side. The page is
// answered with events dispatched on its window, never with a reply.

#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "core/async/callback_awaiter.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

namespace {

// `eventName` and `payload` are bound as arguments of the async call, so page data is never
// spliced into the script text.
constexpr std::string_view pageEventScript =
    "window.dispatchEvent(new CustomEvent(eventName,{detail:payload}));";
// Followed by a firm's id in upper case, this names the stored flag that switches remote notices
// off for that firm.
constexpr std::string_view pushDisabledDefaultsPrefix = "Quorvel.pushDisabled.";

std::optional<std::string> pathOf(const std::optional<core::Url>& url) {
  if (!url) return std::nullopt;
  return url->path();
}

// Text for the page as valid UTF-8: file names on Linux are bytes, not text.
std::string validText(const std::string& bytes) {
  // Invalid byte sequences are replaced so that file names and read text can travel in the JSON
  // payload. A null result from GLib gives an empty string.
  const std::unique_ptr<gchar, decltype(&g_free)> text(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free);
  return text ? std::string(text.get()) : std::string();
}

std::string base64(const std::string& bytes) {
  const std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

// Defines a frozen window.quorvelNative object that reports scanner and notification support, with
// remoteNotifications taken from the argument, for example "...remoteNotifications:false});".
std::string capabilityScript(bool remoteNotifications) {
  return std::string(
             "window.quorvelNative=Object.freeze({version:1,scanner:true,"
             "notifications:true,remoteNotifications:") +
         (remoteNotifications ? "true" : "false") + "});";
}

void FullWorkspaceModel::handleScriptMessage(const ScriptMessage& message) {
  std::optional<core::Url> frameURL;
  std::optional<core::Uuid> pageFirm;
  // Admission only succeeds with both an action and a page firm present, which is why both are
  // dereferenced without checks.
  if (!admitScriptMessage(message, frameURL, pageFirm)) return;
  const auto action = pageMessageAction(message.body);
  runPageAction(*action, message.body, *pageFirm);
}

bool FullWorkspaceModel::admitScriptMessage(const ScriptMessage& message,
                                            std::optional<core::Url>& frameURL,
                                            std::optional<core::Uuid>& pageFirm) {
  if (message.handlerName != scriptMessageHandlerName) return false;
  // Sender facts come from the engine, never from the page: the very view, its main frame,
  // on the workspace's own origin.
  if (!isWeb(message.viewId)) return false;
  if (!message.isMainFrame) return false;
  if (!message.frameUrl) return false;
  frameURL = core::Url::parse(*message.frameUrl);
  if (!frameURL || !isWorkspaceURL(*frameURL)) return false;
  // The view's committed URL must also be on the workspace. When none is committed, `current`
  // stays empty and is passed that way to the firm lookup below.
  const auto uri = web.get()->uri();
  std::optional<core::Url> current;
  if (uri) {
    current = core::Url::parse(*uri);
    if (!current || !isWorkspaceURL(*current)) return false;
  }

  const auto action = pageMessageAction(message.body);
  if (!action) return false;
  if (*action == "appearance") {
    // The theme follows the page even behind the lock: the panel is drawn in it.
    if (const auto change = appearanceChange(message.body)) {
      darkAppearance = change->isDark;
      userDefaults_->setString(themeDefaultsKey, change->preference);
    }
    // Appearance is handled entirely here, so it never reaches runPageAction, and an invalid body
    // is ignored without a reply.
    return false;
  }

  const auto frameFirm = workspaceFirmId(frameURL);
  if (!frameFirm) return false;
  // Every other action is refused while the window is locked, shielded or opening, or before any
  // web session existed.
  if (locked.get() || shielded.get() || opening.get()) return false;
  if (!hadWebSession) return false;
  pageFirm = workspaceFirmId(current);
  // The frame's firm and the view's firm must both be present and equal.
  return pageFirm && *pageFirm == *frameFirm;
}

void FullWorkspaceModel::runPageAction(const std::string& action, const nlohmann::json& body,
                                       const core::Uuid& pageFirm) {
  if (action == "openDeviceTools") {
    // The tools revision only moves for a body that holds exactly the action key.
    if (hasExactKeys(body, {"action"})) toolsRevision = toolsRevision.get() + 1;
  } else if (action == "scanDocument") {
    // Only one scan runs at a time: a second request is ignored while one is pending.
    if (scanRequest.get()) return;
    auto request = scanDocumentRequest(body);
    if (!request) return;
    // The origin and cookie epoch are recorded so that completeScan can tell whether the page that
    // asked is still the one shown.
    scanOrigin = currentURL();
    scanEpoch = cookieEpoch;
    scanRequest = std::move(request);
  } else if (action == "requestNotificationPermission" || action == "queryNotificationPermission") {
    // The epoch and firm are captured now, and the spawned task checks them again before it
    // touches notifications or the page.
    tasks_.spawn(
        answerPermission(action == "requestNotificationPermission", cookieEpoch, pageFirm));
  } else if (action == "disconnectRemoteNotifications") {
    tasks_.spawn(disconnectRemoteNotices(pageFirm));
  } else if (action == "showNotification" || action == "scheduleNotification") {
    auto request = notificationRequest(body, action == "scheduleNotification");
    if (!request) return;
    tasks_.spawn(deliverNotification(cookieEpoch, pageFirm, std::move(*request)));
  } else if (action == "syncDeadlineNotifications") {
    // The clock reading is floored to the timestamp's precision before deadlineReminders checks it
    // against the horizon.
    const auto now = std::chrono::floor<core::Timestamp::duration>(clock_->now());
    auto reminders = deadlineReminders(body, now);
    if (!reminders) return;
    tasks_.spawn(deliverDeadlines(cookieEpoch, pageFirm, std::move(*reminders)));
  } else if (action == "clearNotifications") {
    hooks_->removeAllNotifications();
  }
}

// True while the cookie epoch, the web session and the current page's firm are all unchanged since
// the request was taken.
bool FullWorkspaceModel::pageStillOn(int epoch, const std::optional<core::Uuid>& firm) const {
  return cookieEpoch == epoch && hadWebSession && workspaceFirmId(currentURL()) == firm;
}

core::Task<void> FullWorkspaceModel::answerPermission(bool request, int epoch, core::Uuid firm) {
  if (!pageStillOn(epoch, firm)) co_return;
  std::string state;
  if (request) {
    try {
      auto asking = notifications_->requestAuthorization();
      co_await std::move(asking);
      auto reading = notifications_->permissionState();
      state = co_await std::move(reading);
    } catch (...) {
      state = "denied";
    }
  } else {
    auto reading = notifications_->permissionState();
    state = co_await std::move(reading);
  }
  // Checked again after the awaits, since the page, the epoch or the protection may have changed
  // while the user decided.
  if (!pageStillOn(epoch, firm) || locked.get() || shielded.get()) co_return;

  nlohmann::json payload = {{"permission", state}};
  auto sending = dispatchPageEvent("quorvel:notification-permission", std::move(payload));
  co_await std::move(sending);
  // Only a granted permission goes on to synchronize remote notices; any other state stops after
  // the page has been told.
  if (state != "granted") co_return;
  if (request) {
    // The user asked for notices again in this firm: a firm switched off before is back on.
    userDefaults_->setBool(std::string(pushDisabledDefaultsPrefix) + firm.upper(), false);
    remoteNotices_->clearAttempted();
  }
  auto syncing = syncRemoteNotifications();
  co_await std::move(syncing);
}

core::Task<void> FullWorkspaceModel::disconnectRemoteNotices(core::Uuid firm) {
  auto unregistering = remoteNotices_->unregisterFirm(firm);
  const bool disconnected = co_await std::move(unregistering);
  // The page hears connected false after a successful unregistration and true when it failed, with
  // a Spanish message for each case.
  nlohmann::json payload = {
      {"connected", !disconnected},
      {"message", disconnected ? "Avisos desconectados en este despacho."
                               : "No se pudo desconectar. Comprueba tu conexión."}};
  // There is no epoch check here, but dispatchPageEvent still refuses when the window is protected
  // or not on a firm's page.
  auto sending = dispatchPageEvent("quorvel:remote-notifications", std::move(payload));
  co_await std::move(sending);
}

core::Task<void> FullWorkspaceModel::deliverNotification(int epoch, core::Uuid firm,
                                                         NotificationRequest request) {
  if (!pageStillOn(epoch, firm)) co_return;
  auto notifying = notifications_->notify(request.id, request.kind, request.at);
  co_await std::move(notifying);
}

core::Task<void> FullWorkspaceModel::deliverDeadlines(int epoch, core::Uuid firm,
                                                      std::vector<DeadlineReminder> reminders) {
  if (!pageStillOn(epoch, firm)) co_return;
  auto syncing = notifications_->syncDeadlines(std::move(reminders));
  co_await std::move(syncing);
}

core::Task<void> FullWorkspaceModel::dispatchPageEvent(std::string eventName,
                                                       nlohmann::json payload) {
  // Every event passes through here, so nothing reaches the page behind the lock or shield,
  // without a web session, or off a firm's page.
  if (locked.get() || shielded.get() || !hadWebSession) co_return;
  const auto current = currentURL();
  if (!current || !isWorkspaceURL(*current) || !workspaceFirmId(current)) co_return;

  // The view is captured by shared pointer in the lambda, so it stays alive for the asynchronous
  // call.
  const std::shared_ptr<WebView> view = web.get();
  nlohmann::json arguments = nlohmann::json::object();
  arguments["eventName"] = std::move(eventName);
  arguments["payload"] = std::move(payload);
  auto call = core::completionOf<JavaScriptResult>(
      JavaScriptResult{}, [view, arguments](core::OnceCallback<JavaScriptResult> done) {
        view->callAsyncJavaScript(std::string(pageEventScript), arguments, std::move(done));
      });
  // The page's own errors are its business.
  co_await call;
}

void FullWorkspaceModel::completeScan(std::optional<NativeScanResult> result) {
  if (!scanRequest.get()) return;
  const std::string requestId = scanRequest.get()->id;
  const auto current = currentURL();
  const bool askingPage =
      scanEpoch == cookieEpoch && hadWebSession && pathOf(scanOrigin) == pathOf(current);
  // The pending request is cleared before any return, so a new scan can be asked even when this
  // answer is dropped.
  scanRequest = std::nullopt;
  scanOrigin.reset();
  if (!askingPage) return;
  if (locked.get() || shielded.get()) {
    // Nothing reaches the page behind the protection; it must not wait for ever either.
    heldScanAnswer_ = HeldScanAnswer{cookieEpoch, pathOf(current), requestId, std::move(result)};
    return;
  }
  tasks_.spawn(deliverScanResult(cookieEpoch, pathOf(current), requestId, std::move(result)));
}

core::Task<void> FullWorkspaceModel::deliverScanResult(int epoch, std::optional<std::string> path,
                                                       std::string requestId,
                                                       std::optional<NativeScanResult> result) {
  // Checked again because the task runs after completeScan; a changed epoch or path drops the
  // answer.
  if (cookieEpoch != epoch || pathOf(currentURL()) != path) co_return;
  if (locked.get() || shielded.get()) {
    // Protected again before the answer went out: it waits for the next time the window is
    // usable.
    heldScanAnswer_ =
        HeldScanAnswer{epoch, std::move(path), std::move(requestId), std::move(result)};
    co_return;
  }
  nlohmann::json payload = {{"requestId", std::move(requestId)}};
  // Text fields are made valid UTF-8 and the bytes are base64-encoded; a missing result is
  // reported as the request id with "cancelled": true.
  if (result) {
    payload["text"] = validText(result->text);
    payload["fileName"] = validText(result->fileName);
    payload["mimeType"] = validText(result->mimeType);
    payload["base64"] = base64(result->data);
    payload["pages"] = result->pages;
  } else {
    payload["cancelled"] = true;
  }
  auto sending = dispatchPageEvent("quorvel:scan-result", std::move(payload));
  co_await std::move(sending);
}

}  // namespace quorvel::workspace
