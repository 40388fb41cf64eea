#include "workspace/shell/workspace_shell.h"

#include <gio/gio.h>

#include <exception>
#include <utility>

#include "store/widget_connection.h"
#include "store/workspace_store.h"
#include "workspace/notifications/native_workspace_notifications.h"

namespace quorvel::workspace {

std::optional<std::string> exportContentType(const std::string& exportName) {
  constexpr const char* genericData = "application/octet-stream";
  gboolean uncertain = TRUE;
  gchar* guessed = g_content_type_guess(exportName.c_str(), nullptr, 0, &uncertain);
  std::optional<std::string> type;
  if (guessed && !uncertain && g_strcmp0(guessed, genericData) != 0 &&
      g_content_type_is_a(guessed, genericData)) {
    type = guessed;
  }
  g_free(guessed);
  return type;
}

bool saveExportCopy(const std::filesystem::path& source, const std::string& destinationUri) {
  GFile* from = g_file_new_for_path(source.c_str());
  GFile* to = g_file_new_for_uri(destinationUri.c_str());
  // The private file's owner-only mode is not carried over; what the user had there is kept
  // until the copy is complete.
  const auto flags =
      static_cast<GFileCopyFlags>(G_FILE_COPY_OVERWRITE | G_FILE_COPY_TARGET_DEFAULT_PERMS);
  const bool copied = g_file_copy(from, to, flags, nullptr, nullptr, nullptr, nullptr) == TRUE;
  g_object_unref(to);
  g_object_unref(from);
  return copied;
}

ShellLayers shellLayersOf(const ShellState& state) {
  const bool protectedNow = state.locked || state.shielded;
  const bool covered = protectedNow || state.opening;
  ShellLayers layers;
  layers.web = !covered;
  layers.panel = protectedNow    ? ShellPanel::protection
                 : state.opening ? ShellPanel::opening
                                 : ShellPanel::none;
  layers.loadingBar = state.loading && !covered;
  layers.back = state.canGoBack && !protectedNow;
  layers.forward = state.canGoForward && !protectedNow;
  layers.refresh = !protectedNow;
  layers.options = !covered;
  layers.updateBanner = !covered;
  return layers;
}

bool widgetsConnected(const std::optional<store::WidgetConnection>& connection,
                      core::Timestamp now) {
  return connection && connection->expiresAt > now;
}

ShellState shellStateOf(const FullWorkspaceModel& model) {
  return {model.locked.get(),  model.shielded.get(),  model.opening.get(),
          model.loading.get(), model.canGoBack.get(), model.canGoForward.get()};
}

WorkspaceShell::WorkspaceShell(FullWorkspaceModel& model,
                               std::shared_ptr<store::WorkspaceStore> store, ShellCommands commands,
                               ShellServices services, NativeWorkspaceNotifications* notifications)
    : model_(model),
      store_(std::move(store)),
      commands_(std::move(commands)),
      services_(std::move(services)),
      notifications_(notifications) {
  // A new page dialog starts with its own default answer. One held behind the lock or the shield
  // is the same dialog when it comes back: what was typed stays.
  observations_.push_back(model_.scriptDialog.subscribe([this](const auto& dialog) {
    const std::optional<core::Uuid> id = dialog ? std::optional(dialog->id) : std::nullopt;
    if (!id && dialogId_ && model_.heldScriptDialogId() == dialogId_) return;
    if (id == dialogId_) return;
    dialogId_ = id;
    promptText = dialog ? dialog->defaultText : std::string();
  }));
  observations_.push_back(model_.sessionEndedRevision.subscribe([this](const int&) {
    showNative = false;
    dismissTransientState();
    tasks_.spawn(signOutStore());
  }));
}

WorkspaceShell::~WorkspaceShell() {
  for (auto& observation : observations_) observation.cancel();
}

void WorkspaceShell::firstDisplay() {
  if (services_.configureUpdates) services_.configureUpdates();
  tasks_.spawn(restoreInOrder());
}

core::Task<void> WorkspaceShell::restoreInOrder() {
  step("restoreSavedSignIn");
  co_await model_.restoreSavedSignIn();
  step("restoreAppearance");
  if (services_.restoreAppearance) services_.restoreAppearance();
  step("attachNotificationHandlers");
  if (commands_.attachNotificationHandlers) commands_.attachNotificationHandlers();
}

void WorkspaceShell::scenePhaseChanged(ScenePhase phase) {
  switch (phase) {
    case ScenePhase::background:
      step("sceneEnteredBackground");
      model_.sceneEnteredBackground();
      showNative = false;
      showAppearance = false;
      dismissTransientState(FullWorkspaceModel::TransientReset::protection);
      lockStore();
      break;
    case ScenePhase::inactive:
      step("sceneBecameInactive");
      model_.sceneBecameInactive();
      break;
    case ScenePhase::active:
      step("sceneBecameActive");
      model_.sceneBecameActive();
      if (services_.reapplyAppearance) {
        step("reapplyAppearance");
        services_.reapplyAppearance();
      }
      break;
  }
}

void WorkspaceShell::lock() {
  if (commands_.disconnectWidgetsLocally) {
    step("disconnectWidgetsLocally");
    commands_.disconnectWidgetsLocally(false);
  }
  step("voidPendingUnlock");
  model_.voidPendingUnlock();
  step("locked");
  model_.locked = true;
  step("opening");
  model_.opening = false;
  dismissTransientState(FullWorkspaceModel::TransientReset::protection);
  lockStore();
}

void WorkspaceShell::lockStore() {
  step("storeLocked");
  if (store_) store_->locked = true;
}

void WorkspaceShell::dismissTransientState(FullWorkspaceModel::TransientReset reason) {
  step("dismissTransientState");
  model_.dismissTransientState(reason);
}

void WorkspaceShell::requestNotificationPermission() {
  if (!notifications_) return;
  tasks_.spawn(askPermission());
}

core::Task<void> WorkspaceShell::askPermission() {
  std::string state = "denied";
  try {
    co_await notifications_->center()->requestAuthorization();
    state = co_await notifications_->permissionState();
  } catch (const std::exception&) {
    state = "denied";
  }
  if (state == "granted") {
    if (commands_.syncRemoteNotifications) co_await commands_.syncRemoteNotifications();
    model_.message = std::string(shell_text::permissionGranted);
  } else {
    model_.message = std::string(shell_text::permissionRefused);
  }
}

void WorkspaceShell::forget() {
  confirmForget = false;
  if (!canForget()) return;
  tasks_.spawn(forgetInOrder());
}

core::Task<void> WorkspaceShell::forgetInOrder() {
  co_await signOutStore();
  step("resetWorkspaceSession");
  co_await commands_.resetWorkspaceSession();
}

core::Task<void> WorkspaceShell::signOutStore() {
  step("signOut");
  if (store_) co_await store_->signOut();
}

bool WorkspaceShell::messageShown() const {
  const auto& text = model_.message.get();
  if (text.empty() || model_.shielded.get()) return false;
  // Nothing of the workspace shows over the lock but the lock's own answers.
  return !model_.locked.get() || messageAnswersTheLock(text);
}

void WorkspaceShell::dismissMessage() {
  model_.message = std::string();
}

void WorkspaceShell::answerScriptDialog(DialogButton button) {
  auto dialog = model_.scriptDialog.get();
  if (!dialog) return;
  std::optional<std::string> answer;
  if (button == DialogButton::accept) {
    answer = dialog->kind == WorkspaceScriptDialog::Kind::input ? promptText.get() : std::string();
  }
  model_.scriptDialog = std::nullopt;
  dialog->complete(std::move(answer));
}

void WorkspaceShell::completeScan(const std::string& requestId,
                                  std::optional<NativeScanResult> result) {
  const auto& request = model_.scanRequest.get();
  if (!request || request->id != requestId) return;
  model_.completeScan(std::move(result));
}

void WorkspaceShell::exportEnded(std::optional<bool> written) {
  if (written && !*written) model_.message = std::string(shell_text::exportFailed);
  // Its file goes; the next finished download follows, when one waits.
  model_.endExport();
}

}  // namespace quorvel::workspace
