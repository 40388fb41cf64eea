#pragma once

// The one model behind the application's window: it owns the workspace web view, decides what
// the view may load, turns the page's windows and dialogs into window state, and keeps the web
// sign-in across launches. The window's shell creates one, keeps it for the window's lifetime,
// draws its published fields and calls its operations. Main thread only.
//
// Its operations are written in the folder of their concern: bridge/ (the page's messages),
// commands/, cookies/, downloads/, forget/, lock/, navigation/ (what loads, and links), push/
// and widgets/; full_workspace_model.cpp holds its construction and its web views.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/serial_lane.h"
#include "core/async/task_scope.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "core/observable.h"
#include "core/started_task.h"
#include "core/task.h"
#include "core/url.h"
#include "core/user_defaults.h"
#include "core/uuid.h"
#include "platform/widgets/widget_center.h"
#include "store/backend/session_storage.h"
#include "store/widget_connection_store.h"
#include "workspace/bridge/native_scan.h"
#include "workspace/bridge/open_panel.h"
#include "workspace/bridge/page_messages.h"
#include "workspace/bridge/page_notifications.h"
#include "workspace/bridge/workspace_script_dialog.h"
#include "workspace/engine/web_view_port.h"
#include "workspace/navigation/external_opener.h"
#include "workspace/navigation/native_workspace_link.h"
#include "workspace/notifications/native_notice_link.h"
#include "workspace/notifications/remote_notices.h"
#include "workspace/push/native_remote_notifications.h"
#include "workspace/workspace_hooks.h"

