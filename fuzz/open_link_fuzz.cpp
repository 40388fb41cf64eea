// Any text through the URL parser and into the open-link parser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.h"
#include "core/uuid.h"
#include "workspace/navigation/native_workspace_link.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = core::Url::parse(text);
  if (!url) return 0;
  const auto link = workspace::parseOpenLink(*url);
  if (!link) return 0;

  // A taken link names exactly one target, and opens a page of the firm's workspace.
  if (url->scheme() != "quorvel" || url->host() != "open" || url->query() || url->fragment() ||
      url->path() != "/" + std::string(workspace::rawValue(*link))) {
    std::abort();
  }
  const auto origin = *core::Url::parse("https://quorvel.test");
  const auto page = workspace::workspaceLinkURL(origin, core::Uuid{}, *link);
  if (!page || page->origin() != origin.origin() ||
      !page->path().starts_with("/workspace/00000000-0000-0000-0000-000000000000/")) {
    std::abort();
  }
  return 0;
}
