#pragma once

// The window shell's own state and reactions, apart from drawing: which layers and controls the
// model's state allows, the lock action, the scene-phase, session-end and first-display work,
// the page dialog's answers, the forget confirmation and the notification permission request.
// The GTK shell draws this and routes its controls here. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task_scope.h"
#include "core/date_time.h"
#include "core/observable.h"
#include "core/task.h"
#include "workspace/full_workspace_model.h"
#include "workspace/lock/scene_phase.h"
#include "workspace/navigation/native_workspace_link.h"

namespace quorvel::store {
class WorkspaceStore;
struct WidgetConnection;
}  // namespace quorvel::store

namespace quorvel::workspace {

class NativeWorkspaceNotifications;

// Model commands the shell's controls start that this build may not offer yet. An empty one
// leaves its control disabled.
struct ShellCommands {
  std::function<void()> navigateBack;
  std::function<void()> navigateForward;
  std::function<void()> reloadWorkspace;
  std::function<void(NativeWorkspaceLink)> openTool;
  std::function<void()> printWorkspace;
  std::function<void()> openAccountDeletion;
  std::function<void()> installUpdate;
  std::function<void()> connectWidgets;
  std::function<void(bool announce)> disconnectWidgetsLocally;
  std::function<core::Task<void>()> resetWorkspaceSession;
  std::function<core::Task<void>()> syncRemoteNotifications;
  std::function<void()> attachNotificationHandlers;
};

// Work of the device services the shell starts; empty ones are skipped.
struct ShellServices {
  std::function<void()> configureUpdates;
  std::function<void()> restoreAppearance;
  std::function<void()> reapplyAppearance;
};

namespace shell_text {
inline constexpr std::string_view productName = "Quorvel";
inline constexpr std::string_view accept = "Aceptar";
inline constexpr std::string_view cancel = "Cancelar";
inline constexpr std::string_view pageDialogTitle = "Mensaje del despacho";
inline constexpr std::string_view promptPlaceholder = "Respuesta";
inline constexpr std::string_view forgetTitle = "¿Eliminar el acceso guardado en este dispositivo?";
inline constexpr std::string_view forgetMessage =
    "Se borra la sesión local. Los datos del despacho se conservan. Para revocar otras sesiones "
    "utiliza las opciones de seguridad de tu cuenta.";
inline constexpr std::string_view forgetButton = "Eliminar acceso";
inline constexpr std::string_view exportFailed =
    "No se guardó la copia. Puedes descargarla de nuevo desde el documento.";
inline constexpr std::string_view permissionGranted =
    "Permiso activado. Comprueba la conexión de este dispositivo en los ajustes del centro de "
    "avisos.";
inline constexpr std::string_view permissionRefused =
    "Puedes permitir los avisos de Quorvel en los ajustes de notificaciones del sistema.";
inline constexpr std::string_view loadingBar = "Cargando despacho";
inline constexpr std::string_view backToWorkspace = "Volver al despacho completo";
inline constexpr std::string_view print = "Imprimir o PDF";
inline constexpr std::string_view close = "Cerrar";
}  // namespace shell_text

// What the model's state allows on screen.
struct ShellState {
  bool locked = false;
  bool shielded = false;
  bool opening = false;
  bool loading = false;
  bool canGoBack = false;
  bool canGoForward = false;
};

enum class ShellPanel { none, protection, opening };

struct ShellLayers {
  // The web layer is visible and usable.
  bool web = true;
  ShellPanel panel = ShellPanel::none;
  bool loadingBar = false;
  bool back = false;
  bool forward = false;
  bool refresh = false;
  bool options = false;
  bool updateBanner = false;