namespace quorvel::workspace {

// The model's collaborators. Required: engine, sessionStorage, widgetConnection, clock,
// userDefaults, buildSettings (with the workspace origin), externalOpener. The rest have
// defaults: no device-owner authentication (answers false), an open panel that cancels, a
// light system appearance, hooks that do nothing, notifications that are never allowed and no
// pushed notices.
struct WorkspaceEnvironment {
  std::shared_ptr<WebEngine> engine;
  // Keeps the cookie snapshot; called off the main thread.
  std::shared_ptr<store::SessionStorage> sessionStorage;
  // Remembers across launches, with no secret, that the saved sign-in must still be removed (a
  // forget could not remove it); the application's session state file. By default remembered
  // for this run only. Written off the main thread.
  std::shared_ptr<core::UserDefaults> sessionState;
  std::shared_ptr<store::WidgetConnectionStoring> widgetConnection;
  std::function<core::Task<bool>()> authenticateDeviceOwner;
  // Whether the computer has a fingerprint reader the device-owner check may use; by default
  // none is known.
  std::function<core::Task<bool>()> findFingerprintReader;
  std::shared_ptr<const core::Clock> clock;
  std::shared_ptr<core::UserDefaults> userDefaults;
  std::shared_ptr<const core::BuildSettings> buildSettings;
  std::shared_ptr<ExternalOpener> externalOpener;
  std::shared_ptr<OpenPanel> openPanel;
  // Whether the desktop asks applications for a dark appearance.
  std::function<bool()> systemPrefersDark;
  std::shared_ptr<WorkspaceHooks> hooks;
  std::shared_ptr<PageNotifications> notifications;
  std::shared_ptr<RemoteNotices> remoteNotices;
  // Where each download gets a private folder of its own; the default is
  // defaultDownloadsDirectory of the application.
  std::filesystem::path downloadsDirectory;
  // The widget host; by default none is told anything.
  std::shared_ptr<platform::WidgetCenter> widgetCenter;
  // Revokes a widget connection's token on the server; by default store::revoke.
  std::function<core::Task<bool>(store::WidgetConnection)> revokeWidgetConnection;
  // The push service's token and its registrar; by default the process-wide one.
  std::shared_ptr<NativeRemoteNotifications> remoteNotifications;
  // Sends a push registration request; by default an HttpClient of the build's settings.
  std::function<core::Task<core::HttpResponse>(core::HttpRequest)> pushTransport;
};

// A download's identity: the engine's download object.
using DownloadId = const WebDownload*;

struct DownloadDestination {
  std::filesystem::path url;
  // The folder made for this download alone: the one removed when it ends.
  std::filesystem::path folder;
  int epoch = 0;
  std::string name;
};

// An authentication that succeeded and has not been applied yet; it applies only under the
// same web sign-in and attempt, and not after `expiresAt` on the time-away clock.
struct PendingUnlock {
  int epoch = 0;
  int attempt = 0;
  core::Clock::AwayTime expiresAt;
};

// Texts the window shows in its message alert.
namespace workspace_text {
inline constexpr std::string_view linkUnavailable = "Este enlace no está disponible en la app.";
inline constexpr std::string_view noApplicationForLink =
    "Ninguna aplicación de este ordenador puede abrir el enlace.";
inline constexpr std::string_view loadFailed =
    "No se pudo cargar el despacho. Comprueba la conexión y vuelve a intentarlo.";
inline constexpr std::string_view processEnded =
    "El espacio de trabajo se ha cerrado. Recárgalo para continuar; comprueba los cambios "
    "pendientes antes de repetir una operación.";
inline constexpr std::string_view restoreFailed =
    "No se pudo recuperar la sesión protegida. Puedes eliminarla de este dispositivo y volver a "
    "acceder.";
inline constexpr std::string_view keepFailed =
    "No se pudo conservar el acceso en el llavero. Será necesario conectarse de nuevo al abrir "
    "la app.";
inline constexpr std::string_view unlockFailed =
    "No se pudo desbloquear. Vuelve a confirmar tu identidad para continuar.";
inline constexpr std::string_view noticeUnavailable =
    "No se pudo abrir el aviso. Puede que se haya eliminado o que ya no tengas acceso a él.";
inline constexpr std::string_view linkNeedsSignIn =
    "No se pudo abrir el enlace porque no hay ninguna sesión iniciada. Inicia sesión y vuelve a "
    "abrirlo.";
}  // namespace workspace_text

// Whether a message answers what was done on the lock panel, or tells why the window is locked
// (a failed unlock, restore or forget): such a message shows over the protection. Any other
// waits until the window is usable again.
bool messageAnswersTheLock(std::string_view text);

inline constexpr std::string_view themeDefaultsKey = "Quorvel.workspaceTheme";
inline constexpr std::string_view pushConnectedDefaultsKey = "Quorvel.pushConnected";
// In the session state: the saved web sign-in must go before anything reads it.
inline constexpr std::string_view webSignInRemovalKey = "Quorvel.webSignInRemovalPending";
inline constexpr std::string_view scriptMessageHandlerName = "quorvel";

// Tells the page, before its own scripts run, that it runs inside the application and which
// native features this build offers.
std::string capabilityScript(bool remoteNotifications);

// The theme script for a saved theme: anything but "light", "dark" or "system" counts as
// "system".
std::string themeScript(const std::optional<std::string>& savedTheme);

// Stands for a time long before anything the model records.
inline constexpr core::Clock::WallTime distantPast{};

class FullWorkspaceModel {
 public:
  explicit FullWorkspaceModel(WorkspaceEnvironment environment);
  ~FullWorkspaceModel();
  FullWorkspaceModel(const FullWorkspaceModel&) = delete;
  FullWorkspaceModel& operator=(const FullWorkspaceModel&) = delete;

  // --- Published state, drawn by the window ---
  core::Published<bool> locked{false};
  core::Published<bool> darkAppearance{false};
  core::Published<bool> shielded{false};
  core::Published<bool> loading{true};
  core::Published<bool> opening{true};
  core::Published<bool> unlocking{false};
  // The computer has a fingerprint reader (the lock offers the fingerprint): asked at start and
  // each time the window locks, since a reader may be plugged in or out meanwhile.
  core::Published<bool> fingerprintReader{false};
  core::Published<double> loadingProgress{0};
  core::Published<bool> canGoBack{false};
  core::Published<bool> canGoForward{false};
  core::Published<int> sessionEndedRevision{0};
  core::Published<int> toolsRevision{0};
  core::Published<std::string> message{std::string()};
  core::Published<std::shared_ptr<WebView>> popup{nullptr};
  core::Published<std::string> popupTitle{std::string("Documento")};
  core::Published<std::optional<WorkspaceScriptDialog>> scriptDialog{std::nullopt};
  // The finished download offered to the save dialog: its file in the download's private folder.
  core::Published<std::optional<std::filesystem::path>> exportFile{std::nullopt};
  core::Published<std::string> exportName{std::string("Documento")};
  core::Published<bool> showExport{false};
  core::Published<std::optional<NativeScanRequest>> scanRequest{std::nullopt};
  core::Published<std::shared_ptr<WebView>> web{nullptr};

