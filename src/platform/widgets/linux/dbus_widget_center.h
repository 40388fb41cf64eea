#pragma once

#include "platform/widgets/widget_center.h"

namespace quorvel::platform {

// The widget host's well-known name on the session bus and what it offers.
inline constexpr const char* widgetHostBusName = "app.quorvel.Widgets";
inline constexpr const char* widgetHostObjectPath = "/app/quorvel/Widgets";
inline constexpr const char* widgetHostInterface = "app.quorvel.Widgets";

// Calls ReloadAllTimelines() on the widget host without waiting for an answer and without
// starting the host when it does not run.
class DbusWidgetCenter final : public WidgetCenter {
 public:
  void reloadAllTimelines() override;
};

}  // namespace quorvel::platform
