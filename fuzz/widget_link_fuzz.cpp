// Any text through the URL parser and into the widget-link parser.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.h"
#include "workspace/navigation/native_workspace_link.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = core::Url::parse(text);
  if (!url) return 0;
  const auto link = workspace::NativeWidgetLink::parse(*url);
  if (!link) return 0;

  // A taken link names one of the widgets' pages, and opens it for the firm it names.
  const auto& valid = workspace::NativeWidgetLink::validActions;
  if (url->scheme() != "quorvel" || url->host() != "widget" || url->query() || url->fragment() ||
      std::find(valid.begin(), valid.end(), link->action) == valid.end()) {
    std::abort();
  }
  const auto origin = *core::Url::parse("https://quorvel.test");
  const auto page = workspace::workspaceLinkURL(origin, link->firmId, link->action);
  if (!page || page->origin() != origin.origin() ||
      page->path() != "/workspace/" + link->firmId.lower() + "/" +
                          std::string(workspace::webPath(link->action))
                              .substr(0, workspace::webPath(link->action).find('?'))) {
    std::abort();
  }
  return 0;
}