  // --- Plain state ---
  const core::Url workspaceURL;
  bool restored = false;
  bool restoringCookies = false;
  bool loaded = false;
  bool hadWebSession = false;
  // When the window first stopped being active, on the time-away clock (it counts suspend).
  std::optional<core::Clock::AwayTime> leftAt;
  int cookieEpoch = 0;
  std::map<DownloadId, DownloadDestination> downloads;
  std::map<DownloadId, std::shared_ptr<WebDownload>> activeDownloads;
  std::vector<core::Subscription> webObservations;
  std::optional<core::Url> scanOrigin;
  int scanEpoch = 0;
  std::optional<NativeWorkspaceLink> pendingNativeLink;
  std::optional<core::Uuid> pendingNativeFirm;
  std::optional<NativeNoticeLink> pendingNotice;
  bool remoteBusy = false;
  std::optional<core::Uuid> remoteConnectedFirm;
  core::Clock::WallTime remoteConnectedAt = distantPast;
  std::optional<core::Uuid> nativeFirmID;
  const std::function<core::Task<bool>()> authenticateDeviceOwner;
  const std::shared_ptr<store::WidgetConnectionStoring> widgetConnection;
  const std::shared_ptr<store::SessionStorage> sessionStorage;
  int unlockAttempt = 0;
  std::optional<PendingUnlock> pendingUnlock;
  bool connectingWidgets = false;

  // --- The web view ---

  // A new workspace view: a session that keeps nothing on disk, the theme script, windows
  // opened by script allowed; not yet attached to the model.
  std::shared_ptr<WebView> makeWebView();
  // Attaches the current `web`: decisions and reports, the cookie observer, the "quorvel"
  // message handler, the capability script and the observations of its address, history and
  // progress.
  void configureWeb();

  // Same scheme, host and port as the workspace origin, and no user or password.
  bool isWorkspaceURL(const core::Url& url) const;
  bool isWorkspaceURL(std::string_view url) const;
  // The firm of a page "/workspace/<firm id>/...".
  std::optional<core::Uuid> workspaceFirmId(const std::optional<core::Url>& url) const;
  // The current `web` address, when it has one that parses.
  std::optional<core::Url> currentURL() const;

  void refreshNavigationState();
  void handleWebURLChange();

  // --- Navigation, popups and page dialogs ---

  // https, mailto and tel go to the desktop's default application; anything else is refused
  // with a message. While the window is locked or shielded the newest such link waits and goes
  // once the window is usable again (under the same web sign-in).
  void openExternally(std::string_view url);
  void handleLoadFailure(const LoadFailure& failure);
  void presentScriptDialog(std::string_view message, WorkspaceScriptDialog::Kind kind,
                           std::string_view defaultText,
                           core::OnceCallback<std::optional<std::string>> completion);
  void chooseFiles(FileChooserRequest request);

  // What the engine asks of the model for `web` and `popup`.
  PolicyDecision decideNavigationPolicy(WebViewId view, const NavigationAction& action);
  PolicyDecision decideResponsePolicy(WebViewId view, const NavigationResponse& response);
  void loadStarted(WebViewId view);
  void loadFinished(WebViewId view);
  void loadFailed(WebViewId view, const LoadFailure& failure);
  void webProcessTerminated(WebViewId view);
  std::shared_ptr<WebView> createPopup(WebViewId view, const NavigationAction& action);
  void closeRequested(WebViewId view);
  void runScriptDialog(WebViewId view, ScriptDialogRequest request);
  void runFileChooser(WebViewId view, FileChooserRequest request);
  void handleScriptMessage(const ScriptMessage& message);

  // --- The web sign-in across launches ---

