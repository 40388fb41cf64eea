#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/device_auth/device_owner_auth.h"
#include "platform/device_auth/owner_prompt.h"

namespace Gtk {
class Window;
}

namespace quorvel::core {
class BuildSettings;
}

namespace quorvel::platform {

// Opens owner prompts as modal GTK windows over `parent` (the application's active window when
// `parent` is empty or answers null).
class GtkOwnerPromptFactory final : public OwnerPromptFactory {
 public:
  explicit GtkOwnerPromptFactory(std::function<Gtk::Window*()> parent = {});

  std::unique_ptr<OwnerPrompt> open(const std::string& reason, const std::string& account,
                                    const std::string& cancelTitle,
                                    std::function<void()> cancelled) override;

 private:
  std::function<Gtk::Window*()> parent_;
};

// Device-owner authentication as the application runs it: PAM with the build's service name
// for the current user, answered in a GTK prompt.
std::shared_ptr<DeviceOwnerAuthenticator> makeSystemDeviceOwnerAuthenticator(
    const core::BuildSettings& settings, std::function<Gtk::Window*()> parent = {});

}  // namespace quorvel::platform
