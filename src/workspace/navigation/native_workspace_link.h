#pragma once

// The application's own links into the firm's web workspace: "quorvel://open/<target>" and
// "quorvel://widget/<firm id>/<target>", and the workspace page each target opens.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"
#include "core/uuid.h"

namespace quorvel::workspace {

// A place in the firm's web workspace named by one word, as the application's own links, the
// widgets and the window's tool commands name it.
enum class NativeWorkspaceLink {
  workspace,
  scan,
  identity,
  ai,
  deadlines,
  notifications,
  agenda,
  tasks,
  messages,
  recent,
  documents,
  news,
};

// Every target, in declaration order.
inline constexpr std::array<NativeWorkspaceLink, 12> allNativeWorkspaceLinks = {
    NativeWorkspaceLink::workspace, NativeWorkspaceLink::scan,
    NativeWorkspaceLink::identity,  NativeWorkspaceLink::ai,
    NativeWorkspaceLink::deadlines, NativeWorkspaceLink::notifications,
    NativeWorkspaceLink::agenda,    NativeWorkspaceLink::tasks,
    NativeWorkspaceLink::messages,  NativeWorkspaceLink::recent,
    NativeWorkspaceLink::documents, NativeWorkspaceLink::news,
};

// The target's word, equal to its case name ("tasks").
std::string_view rawValue(NativeWorkspaceLink link);
// The target whose word is exactly `raw` (letter case included), or none.
std::optional<NativeWorkspaceLink> nativeWorkspaceLinkFromRawValue(std::string_view raw);

// The page under the firm's workspace folder ("tareas", "documentos?scan=1").
std::string_view webPath(NativeWorkspaceLink link);

// "quorvel://open/" followed by the target's word.
std::string openLinkText(NativeWorkspaceLink link);

// The target of "quorvel://open/<target>": scheme exactly "quorvel", host exactly "open", no
// user, password, query or fragment, and the path exactly "/" followed by a target's word.
std::optional<NativeWorkspaceLink> parseOpenLink(const core::Url& url);

// A widget's link: the firm it shows and the page its counter or quick action opens.
struct NativeWidgetLink {
  core::Uuid firmId;
  NativeWorkspaceLink action;

  // The targets a widget may open, in the order of the widgets' counter kinds.
  static constexpr std::array<NativeWorkspaceLink, 7> validActions = {
      NativeWorkspaceLink::agenda,   NativeWorkspaceLink::deadlines, NativeWorkspaceLink::tasks,
      NativeWorkspaceLink::messages, NativeWorkspaceLink::recent,    NativeWorkspaceLink::documents,
      NativeWorkspaceLink::news,
  };

  // "quorvel://widget/<firm id>/<action>": scheme exactly "quorvel", host exactly "widget", no
  // user, password, query or fragment, exactly the two path segments, the firm a UUID of either
  // letter case and the action one of `validActions` written exactly.
  static std::optional<NativeWidgetLink> parse(const core::Url& url);

  friend bool operator==(const NativeWidgetLink&, const NativeWidgetLink&) = default;
};

// The firm's page for `link`: "/workspace/<firm id in lower case>/<webPath>" resolved against
// the workspace origin. None when no URL can be built from it.
std::optional<core::Url> workspaceLinkURL(const core::Url& workspaceURL, const core::Uuid& firmId,
                                          NativeWorkspaceLink link);

}  // namespace quorvel::workspace