  // "quorvel.workspace.cookies.v1." + host + ":" + port (443 when the origin names none).
  std::string cookieStorageKey() const;
  // The backend's sign-in cookies for the workspace host, path "/".
  bool shouldPersistCookie(const WebCookie& cookie) const;
  // Once per model: puts the saved sign-in cookies back into the view, then locks the window
  // (when any came back) or starts the first load. Like every task the model hands out, it must
  // not outlive the model.
  core::Task<void> restoreSavedSignIn();
  // Starts reading the saved sign-in from the session storage now, on a worker, so that the
  // restore at first display finds it read. It changes nothing else: the restore still puts the
  // cookies back and starts the first load, in that order.
  void prefetchSavedSignIn();
  // Loads the workspace origin once per web view.
  void startFirstLoad();
  // Writes the sign-in cookies the view holds now, or retires the snapshot when it holds none.
  core::Task<void> saveCookieSnapshot();
  // The cookie store's change notice.
  void cookiesDidChange();

  // --- Session end ---

  // After each saved snapshot: `signInCookiesPresent` tells whether the page still holds a
  // sign-in. A session that had one and lost it clears the state tied to it.
  void handleWebSessionEnded(bool signInCookiesPresent);
  // Makes any device-owner authentication in flight harmless.
  void voidPendingUnlock();

  // --- Lock and privacy shield ---

  // The window stopped being the active one: the workspace is hidden.
  void sceneBecameInactive();
  // The window went out of sight (minimised, hidden, the desktop session locked, the machine
  // going to sleep): hidden and an unlock under way undone. The page's dialog waits behind the
  // protection, with what was typed in it, until the user is back.
  void sceneEnteredBackground();
  // The window is active again: locked when it was away more than 60 s, then unshielded, and a
  // pending unlock or link applied.
  void sceneBecameActive();
  // Applies a pending unlock that is still current at `now`; true when the window unlocked.
  bool finishUnlock(core::Clock::AwayTime now);
  // Asks for device-owner authentication and unlocks when it succeeds. The caller keeps the
  // model alive until the task ends.
  core::Task<void> unlockWorkspace();
  // Answers the page's dialog, shown or held back, as cancelled (an alert as seen).
  void cancelScriptDialog();
  // The page's dialog held back while the window is locked or shielded; it shows again, the same
  // dialog, once the window is usable.
  std::optional<core::Uuid> heldScriptDialogId() const;

  // --- Links into the workspace ---

  // A link of the application's own scheme: a notification's, a widget's or an open link. It
  // waits as the pending link until the workspace can open it.
  void openIncomingURL(std::string_view url);
  // Opens the pending notice or link when the workspace is open, signed in and on its own
  // origin; otherwise it keeps waiting.
  void openPendingLink();
  // No sign-in is there, as far as the model knows: the launch restore has settled it (found
  // none, or could not read the saved one), or a forget is taking it down.
  bool signedOutForSure() const;

  // --- The page's script messages ---

  // Sends `eventName` to the page's window as a CustomEvent with `payload` as its detail, while
  // the window is usable and the page is a firm's workspace page.
  core::Task<void> dispatchPageEvent(std::string eventName, nlohmann::json payload);
  // The scanner finished (a result) or was cancelled or closed (none). The page that asked hears
  // the answer; while the window is locked or shielded, once it is usable again.
  void completeScan(std::optional<NativeScanResult> result);

  // --- Downloads and export (the engine's download reports) ---

  void downloadStarted(WebViewId view, std::shared_ptr<WebDownload> download);
  std::optional<std::string> decideDownloadDestination(
      WebDownload& download, std::optional<std::int64_t> expectedContentLength,
      const std::string& suggestedFilename);
  void downloadReceivedData(WebDownload& download, std::uint64_t receivedBytes);
  void downloadFinished(WebDownload& download);
  void downloadFailed(WebDownload& download);
  // Removes and returns the download's destination.
  std::optional<DownloadDestination> takeDownload(DownloadId download);
  // Deletes the folder made for the download with everything in it; failures are ignored.
  void removeDownloadFolder(const DownloadDestination& destination);
  // The save dialog ended, saved or cancelled: the offered file goes with its folder, and the
  // next finished download follows.
  void endExport();
  // Offers the first waiting download when no save dialog is open and the window is usable.
  void offerNextExport();
  // Closes the save dialog without losing what it offered: the download goes back to the head of
  // those waiting, to be offered again once the window is usable.
  void holdShownExport();

  // --- Window commands ---

