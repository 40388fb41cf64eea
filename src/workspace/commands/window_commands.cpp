// The window's commands: the toolbar, the options menu, the update banner and the sheets act
// on the workspace only through these, and never while it is locked or hidden.

#include <utility>

#include "core/async/callback_awaiter.h"
#include "workspace/commands/window_commands.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

void FullWorkspaceModel::installUpdate(std::function<void()> checkForUpdates) {
  if (locked.get() || shielded.get() || opening.get()) return;
  tasks_.spawn(runInstallCheck(cookieEpoch, std::move(checkForUpdates)));
}

core::Task<void> FullWorkspaceModel::runInstallCheck(int epoch,
                                                     std::function<void()> checkForUpdates) {
  const std::shared_ptr<WebView> view = web.get();
  auto asking = core::completionOf<JavaScriptResult>(
      JavaScriptResult{}, [view](core::OnceCallback<JavaScriptResult> done) {
        view->evaluateJavaScript(std::string(beforeNavigationCheck), std::move(done));
      });
  const JavaScriptResult answer = co_await asking;
  if (!answer.ok || !answer.value.is_boolean()) co_return;
  if (cookieEpoch != epoch || locked.get() || shielded.get()) co_return;
  if (answer.value.get<bool>()) {
    message = std::string(command_text::saveBeforeUpdate);
    co_return;
  }
  if (checkForUpdates) checkForUpdates();
}

void FullWorkspaceModel::reloadWorkspace() {
  if (locked.get() || shielded.get()) return;
  if (!web.get()->uri()) {
    // Nothing was ever committed: the first load starts again.
    loaded = false;
    startFirstLoad();
    return;
  }
  web.get()->reload();
}

void FullWorkspaceModel::navigateBack() {
  if (locked.get() || shielded.get()) return;
  // The view's own state decides, not the published one, which may be stale.
  if (web.get()->canGoBack()) web.get()->goBack();
}

void FullWorkspaceModel::navigateForward() {
  if (locked.get() || shielded.get()) return;
  if (web.get()->canGoForward()) web.get()->goForward();
}

void FullWorkspaceModel::openTool(NativeWorkspaceLink link) {
  openIncomingURL("quorvel://open/" + std::string(rawValue(link)));
  if (!hadWebSession || !workspaceFirmId(currentURL())) {
    // The link stays pending and opens after the next finished load of a firm's page.
    message = std::string(command_text::openFirmForTool);
  }
}

void FullWorkspaceModel::openAccountDeletion() {
  if (locked.get() || shielded.get() || opening.get()) return;
  dismissTransientState();
  auto url = workspaceURL.resolve("/cuenta/eliminar");
  if (!url) return;
  web.get()->load(
      LoadRequest{url->toString(), CachePolicy::reloadIgnoringCache, std::chrono::seconds{60}});
}

void FullWorkspaceModel::printWorkspace() {
  if (locked.get() || shielded.get()) return;
  const std::shared_ptr<WebView> printed = popup.get() ? popup.get() : web.get();
  printed->print();
}

void FullWorkspaceModel::printRequestedByPage(WebViewId view) {
  if (locked.get() || shielded.get() || opening.get()) return;
  // A view the window no longer shows prints nothing.
  if (const auto printed = viewFor(view)) printed->print();
}

void FullWorkspaceModel::dismissTransientState(TransientReset reason) {
  heldPopup_.reset();
  popup = nullptr;
  // The save dialog closes, but what it offered is not lost: it is offered again first.
  holdShownExport();
  // The page that asked for a scan hears that it was cancelled, as from the scanner's own button.
  completeScan(std::nullopt);
  // Answered once, after it has left the model; a dialog held behind the protection too. Behind a
  // lock or a shield it only waits, with what was typed in it.
  if (reason == TransientReset::pageChanged) cancelScriptDialog();
  // Downloads waiting keep their turn: offered now if the window is usable, else once it is.
  offerNextExport();
}

}  // namespace quorvel::workspace
