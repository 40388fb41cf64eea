// What the workspace and popup views may load, what goes to the desktop instead, and how the
// page's windows, dialogs and file inputs become window state.

#include <string>
#include <utility>

#include "core/text.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

namespace {

constexpr std::size_t dialogMessageLimit = 3000;

// The scheme as written, or none when the text does not start with one.
std::optional<std::string_view> schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme = url.substr(0, colon);
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return scheme;
}

}  // namespace

PolicyDecision FullWorkspaceModel::decideNavigationPolicy(WebViewId view,
                                                          const NavigationAction& action) {
  if (!action.url) return PolicyDecision::cancel;
  const std::string& url = *action.url;
  const bool inWeb = isWeb(view);

  auto allow = [&] {
    if (action.shouldPerformDownload.value_or(false)) {
      if (inWeb) webLoadBecameDownload_ = true;
      return PolicyDecision::download;
    }
    return PolicyDecision::allow;
  };

  if (isWorkspaceURL(url)) return allow();
  if (schemeOf(url) == "blob") return allow();
  if (url == "about:blank") {
    if (!inWeb) return allow();
    // Where the engine does not name the frame that asked, the document in the main frame
    // stands for it: the policy keeps every frame of `web` on the workspace origin (or blank
    // or blob documents the workspace made), so a frame of another origin cannot be there.
    const bool fromWorkspace = action.sourceFrameUrl
                                   ? isWorkspaceURL(*action.sourceFrameUrl)
                                   : currentURL() && isWorkspaceURL(*currentURL());
    if (fromWorkspace) return allow();
  }

  // A frame's navigation elsewhere is refused without a word; one of the main frame, or a new
  // window, goes to the desktop. Where the engine does not say which frame is the target, only
  // a navigation the user started counts as the main frame's, so that no frame can hand links
  // to the desktop on its own.
  const bool mainFrame = action.targetIsMainFrame.value_or(action.userGesture);
  if (action.newWindow || mainFrame) openExternally(url);
  return PolicyDecision::cancel;
}

PolicyDecision FullWorkspaceModel::decideResponsePolicy(WebViewId view,
                                                        const NavigationResponse& response) {
  if (response.canShowMimeType) return PolicyDecision::allow;
  if (isWeb(view) && response.isMainFrame.value_or(true)) webLoadBecameDownload_ = true;
  return PolicyDecision::download;
}

void FullWorkspaceModel::openExternally(std::string_view url) {
  if (const auto parsed = core::Url::parse(url)) {
    const auto scheme = parsed->schemeLowercased();
    if (scheme == "https" || scheme == "mailto" || scheme == "tel") {
      externalOpener_->open(parsed->toString());
      return;
    }
  }
  message = std::string(workspace_text::linkUnavailable);
}

void FullWorkspaceModel::loadStarted(WebViewId view) {
  if (!isWeb(view)) return;
  webLoadBecameDownload_ = false;
  loading = true;
  refreshNavigationState();
}

void FullWorkspaceModel::loadFinished(WebViewId view) {
  if (!isWeb(view)) return;
  loading = false;
  opening = false;
  refreshNavigationState();
  tasks_.spawn(afterNavigationFinished());
}

core::Task<void> FullWorkspaceModel::afterNavigationFinished() {
  co_await saveCookieSnapshot();
  openPendingLink();
  co_await hooks_->syncRemoteNotifications();
}

void FullWorkspaceModel::loadFailed(WebViewId view, const LoadFailure& failure) {
  if (!isWeb(view)) return;
  if (failure.kind == LoadFailureKind::interruptedByPolicyChange && webLoadBecameDownload_) {
    // The response became a download: the page stays as it was, nothing failed.
    webLoadBecameDownload_ = false;
    loading = false;
    opening = false;
    return;
  }
  handleLoadFailure(failure);
}

void FullWorkspaceModel::handleLoadFailure(const LoadFailure& failure) {
  loading = false;
  opening = false;
  if (failure.kind == LoadFailureKind::cancelled) return;
  message = std::string(workspace_text::loadFailed);
}

void FullWorkspaceModel::webProcessTerminated(WebViewId view) {
  if (!isWeb(view)) return;
  loading = false;
  message = std::string(workspace_text::processEnded);
}

std::shared_ptr<WebView> FullWorkspaceModel::createPopup(WebViewId view,
                                                         const NavigationAction& action) {
  const auto opener = viewFor(view);
  if (!opener) return nullptr;
  // Aimed at an existing frame: no new window, the navigation stays where it was aimed.
  if (!action.newWindow) return nullptr;

  std::optional<core::Url> url;
  if (action.url) {
    url = core::Url::parse(*action.url);
    const bool admitted = (url && isWorkspaceURL(*url)) || *action.url == "about:blank" ||
                          schemeOf(*action.url) == "blob";
    if (!admitted) {
      openExternally(*action.url);
      return nullptr;
    }
  }

  popupTitle =
      std::string(url && url->path() == "/noticias/leer" ? "Actualidad jurídica" : "Documento");
  auto created = engine_->createRelatedWebView(*opener);
  if (!created) return nullptr;
  created->setClient(client_);
  popup = created;
  return created;
}

void FullWorkspaceModel::closeRequested(WebViewId view) {
  if (isPopup(view)) popup = nullptr;
}

void FullWorkspaceModel::runScriptDialog(WebViewId, ScriptDialogRequest request) {
  switch (request.kind) {
    case ScriptDialogKind::alert:
      presentScriptDialog(request.message, WorkspaceScriptDialog::Kind::alert, "",
                          std::move(request.reply));
      break;
    case ScriptDialogKind::confirm:
      presentScriptDialog(request.message, WorkspaceScriptDialog::Kind::confirm, "",
                          std::move(request.reply));
      break;
    case ScriptDialogKind::prompt:
      presentScriptDialog(request.message, WorkspaceScriptDialog::Kind::input,
                          request.defaultText.value_or(""), std::move(request.reply));
      break;
    case ScriptDialogKind::beforeUnloadConfirm:
      // No leave-page question of our own: the page may always be left.
      request.reply(std::string());
      break;
  }
}

void FullWorkspaceModel::presentScriptDialog(std::string_view message,
                                             WorkspaceScriptDialog::Kind kind,
                                             std::string_view defaultText,
                                             OnceCallback<std::optional<std::string>> completion) {
  using Kind = WorkspaceScriptDialog::Kind;
  WorkspaceScriptDialog dialog;
  dialog.id = core::Uuid::random();
  dialog.message = core::prefixCharacters(message, dialogMessageLimit);
  dialog.kind = kind;
  dialog.defaultText = kind == Kind::input ? std::string(defaultText) : std::string();
  dialog.complete = [kind, completion](std::optional<std::string> answer) {
    switch (kind) {
      case Kind::alert:
        completion(std::string());
        break;
      case Kind::confirm:
        completion(answer ? std::optional<std::string>(std::string()) : std::nullopt);
        break;
      case Kind::input:
        completion(std::move(answer));
        break;
    }
  };

  showOrHoldScriptDialog(std::move(dialog));
}

void FullWorkspaceModel::runFileChooser(WebViewId, FileChooserRequest request) {
  chooseFiles(std::move(request));
}

void FullWorkspaceModel::chooseFiles(FileChooserRequest request) {
  openPanel_->chooseFiles(request.allowsMultipleSelection, std::move(request.reply));
}

}  // namespace quorvel::workspace