  // Asks the page whether it may be left; when it may, runs `checkForUpdates` (the update
  // driver's own check and install, which looks for an available update itself).
  void installUpdate(std::function<void()> checkForUpdates);
  void reloadWorkspace();
  void navigateBack();
  void navigateForward();
  void openTool(NativeWorkspaceLink link);
  void openAccountDeletion();
  void printWorkspace();
  // The page's own window.print: refused while the window is covered (locked, shielded or
  // opening), as the menu's print is; otherwise the asking view, workspace or popup, prints.
  void printRequestedByPage(WebViewId view);
  // Why the transient state goes: the page or its session changes, and everything is answered;
  // or the window is being locked or sent away, and the page's dialog waits behind the protection.
  enum class TransientReset { pageChanged, protection };
  // Closes the popup and the export, ends a scan request as cancelled (completeScan) and answers
  // the page's dialog as cancelled unless the window is only being protected.
  void dismissTransientState(TransientReset reason = TransientReset::pageChanged);

  // --- Forgetting this device's access ---

  // After the native store signed out: withdraws push, tears the web session down and opens
  // the workspace again on a new view. A second call while one runs is ignored.
  core::Task<void> resetWorkspaceSession();
  bool forgetting() const { return forgetting_; }
  // A forget of this launch or an earlier one could not remove the saved sign-in, and none has
  // been saved since: it is never put back, and its removal is tried again every 30 s.
  bool snapshotRemovalOwed() const { return snapshotRemovalOwed_; }

  // --- Push registration ---

  void attachNotificationHandlers();
  core::Task<void> syncRemoteNotifications();
  // True only when the server answered 200 while the web sign-in stayed the same.
  core::Task<bool> sendPushRegistration(bool unregister, bool all);
  core::Task<std::optional<core::HttpRequest>> makePushRegistrationRequest(
      bool unregister, bool all, core::Uuid installationId);

  // --- Connecting the widgets ---

  void connectWidgets();
  void disconnectWidgetsLocally(bool announce);

  // Tasks the model started that have not ended yet.
  std::size_t pendingTasks() { return tasks_.size(); }

 private:
  class Client;

  bool isWeb(WebViewId view) const;
  bool isPopup(WebViewId view) const;
  std::shared_ptr<WebView> viewFor(WebViewId view) const;
  // Each change of `property` runs `report` on the main executor's next turn, while the model
  // lives and `view` is still `web`; with `reportNow`, once more for the current value.
  core::Subscription observeWeb(const std::shared_ptr<WebView>& view, WebViewProperty property,
                                std::function<void()> report, bool reportNow);
  core::Task<void> afterNavigationFinished();

  // A page dialog is shown only while the window is usable; meanwhile it is held back.
  void showOrHoldScriptDialog(WorkspaceScriptDialog dialog);
  // Gives a link to the desktop's application for it.
  void handOver(const std::string& link);
  void protectionChanged();
  core::Task<void> completeOpening(int epoch, int attempt);

  bool admitScriptMessage(const ScriptMessage& message, std::optional<core::Url>& frameURL,
                          std::optional<core::Uuid>& pageFirm);
  bool pageStillOn(int epoch, const std::optional<core::Uuid>& firm) const;
  void runPageAction(const std::string& action, const nlohmann::json& body,
                     const core::Uuid& pageFirm);
  core::Task<void> answerPermission(bool request, int epoch, core::Uuid firm);
  core::Task<void> disconnectRemoteNotices(core::Uuid firm);
  core::Task<void> deliverNotification(int epoch, core::Uuid firm, NotificationRequest request);
  core::Task<void> deliverDeadlines(int epoch, core::Uuid firm,
                                    std::vector<DeadlineReminder> reminders);
  core::Task<void> deliverScanResult(int epoch, std::optional<std::string> path,
                                     std::string requestId, std::optional<NativeScanResult> result);

