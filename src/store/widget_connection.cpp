/*
 * Encodes, decodes and checks the widgets' device connection, builds the keyring query for its
 * single item, and reads that item back, keeping only a well-formed and unexpired connection.
 * readWidgetConnection chains the pieces: the query comes from widgetConnectionQuery, the item's
 * bytes go through decodeWidgetConnection, then isWidgetToken and the clock decide whether the
 * connection is kept. The widget endpoint is derived separately from the workspace origin, and
 * widgetDeviceEndpoint keeps the first result in a function-local static.
 */
#include "store/widget_connection.h"

#include "core/url.h"

#include <exception>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/json.h"

namespace quorvel::store {
namespace {

constexpr std::size_t tokenLength = 43;
constexpr std::string_view serviceSuffix = ".connection";
constexpr std::string_view account = "counts";

// Explicit ASCII ranges rather than locale-dependent classification, so any byte outside them,
// including non-ASCII bytes, fails the check.
bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Shared by both settings the query needs, so either one being unusable makes
// widgetConnectionQuery give none.
std::optional<std::string> usableSetting(const core::BuildSettings& settings,
                                         std::string_view key) {
  auto value = settings.value(key);
  if (!value || value->empty() || value->find("$(") != std::string::npos) return std::nullopt;
  return value;
}

}  // namespace

bool isWidgetToken(std::string_view token) {
  // Length is checked first, so a 42- or 44-character string is rejected without scanning it.
  if (token.size() != tokenLength) return false;
  for (char c : token) {
    if (!isTokenCharacter(c)) return false;
  }
  return true;
}

std::string encodeWidgetConnection(const WidgetConnection& connection) {
  nlohmann::json object = {
      {"token", connection.token},
      {"firmId", connection.firmId.upper()},
      {"expiresAt", core::secondsSinceReferenceDate(connection.expiresAt)},
  };
  return object.dump();
}

std::optional<WidgetConnection> decodeWidgetConnection(std::string_view data) {
  // Every exception from parsing or from a missing or mistyped key becomes none, so callers never
  // see a throw.
  try {
    auto object = core::parseJson(data);
    auto token = core::required<std::string>(object, "token");
    auto firmId = core::required<core::Uuid>(object, "firmId");
    auto expiresAt =
        core::timestampFromReferenceSeconds(core::required<double>(object, "expiresAt"));
    // None also when the seconds value cannot be turned into a timestamp.
    if (!expiresAt) return std::nullopt;
    return WidgetConnection{std::move(token), firmId, *expiresAt};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<platform::KeychainQuery> widgetConnectionQuery(const core::BuildSettings& settings) {
  auto accessGroup = usableSetting(settings, core::setting::widgetAccessGroup);
  auto widgetGroup = usableSetting(settings, core::setting::widgetGroup);
  if (!accessGroup || !widgetGroup) return std::nullopt;
  return platform::KeychainQuery{.itemClass = platform::KeychainItemClass::genericPassword,
                                 .service = *widgetGroup + std::string(serviceSuffix),
                                 .account = std::string(account),
                                 .accessGroup = std::move(*accessGroup),
                                 .useDataProtectionKeychain = true};
}

std::optional<WidgetConnection> readWidgetConnection(platform::Keychain& keychain,
                                                     const core::BuildSettings& settings,
                                                     const core::Clock& clock) {
  auto query = widgetConnectionQuery(settings);
  if (!query) return std::nullopt;
  // The query is reused for reading: it asks for the item's bytes and at most one match.
  query->returnData = true;
  query->matchLimit = platform::KeychainMatchLimit::one;
  auto answer = keychain.copyMatching(*query);
  // Any keyring status other than success, including an item that was never written, yields none.
  if (answer.status != platform::errSecSuccess || !answer.data()) return std::nullopt;
  auto connection = decodeWidgetConnection(*answer.data());
  if (!connection || !isWidgetToken(connection->token)) return std::nullopt;
  // Written as a negated strict comparison, so an expiry exactly equal to now already counts as
  // expired.
  if (!(connection->expiresAt > clock.now())) return std::nullopt;
  return connection;
}

std::optional<WidgetDeviceEndpoint> WidgetDeviceEndpoint::fromSettings(
    const core::BuildSettings& settings) {
  auto origin = settings.value(core::setting::workspaceOrigin);
  if (!origin) return std::nullopt;
  auto base = core::Url::parse(*origin);
  // The token travels only over https, and only to the origin itself.
  if (!base || base->schemeLowercased() != "https" || base->user() || base->password() ||
      base->query() || base->fragment() || (!base->path().empty() && base->path() != "/")) {
    return std::nullopt;
  }
  // origin() yields scheme, host and any port; the endpoint path is appended to that alone.
  auto host = base->origin();
  if (!host) return std::nullopt;
  return WidgetDeviceEndpoint(*host + "/api/widgets/device");
}

const std::optional<WidgetDeviceEndpoint>& widgetDeviceEndpoint(
    const core::BuildSettings& settings) {
  static const std::optional<WidgetDeviceEndpoint> endpoint =
      WidgetDeviceEndpoint::fromSettings(settings);
  return endpoint;
}

}  // namespace quorvel::store
