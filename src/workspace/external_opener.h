#pragma once

#include <string>

namespace quorvel::workspace {

// Hands a link to the desktop's default application for its scheme (browser, mail, telephony).
class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  // Failures are the desktop's to show; nothing comes back.
  virtual void open(const std::string& uri) = 0;
};

}  // namespace quorvel::workspace
