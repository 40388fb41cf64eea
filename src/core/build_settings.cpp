#include "core/build_settings.h"

namespace quorvel::core {

std::string BuildSettings::valueOr(std::string_view key, std::string_view fallback) const {
  auto v = value(key);
  return v ? *v : std::string(fallback);
}

std::optional<std::string> TableBuildSettings::value(std::string_view key) const {
  auto it = table_.find(key);
  if (it == table_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace quorvel::core
