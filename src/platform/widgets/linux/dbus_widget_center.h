#pragma once

#include <filesystem>

#include "platform/widgets/widget_center.h"

namespace quorvel::platform {

// The widget host's well-known name on the session bus and what it offers.
inline constexpr const char* widgetHostBusName = "app.quorvel.Widgets";
inline constexpr const char* widgetHostObjectPath = "/app/quorvel/Widgets";
inline constexpr const char* widgetHostInterface = "app.quorvel.Widgets";

// Calls ReloadAllTimelines() on the widget host without waiting for an answer and without
// starting the host when it does not run. The gallery is opened by starting `hostProgram` with
// "--gallery" when no host owns the bus name.
class DbusWidgetCenter final : public WidgetCenter {
 public:
  explicit DbusWidgetCenter(std::filesystem::path hostProgram);
  void reloadAllTimelines() override;
  void openGallery() override;

 private:
  std::filesystem::path hostProgram_;
};

}  // namespace quorvel::platform
