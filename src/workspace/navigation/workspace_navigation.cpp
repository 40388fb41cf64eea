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

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lowercasedDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return asciiLowercased(out);
}

// A mailto or tel link as the desktop should get it: the spaces and other characters WebKit
// hands over unescaped are percent-encoded, and a mail link loses any file attachment the page
// asked for (a page must never attach the user's files to a message). None when the link holds
// control characters.
std::optional<std::string> desktopLink(std::string_view url, bool mail) {
  static constexpr std::string_view hex = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (byte >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      escaped += '%';
      escaped += hex[byte >> 4];
      escaped += hex[byte & 0xf];
    } else {
      escaped += c;
    }
  }
  if (!mail) return escaped;

  const auto hash = escaped.find('#');
  std::string fragment = hash == std::string::npos ? std::string() : escaped.substr(hash);
  std::string rest = escaped.substr(0, hash);
  const auto question = rest.find('?');
  if (question == std::string::npos) return rest + fragment;
  std::string kept;
  std::string_view query = std::string_view(rest).substr(question + 1);
  while (true) {
    const auto amp = query.find('&');
    const auto field = query.substr(0, amp);
    const auto name = lowercasedDecoded(field.substr(0, field.find('=')));
    if (!field.empty() && name != "attach" && name != "attachment") {
      if (!kept.empty()) kept += '&';
      kept += field;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  rest.resize(question);
  return rest + (kept.empty() ? std::string() : "?" + kept) + fragment;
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
  if (openingNotice_ && isWeb(view) && response.isMainFrame.value_or(true) &&
      response.httpStatus >= 400) {
    // A notice whose record is gone or out of reach: said as such, and the page the user was on
    // stays, instead of an empty answer that no later link could leave.
    openingNotice_ = false;
    webNoticeRefused_ = true;
    message = std::string(workspace_text::noticeUnavailable);
    return PolicyDecision::cancel;
  }
  if (response.canShowMimeType) return PolicyDecision::allow;
  if (isWeb(view) && response.isMainFrame.value_or(true)) webLoadBecameDownload_ = true;
  return PolicyDecision::download;
}

void FullWorkspaceModel::openExternally(std::string_view url) {
  const auto scheme = asciiLowercased(schemeOf(url).value_or(""));
  std::optional<std::string> target;
  if (scheme == "https") {
    if (const auto parsed = core::Url::parse(url)) target = parsed->toString();
  } else if (scheme == "mailto" || scheme == "tel") {
    target = desktopLink(url, scheme == "mailto");
    if (target && !core::Url::parse(*target)) target.reset();
  }
  if (!target) {
    message = std::string(workspace_text::linkUnavailable);
    return;
  }
  // Nothing of the page reaches the desktop while nobody is at the window: a page's timer would
  // otherwise bring the browser up over the lock.
  if (locked.get() || shielded.get()) {
    heldLink_ = HeldLink{*target, cookieEpoch};
    return;
  }
  handOver(*target);
}

void FullWorkspaceModel::handOver(const std::string& link) {
  // No application of the computer takes the link: said as such, rather than nothing at all.
  std::weak_ptr<int> alive = alive_;
  externalOpener_->open(link, [this, alive] {
    if (!alive.expired()) message = std::string(workspace_text::noApplicationForLink);
  });
}

void FullWorkspaceModel::loadStarted(WebViewId view) {
  if (!isWeb(view)) return;
  webLoadBecameDownload_ = false;
  webNoticeRefused_ = false;
  loading = true;
  refreshNavigationState();
}

void FullWorkspaceModel::loadFinished(WebViewId view) {
  if (!isWeb(view)) return;
  openingNotice_ = false;
  loading = false;
  opening = false;
  refreshNavigationState();
  tasks_.spawn(afterNavigationFinished());
}

core::Task<void> FullWorkspaceModel::afterNavigationFinished() {
  co_await saveCookieSnapshot();
  openPendingLink();
  co_await syncRemoteNotifications();
}

void FullWorkspaceModel::loadFailed(WebViewId view, const LoadFailure& failure) {
  if (!isWeb(view)) return;
  openingNotice_ = false;
  if (failure.kind == LoadFailureKind::interruptedByPolicyChange && webNoticeRefused_) {
    // The refused notice: its message is out, and the page stays as it was, ready for a link
    // that came meanwhile.
    webNoticeRefused_ = false;
    loading = false;
    opening = false;
    openPendingLink();
    return;
  }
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

  std::string title(url && url->path() == "/noticias/leer" ? "Actualidad jurídica" : "Documento");
  auto created = engine_->createRelatedWebView(*opener);
  if (!created) return nullptr;
  created->setClient(client_);
  if (locked.get() || shielded.get()) {
    // The page gets its window at once; the user sees it once the window is usable.
    heldPopup_ = HeldPopup{created, std::move(title)};
    return created;
  }
  popupTitle = std::move(title);
  popup = created;
  return created;
}

void FullWorkspaceModel::closeRequested(WebViewId view) {
  if (heldPopup_ && heldPopup_->view->id() == view) {
    heldPopup_.reset();
  } else if (isPopup(view)) {
    popup = nullptr;
  }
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

void FullWorkspaceModel::presentScriptDialog(
    std::string_view message, WorkspaceScriptDialog::Kind kind, std::string_view defaultText,
    core::OnceCallback<std::optional<std::string>> completion) {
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
