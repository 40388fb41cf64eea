#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::core {

// Names the program looks its build settings up with.
namespace setting {
inline constexpr std::string_view workspaceOrigin = "QuorvelWorkspaceOrigin";
inline constexpr std::string_view makerSite = "QuorvelMakerSite";
inline constexpr std::string_view contactEmail = "QuorvelContactEmail";
inline constexpr std::string_view backendURL = "QuorvelBackendURL";
inline constexpr std::string_view publicKey = "SUPABASE_PUBLIC_KEY";
inline constexpr std::string_view appIdentifier = "QuorvelAppIdentifier";
inline constexpr std::string_view widgetGroup = "QuorvelWidgetGroup";
inline constexpr std::string_view sessionAccessGroup = "QuorvelSessionAccessGroup";
inline constexpr std::string_view widgetAccessGroup = "QuorvelWidgetAccessGroup";
inline constexpr std::string_view pushEnvironment = "QuorvelPushEnvironment";
inline constexpr std::string_view releaseFeedURL = "SUFeedURL";
inline constexpr std::string_view releaseSignerKey = "SUPublicEDKey";
inline constexpr std::string_view pamService = "QuorvelPamService";
inline constexpr std::string_view extraCA = "QuorvelExtraCA";
inline constexpr std::string_view profile = "QuorvelProfile";
inline constexpr std::string_view version = "CFBundleShortVersionString";
inline constexpr std::string_view buildNumber = "CFBundleVersion";
}  // namespace setting

// Read-only key/value table of the build. An empty value reads as absent.
class BuildSettings {
 public:
  virtual ~BuildSettings() = default;
  virtual std::optional<std::string> value(std::string_view key) const = 0;
  std::string valueOr(std::string_view key, std::string_view fallback) const;
};

class TableBuildSettings final : public BuildSettings {
 public:
  TableBuildSettings(std::map<std::string, std::string, std::less<>> table)
      : table_(std::move(table)) {}
  std::optional<std::string> value(std::string_view key) const override;

 private:
  std::map<std::string, std::string, std::less<>> table_;
};

// The table generated from this build's CMake cache (library quorvel_build_settings).
const BuildSettings& compiledBuildSettings();

}  // namespace quorvel::core