  friend bool operator==(const ShellLayers&, const ShellLayers&) = default;
};

ShellLayers shellLayersOf(const ShellState& state);

// The options menu offers "Desconectar widgets" for a stored connection that has not expired at
// `now`, "Conectar widgets" otherwise.
bool widgetsConnected(const std::optional<store::WidgetConnection>& connection,
                      core::Timestamp now);
ShellState shellStateOf(const FullWorkspaceModel& model);

// The MIME type the exporter saves as, from the file-name extension of `exportName`; none
// (generic data) when the extension names no known type of data.
std::optional<std::string> exportContentType(const std::string& exportName);

// Saves the offered download `source` where the save dialog chose (`destinationUri`), file to
// file: nothing of it is read into memory. What was there is replaced only by a whole copy; the
// copy gets the permissions of a new file. True when it was written.
bool saveExportCopy(const std::filesystem::path& source, const std::string& destinationUri);

// How the user ended the page dialog's alert.
enum class DialogButton { accept, cancel, closed };

class WorkspaceShell {
 public:
  // `store` may be null (nothing native to lock or sign out); `notifications` may be null (no
  // permission request). The model, the store and the notifications outlive the shell.
  WorkspaceShell(FullWorkspaceModel& model, std::shared_ptr<store::WorkspaceStore> store,
                 ShellCommands commands, ShellServices services,
                 NativeWorkspaceNotifications* notifications);
  ~WorkspaceShell();
  WorkspaceShell(const WorkspaceShell&) = delete;
  WorkspaceShell& operator=(const WorkspaceShell&) = delete;

  // View state.
  core::Tracked<bool> showNative{false};
  core::Tracked<bool> showAppearance{false};
  core::Tracked<bool> showUpdates{false};
  core::Tracked<bool> confirmForget{false};
  // What is typed in the page's prompt; it stays while the prompt waits behind the protection.
  core::Tracked<std::string> promptText{std::string()};

  FullWorkspaceModel& model() { return model_; }
  const ShellCommands& commands() const { return commands_; }
  bool hasNotifications() const { return notifications_ != nullptr; }

  // The shell came on screen: the update driver is configured, and in order the saved sign-in
  // is restored, the icon preset restored and the notification handlers attached.
  void firstDisplay();
  // Every later change of the window's scene phase.
  void scenePhaseChanged(ScenePhase phase);

  // "Bloquear despacho".
  void lock();
  // "Notificaciones": asks for the permission and tells the outcome through `message`.
  void requestNotificationPermission();
  // "Eliminar acceso" of the forget confirmation: signs the store out, then ends the web
  // session. Disabled without the model's reset.
  bool canForget() const { return static_cast<bool>(commands_.resetWorkspaceSession); }
  void forget();

  // The message alert shows while this holds: a message waits while the window is shielded,
  // and while it is locked unless it answers the lock.
  bool messageShown() const;
  void dismissMessage();
  // Answers the pending page dialog once and takes it out of the model; a button answer
  // clears the dialog before answering, so that a dialog the answer raises stays.
  void answerScriptDialog(DialogButton button);
  // The scanner's answer for the request `requestId`; an answer for an older request is
  // dropped.
  void completeScan(const std::string& requestId, std::optional<NativeScanResult> result);
  // The export ended: written (true) or failed (false). A cancelled one ends with no call.
  void exportEnded(std::optional<bool> written);

  // Tasks the shell started that have not ended yet.
  std::size_t pendingTasks() { return tasks_.size(); }

  // The order in which the steps ran, for tests of the orders.
  using StepLog = std::function<void(std::string_view)>;
  void setStepLog(StepLog log) { log_ = std::move(log); }

 private:
  void step(std::string_view name) {
    if (log_) log_(name);
  }
  void dismissTransientState(
      FullWorkspaceModel::TransientReset reason = FullWorkspaceModel::TransientReset::pageChanged);
  void lockStore();
  core::Task<void> restoreInOrder();
  core::Task<void> askPermission();
  core::Task<void> forgetInOrder();
  core::Task<void> signOutStore();

  FullWorkspaceModel& model_;
  std::shared_ptr<store::WorkspaceStore> store_;
  ShellCommands commands_;
  ShellServices services_;
  NativeWorkspaceNotifications* notifications_;
  StepLog log_;
  std::vector<core::Subscription> observations_;
  std::optional<core::Uuid> dialogId_;
  // Last: the tasks use everything above.
  core::TaskScope tasks_;
};

}  // namespace quorvel::workspace
