#pragma once

// The widgets' device connection and the reading half of its keyring store. The application
// writes the one item; the widget host only reads it, with the same query and checks, by linking
// this part alone.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/date_time.h"
#include "core/uuid.h"
#include "platform/keychain/keychain.h"

namespace quorvel::core {
class BuildSettings;
class Clock;
}  // namespace quorvel::core

namespace quorvel::store {

struct WidgetConnection {
  std::string token{};  // bearer token of the widget endpoint; see isWidgetToken
  core::Uuid firmId{};
  core::Timestamp expiresAt{};  // as the server states it

  friend bool operator==(const WidgetConnection&, const WidgetConnection&) = default;
};

// Exactly 43 characters from A-Z, a-z, 0-9, "_" and "-".
bool isWidgetToken(std::string_view token);

// The item's data: a JSON object with "token", "firmId" (upper case) and "expiresAt" (seconds
// since 2001-01-01 00:00:00 UTC, fractions allowed).
std::string encodeWidgetConnection(const WidgetConnection& connection);
// Accepts the identifier in either letter case and any JSON number for the date, and ignores
// unknown keys. None when a key is missing or of another type. The token's form is not checked
// here.
std::optional<WidgetConnection> decodeWidgetConnection(std::string_view data);

// The item's query: generic password, service "<widget group>.connection", account "counts",
// the access group "QuorvelWidgetAccessGroup", data-protection flag. None when that setting (or
// the widget group) is missing, empty or still holds an unexpanded build variable ("$(").
std::optional<platform::KeychainQuery> widgetConnectionQuery(const core::BuildSettings& settings);

// The workspace host's widget-device endpoint: "https://<host>[:<port>]/api/widgets/device".
class WidgetDeviceEndpoint {
 public:
  // From the build's workspace origin; none unless it is an https address with a host and
  // nothing after it but an optional "/" (no user, path, query or fragment).
  static std::optional<WidgetDeviceEndpoint> fromSettings(const core::BuildSettings& settings);

  const std::string& url() const { return url_; }

  friend bool operator==(const WidgetDeviceEndpoint&, const WidgetDeviceEndpoint&) = default;

 private:
  explicit WidgetDeviceEndpoint(std::string url) : url_(std::move(url)) {}
  std::string url_;
};

// The endpoint of this process, built on the first call from that call's settings and kept
// for the process's life.
const std::optional<WidgetDeviceEndpoint>& widgetDeviceEndpoint(
    const core::BuildSettings& settings);

// The stored connection when it is readable, its token well formed and its expiry strictly
// later than now; otherwise none, and the item is left as it is. Never throws; blocks on the
// keyring.
std::optional<WidgetConnection> readWidgetConnection(platform::Keychain& keychain,
                                                     const core::BuildSettings& settings,
                                                     const core::Clock& clock);

}  // namespace quorvel::store
