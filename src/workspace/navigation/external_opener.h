#pragma once

#include <functional>
#include <string>

namespace quorvel::workspace {

// Hands a link to the desktop's default application for its scheme (browser, mail, telephony).
class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  // `failed` runs later, on the main thread, when no application could take the link (no
  // handler for its scheme); nothing comes back when it opened.
  virtual void open(const std::string& uri, std::function<void()> failed) = 0;
};

}  // namespace quorvel::workspace
