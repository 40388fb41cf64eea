#pragma once

// The values of the web engine's interface that carry JSON (see web_view_port.h).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "workspace/engine/web_view_port.h"

namespace quorvel::workspace {

// A message the page posted to a registered handler, with facts the page cannot forge.
struct ScriptMessage {
  std::string handlerName;
  // The view whose page posted it (a popup's own id for messages from a popup).
  WebViewId viewId = 0;
  bool isMainFrame = false;
  std::optional<std::string> frameUrl;
  // The posted value converted to JSON (undefined members dropped, a Date as its ISO text).
  nlohmann::json body;
};

struct JavaScriptResult {
  // False when the script threw or could not run.
  bool ok = false;
  // The script's value as JSON; null for undefined and null.
  nlohmann::json value;
};

}  // namespace quorvel::workspace
