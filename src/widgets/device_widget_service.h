#pragma once

// The firm's counters for this device from the workspace host: GET "/api/widgets/device" with
// the widget token as a bearer credential. Only a small, fresh, well-formed answer is taken.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/date_time.h"
#include "core/http_client.h"
#include "store/widget_connection.h"

namespace quorvel::core {
class BuildSettings;
class Clock;
}  // namespace quorvel::core

namespace quorvel::widgets {

struct DeviceWidgetSummary {
  struct Count {
    std::string kind;  // a summary kind's raw value, as received
    std::int64_t count = 0;

    static Count fromJson(const nlohmann::json& value);
    friend bool operator==(const Count&, const Count&) = default;
  };

  std::vector<Count> counts;
  std::string updatedAt;  // decoded, not used
  std::string expiresAt;  // internet date-time, with or without fractional seconds

  // Every key required with its JSON type; other keys ignored. Throws core::JsonDecodeError.
  static DeviceWidgetSummary fromJson(const nlohmann::json& value);
  friend bool operator==(const DeviceWidgetSummary&, const DeviceWidgetSummary&) = default;
};

// Every refusal of the service; it carries no text for users.
class ServiceError : public std::runtime_error {
 public:
  enum class Code { unavailable };
  explicit ServiceError(Code code = Code::unavailable);
  Code code() const noexcept { return code_; }

 private:
  Code code_;
};

inline constexpr std::chrono::seconds summaryTimeout{8};
inline constexpr std::size_t maxSummaryBytes = 16384;
inline constexpr std::chrono::seconds longestSummaryLife{660};
inline constexpr std::size_t maxSummaryCounts = 7;
inline constexpr std::int64_t largestCount = 1'000'000'000;

// At most seven counts, no kind twice, every kind one of the seven raw values exactly, every
// count from 0 to 1,000,000,000. Kinds may be missing.
bool countsAreValid(const std::vector<DeviceWidgetSummary::Count>& counts);

// An internet date-time with or without fractional seconds; none when it does not parse.
std::optional<core::Timestamp> parseSummaryDate(std::string_view text);

// "<workspace origin>/api/widgets/device"; none unless the origin is an https address.
std::optional<std::string> widgetDeviceEndpoint(const core::BuildSettings& settings);

// Stateless apart from what it is given: no cookies, no cache, no retries, no redirects.
class DeviceWidgetService {
 public:
  // `endpoint` none (or not https) refuses every fetch. `clock` must outlive the service.
  DeviceWidgetService(core::HttpClient http, std::optional<std::string> endpoint,
                      const core::Clock& clock);

  // Blocks: call it off the main thread. Throws ServiceError for a malformed token, an
  // expired connection (neither is sent), a status other than 200, a body over 16,384 bytes,
  // an expiry that is unparsable, past or more than 660 s ahead, and invalid counts;
  // core::HttpError for a transport failure; core::JsonDecodeError for a body of another shape.
  DeviceWidgetSummary fetchSummary(const store::WidgetConnection& connection) const;

 private:
  core::HttpClient http_;
  std::optional<std::string> endpoint_;
  const core::Clock& clock_;
};

}  // namespace quorvel::widgets
