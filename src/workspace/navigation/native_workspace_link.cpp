#include "workspace/navigation/native_workspace_link.h"

#include <algorithm>

namespace quorvel::workspace {
namespace {

constexpr std::string_view kScheme = "quorvel";

struct LinkRow {
  NativeWorkspaceLink link;
  std::string_view raw;
  std::string_view webPath;
};

constexpr std::array<LinkRow, 12> kRows = {{
    {NativeWorkspaceLink::workspace, "workspace", "dashboard"},
    {NativeWorkspaceLink::scan, "scan", "documentos?scan=1"},
    {NativeWorkspaceLink::identity, "identity", "clientes?scan=identity"},
    {NativeWorkspaceLink::ai, "ai", "asistente?pane=chat"},
    {NativeWorkspaceLink::deadlines, "deadlines", "plazos"},
    {NativeWorkspaceLink::notifications, "notifications", "dashboard?notifications=1"},
    {NativeWorkspaceLink::agenda, "agenda", "agenda"},
    {NativeWorkspaceLink::tasks, "tasks", "tareas"},
    {NativeWorkspaceLink::messages, "messages", "conversaciones"},
    {NativeWorkspaceLink::recent, "recent", "expedientes"},
    // The widgets' pending-documentation counter opens the clients page.
    {NativeWorkspaceLink::documents, "documents", "clientes"},
    {NativeWorkspaceLink::news, "news", "novedades"},
}};

constexpr bool rowsFollowTheCases() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].link != allNativeWorkspaceLinks[i]) return false;
  }
  return true;
}
static_assert(rowsFollowTheCases(), "one row per target, in declaration order");

const LinkRow& row(NativeWorkspaceLink link) {
  return kRows[static_cast<std::size_t>(link)];
}

// Scheme and host compared as written: a link in another letter case is not ours.
bool isPlainLink(const core::Url& url, std::string_view host) {
  return url.scheme() == kScheme && url.host() == host && !url.user() && !url.password() &&
         !url.query() && !url.fragment();
}

}  // namespace

std::string_view rawValue(NativeWorkspaceLink link) {
  return row(link).raw;
}

std::optional<NativeWorkspaceLink> nativeWorkspaceLinkFromRawValue(std::string_view raw) {
  for (const auto& candidate : kRows) {
    if (candidate.raw == raw) return candidate.link;
  }
  return std::nullopt;
}

std::string_view webPath(NativeWorkspaceLink link) {
  return row(link).webPath;
}

std::string openLinkText(NativeWorkspaceLink link) {
  return "quorvel://open/" + std::string(rawValue(link));
}

std::optional<NativeWorkspaceLink> parseOpenLink(const core::Url& url) {
  if (!isPlainLink(url, "open")) return std::nullopt;
  const std::string& path = url.path();
  if (path.empty() || path.front() != '/') return std::nullopt;
  return nativeWorkspaceLinkFromRawValue(std::string_view(path).substr(1));
}

std::optional<NativeWidgetLink> NativeWidgetLink::parse(const core::Url& url) {
  if (!isPlainLink(url, "widget")) return std::nullopt;
  const auto components = url.pathComponents();
  if (components.size() != 3 || components[0] != "/") return std::nullopt;
  const auto firm = core::Uuid::parse(components[1]);
  if (!firm) return std::nullopt;
  const auto action = nativeWorkspaceLinkFromRawValue(components[2]);
  if (!action ||
      std::find(validActions.begin(), validActions.end(), *action) == validActions.end()) {
    return std::nullopt;
  }
  return NativeWidgetLink{*firm, *action};
}

std::optional<core::Url> workspaceLinkURL(const core::Url& workspaceURL, const core::Uuid& firmId,
                                          NativeWorkspaceLink link) {
  const std::string path = "/workspace/" + firmId.lower() + "/" + std::string(webPath(link));
  return workspaceURL.resolve(path);
}

}  // namespace quorvel::workspace