  std::shared_ptr<WebEngine> engine_;
  std::shared_ptr<const core::Clock> clock_;
  std::shared_ptr<core::UserDefaults> userDefaults_;
  std::shared_ptr<const core::BuildSettings> buildSettings_;
  std::shared_ptr<ExternalOpener> externalOpener_;
  std::shared_ptr<OpenPanel> openPanel_;
  std::function<bool()> systemPrefersDark_;
  std::shared_ptr<WorkspaceHooks> hooks_;
  std::shared_ptr<PageNotifications> notifications_;
  std::shared_ptr<RemoteNotices> remoteNotices_;
  std::shared_ptr<WebViewClient> client_;
  core::Subscription cookieObservation_;
  // The current load of `web` was answered with a download, so its interruption is no failure.
  bool webLoadBecameDownload_ = false;
  // The current load of `web` opens a tapped notice; the answer decides whether it can.
  bool openingNotice_ = false;
  // That answer was refused: the notice is gone or out of reach, and the page stays as it was.
  bool webNoticeRefused_ = false;
  // Drops a waiting notice or widget link, saying so (over a message already shown when
  // `overMessage`, unless it tells why the window is locked): each names a firm of the account
  // it came from, and none may wait for whoever signs in next.
  void dropLinksNamingAFirm(bool overMessage);
  // The launch restore put the saved cookies back (or found none to put back).
  bool signInRestored_ = false;
  // Keyring work of the snapshot, one operation at a time.
  core::SerialLane storageLane_;
  // The saved sign-in read ahead of the restore (prefetchSavedSignIn).
  std::optional<core::StartedTask<std::optional<store::SessionBytes>>> savedSignIn_;
  // The page's dialog while the window is locked or shielded.
  std::optional<WorkspaceScriptDialog> heldScriptDialog_;
  // A popup the page opened while the window was locked or shielded, or the one shown when the
  // window locked: it is shown once the window is usable again, unless a newer one takes its
  // place first. It lives on meanwhile, out of every window.
  struct HeldPopup {
    std::shared_ptr<WebView> view;
    std::string title;
  };
  std::optional<HeldPopup> heldPopup_;
  // The newest link the page handed to the desktop while the window was locked or shielded, and
  // the web sign-in it came under.
  struct HeldLink {
    std::string url;
    int epoch = 0;
  };
  std::optional<HeldLink> heldLink_;
  // A scan's answer that came while the window was locked or shielded, for the page that asked:
  // its web sign-in and path.
  struct HeldScanAnswer {
    int epoch = 0;
    std::optional<std::string> path;
    std::string requestId;
    std::optional<NativeScanResult> result;
  };
  std::optional<HeldScanAnswer> heldScanAnswer_;
  std::vector<core::Subscription> protectionObservations_;
  // Finished downloads waiting for the save dialog, in the order they finished: one dialog at a
  // time, and only while the window is usable under the web sign-in they were made under. Each
  // waits as its file in its private folder; only its name and path are held here.
  std::deque<DownloadDestination> pendingExports_;
  // The one the save dialog shows.
  std::optional<DownloadDestination> shownExport_;
  // Removes the folders of every waiting download, the shown one included.
  void discardWaitingExports();
  // Drops, with their folders, those made under a web sign-in that has ended since.
  void discardStaleExports();
  core::Task<void> runInstallCheck(int epoch, std::function<void()> checkForUpdates);
  core::Task<void> runWidgetConnection(std::string script, core::Uuid firm, int epoch);
  core::Task<void> revokeAfterDisconnect(store::WidgetConnection connection, bool announce);
  bool widgetAttemptHolds(int epoch, const core::Uuid& firm) const;
  std::shared_ptr<RemoteNotices> ownRemoteNotices();
  std::filesystem::path downloadsDirectory_;
  std::shared_ptr<platform::WidgetCenter> widgetCenter_;
  std::function<core::Task<bool>(store::WidgetConnection)> revokeWidgetConnection_;
  std::shared_ptr<NativeRemoteNotifications> remoteNotifications_;
  std::function<core::Task<core::HttpResponse>(core::HttpRequest)> pushTransport_;
  bool forgetting_ = false;
  // Removes the saved sign-in, recording first that its removal is owed, so that a failure is
  // still honoured at the next launch. Runs in the storage lane; throws what the storage throws.
  core::Task<void> retireSnapshot();
  void scheduleSnapshotRemoval();
  core::Task<void> retrySnapshotRemoval();
  std::shared_ptr<core::UserDefaults> sessionState_;
  bool snapshotRemovalOwed_ = false;
  bool snapshotRetryScheduled_ = false;
  core::ScheduledWork snapshotRetry_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::function<core::Task<bool>()> findFingerprintReader_;
  core::Task<void> lookForFingerprintReader();
  // Last: its tasks use everything above and end first.
  core::TaskScope tasks_;
};

}  // namespace quorvel::workspace
