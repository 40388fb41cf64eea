#pragma once

// What the tests of the application's window share: its build settings on the stand-in, the
// environment the application gives it (WebKitGTK, the session keyring), and scripts run in its
// page.

#include <memory>
#include <string>

#include "core/build_settings.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/engine/web_view_port.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::testing {

// The build settings of a window on the stand-in at `origin`, trusting the local authority. Its
// keyring items are those of `app`, its widgets' those of `widgets`. With `nativeStore`, the
// native screens' backend is the stand-in too and the maker's site is set.
std::shared_ptr<core::TableBuildSettings> windowSettings(const std::string& origin,
                                                         const std::string& app,
                                                         const std::string& widgets,
                                                         bool nativeStore = false);

// The environment the application gives its window with `settings`: WebKitGTK trusting the
// settings' authority, the session and the widget connection in the session keyring, the system
// clock, user defaults in memory. The caller adds what it needs (an opener, a clock, the widget
// center).
workspace::WorkspaceEnvironment windowEnvironment(
    const std::shared_ptr<core::TableBuildSettings>& settings);

// Runs `script` in `view` and waits for its value.
workspace::JavaScriptResult evaluateIn(workspace::WebView& view, const std::string& script);
// The same as text: a string as it is, any other value as JSON.
std::string evaluatedText(workspace::WebView& view, const std::string& script);

}  // namespace quorvel::testing
