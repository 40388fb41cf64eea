/*
 * Fetches the device's widget counters from the workspace host and accepts them only after strict
 * checks. fetchSummary first refuses locally (malformed token, expired connection, missing or
 * non-https endpoint), then sends one GET with the bearer token, no redirects and a byte cap. The
 * body is decoded with the fromJson functions, and its expiry is parsed and checked against a
 * second clock reading. The counts are validated last. widgetDeviceEndpoint derives the endpoint
 * from build settings, and fetchSummary applies the same https test again at every fetch; every
 * refusal is the same code-less ServiceError.
 */
#include "widgets/device_widget_service.h"

#include <set>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/url.h"
#include "widgets/summary_kind.h"

namespace quorvel::widgets {
namespace {

constexpr std::string_view devicePath = "/api/widgets/device";

core::Timestamp nowOf(const core::Clock& clock) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now());
}

bool isHttps(std::string_view address) {
  auto url = core::Url::parse(address);
  return url && url->schemeLowercased() == "https" && url->host() && !url->host()->empty();
}

}  // namespace

DeviceWidgetSummary::Count DeviceWidgetSummary::Count::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw core::JsonDecodeError("", "no es un objeto");
  return {core::required<std::string>(value, "kind"), core::required<std::int64_t>(value, "count")};
}

DeviceWidgetSummary DeviceWidgetSummary::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw core::JsonDecodeError("", "no es un objeto");
  return {core::required<std::vector<Count>>(value, "counts"),
          core::required<std::string>(value, "updatedAt"),
          core::required<std::string>(value, "expiresAt")};
}

ServiceError::ServiceError(Code code)
    : std::runtime_error("widget summary unavailable"), code_(code) {}

// An empty list is valid. Duplicates are found by size: for kinds ["a", "a"] the set holds 1 entry
// against 2 counts, so the list is refused.
bool countsAreValid(const std::vector<DeviceWidgetSummary::Count>& counts) {
  if (counts.size() > maxSummaryCounts) return false;
  std::set<std::string> kinds;
  for (const auto& count : counts) kinds.insert(count.kind);
  if (kinds.size() < counts.size()) return false;
  for (const auto& count : counts) {
    if (!summaryKindFromRawValue(count.kind)) return false;
    if (count.count < 0 || count.count > largestCount) return false;
  }
  return true;
}

std::optional<core::Timestamp> parseSummaryDate(std::string_view text) {
  return core::parseInternetDateTime(text);
}

// None when the setting is absent, not an https address, or the path cannot be resolved against
// it.
std::optional<std::string> widgetDeviceEndpoint(const core::BuildSettings& settings) {
  auto origin = settings.value(core::setting::workspaceOrigin);
  if (!origin || !isHttps(*origin)) return std::nullopt;
  auto endpoint = core::Url::parse(*origin)->resolve(devicePath);
  if (!endpoint) return std::nullopt;
  return endpoint->toString();
}

DeviceWidgetService::DeviceWidgetService(core::HttpClient http, std::optional<std::string> endpoint,
                                         const core::Clock& clock)
    : http_(std::move(http)), endpoint_(std::move(endpoint)), clock_(clock) {}

DeviceWidgetSummary DeviceWidgetService::fetchSummary(
    const store::WidgetConnection& connection) const {
  // This first reading is only compared with the connection's expiry; the summary's expiry is
  // checked against a later reading.
  const auto started = nowOf(clock_);
  // The token rides in a header: whatever fails its form (a line break above all) stays here.
  if (!store::isWidgetToken(connection.token)) throw ServiceError();
  // An expiry equal to the current time is already refused.
  if (!(connection.expiresAt > started)) throw ServiceError();
  if (!endpoint_ || !isHttps(*endpoint_)) throw ServiceError();

  core::HttpRequest request;
  request.method = core::HttpMethod::get;
  request.url = *endpoint_;
  request.headers = {{"Authorization", "Bearer " + connection.token}};
  request.timeout = summaryTimeout;
  request.allowRedirects = false;
  request.maxResponseBytes = maxSummaryBytes;

  core::HttpResponse response;
  try {
    response = http_.perform(request);
  } catch (const core::HttpError& error) {
    // Too large a body is the server's fault, not the transport's.
    if (error.kind() == core::HttpErrorKind::bodyTooLarge) throw ServiceError();
    throw;
  }
  if (response.status != 200) throw ServiceError();
  // The body length is checked again even though the request carries the same cap.
  if (response.body.size() > maxSummaryBytes) throw ServiceError();

  auto summary = DeviceWidgetSummary::fromJson(core::parseJson(response.body));
  auto expiry = parseSummaryDate(summary.expiresAt);
  if (!expiry) throw ServiceError();
  // The reading is taken after the response, so waiting time counts: an expiry 660 s ahead passes,
  // 661 s is refused, and one at or before now is refused.
  const auto now = nowOf(clock_);
  if (!(*expiry > now) || *expiry - now > longestSummaryLife) throw ServiceError();
  if (!countsAreValid(summary.counts)) throw ServiceError();
  return summary;
}

}  // namespace quorvel::widgets
