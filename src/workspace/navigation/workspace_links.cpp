// Links into the workspace: the application's own links, widgets' links and tapped
// notifications wait as the pending link until the workspace is open to show them.

#include <array>
#include <string>

#include "workspace/full_workspace_model.h"
#include "workspace/navigation/native_workspace_link.h"
#include "workspace/notifications/notice_link_parsing.h"

namespace quorvel::workspace {

namespace {

constexpr std::array<std::string_view, 3> noticeSources = {"NEWS", "WORK", "TEST"};

LoadRequest linkLoad(const core::Url& url) {
  return LoadRequest{url.toString(), CachePolicy::useProtocolPolicy, std::chrono::seconds{60}};
}

}  // namespace

std::optional<NativeNoticeLink> parseNoticeLink(const core::Url& url) {
  if (url.scheme() != "quorvel" || url.host() != "notice" || url.user() || url.password() ||
      url.port() || url.query() || url.fragment()) {
    return std::nullopt;
  }
  const auto components = url.pathComponents();
  if (components.size() != 4 || components[0] != "/") return std::nullopt;
  const auto firm = core::Uuid::parse(components[1]);
  const auto event = core::Uuid::parse(components[3]);
  bool knownSource = false;
  for (const auto source : noticeSources) knownSource = knownSource || components[2] == source;
  if (!firm || !event || !knownSource) return std::nullopt;
  return NativeNoticeLink{*firm, *event, components[2]};
}

std::string noticeOpenPath(const NativeNoticeLink& link) {
  return "/api/notifications/open?firmId=" + link.firmId.lower() + "&id=" + link.eventId.lower() +
         "&source=" + link.source;
}

void FullWorkspaceModel::openIncomingURL(std::string_view text) {
  const auto url = core::Url::parse(text);
  if (url) {
    if (auto notice = parseNoticeLink(*url)) {
      pendingNotice = std::move(notice);
      pendingNativeLink.reset();
      pendingNativeFirm.reset();
      if (signedOutForSure()) {
        dropLinksNamingAFirm(true);
        return;
      }
      openPendingLink();
      return;
    }
  }
  pendingNotice.reset();
  if (!url) return;
  if (const auto widget = NativeWidgetLink::parse(*url)) {
    pendingNativeLink = widget->action;
    pendingNativeFirm = widget->firmId;
    if (signedOutForSure()) {
      dropLinksNamingAFirm(true);
      return;
    }
    openPendingLink();
  } else if (const auto link = parseOpenLink(*url)) {
    // Without a firm of its own it opens in the firm the signed-in page shows, whoever signs
    // in: it may wait for a sign-in.
    pendingNativeLink = link;
    pendingNativeFirm.reset();
    openPendingLink();
  }
}

void FullWorkspaceModel::openPendingLink() {
  if (!pendingNotice && !pendingNativeLink) return;
  const auto current = currentURL();
  // Only into an open, signed-in workspace page: never behind the lock, and never before the
  // page is the workspace's own.
  if (locked.get() || shielded.get() || opening.get() || loading.get() || !hadWebSession ||
      !current || !isWorkspaceURL(*current)) {
    return;
  }

  if (pendingNotice) {
    const auto url = workspaceURL.resolve(noticeOpenPath(*pendingNotice));
    if (!url) return;
    pendingNotice.reset();
    openingNotice_ = true;
    web.get()->load(linkLoad(*url));
    return;
  }

  const auto firm = pendingNativeFirm ? pendingNativeFirm : workspaceFirmId(current);
  if (!firm) return;
  const auto url = workspaceLinkURL(workspaceURL, *firm, *pendingNativeLink);
  if (!url) return;
  pendingNativeLink.reset();
  pendingNativeFirm.reset();
  web.get()->load(linkLoad(*url));
}

bool FullWorkspaceModel::signedOutForSure() const {
  return !hadWebSession && restored && (!restoringCookies || forgetting_);
}

void FullWorkspaceModel::dropLinksNamingAFirm(bool overMessage) {
  if (!pendingNotice && !pendingNativeFirm) return;
  pendingNotice.reset();
  if (pendingNativeFirm) {
    pendingNativeLink.reset();
    pendingNativeFirm.reset();
  }
  // Never over the sentence that tells why the window is locked.
  if ((overMessage && !messageAnswersTheLock(message.get())) || message.get().empty()) {
    message = std::string(workspace_text::linkNeedsSignIn);
  }
}

}  // namespace quorvel::workspace
