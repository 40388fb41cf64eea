#pragma once

#include "workspace/navigation/external_opener.h"

namespace quorvel::workspace {

// Opens links with the desktop's default handler for their scheme, through GIO (the OpenURI
// portal inside a sandbox). Does not wait for the handler to start.
class GioExternalOpener final : public ExternalOpener {
 public:
  void open(const std::string& uri, std::function<void()> failed) override;
};

// Whether the desktop asks for a dark appearance (the GNOME interface setting
// "color-scheme" is "prefer-dark"); false when the setting is not installed.
bool desktopPrefersDark();

}  // namespace quorvel::workspace
