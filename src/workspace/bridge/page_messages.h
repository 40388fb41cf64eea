#pragma once

// Reading the bodies of the page's script messages. Everything here is a pure function of the
// body (and of the time, for reminders): whatever the page posts, a reading either yields a
// well-formed request or none, and never throws.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/date_time.h"
#include "workspace/bridge/native_scan.h"

namespace quorvel::workspace {

struct DeadlineReminder {
  // The id exactly as the page sent it (a UUID in either letter case).
  std::string id;
  core::Timestamp at;

  friend bool operator==(const DeadlineReminder&, const DeadlineReminder&) = default;
};

// At most this many deadline reminders per message.
inline constexpr std::size_t deadlineReminderLimit = 30;
// A reminder lies at most this far ahead (366 days).
inline constexpr std::chrono::seconds deadlineReminderHorizon{31'622'400};

// The action a message names: the body is an object and its "action" is a string.
std::optional<std::string> pageMessageAction(const nlohmann::json& body);

// The body is an object with exactly these keys.
bool hasExactKeys(const nlohmann::json& body, std::initializer_list<std::string_view> keys);

// The page's theme after the user picked one: "theme" is what it shows now, "preference" what
// the user chose ("system" follows the desktop).
struct AppearanceChange {
  bool isDark = false;
  std::string preference;

  friend bool operator==(const AppearanceChange&, const AppearanceChange&) = default;
};

// Keys exactly "action", "theme" and "preference"; the action "appearance"; the theme "light"
// or "dark"; the preference "light", "dark" or "system", and either "system" or the theme.
std::optional<AppearanceChange> appearanceChange(const nlohmann::json& body);

// "requestId" a UUID (kept exactly as sent) and "mode" either "document" or "identity".
std::optional<NativeScanRequest> scanDocumentRequest(const nlohmann::json& body);

// An internet date-time string, with or without fractional seconds.
std::optional<core::Timestamp> pageDate(const nlohmann::json& value);

struct NotificationRequest {
  std::string id;
  std::string kind;
  std::optional<core::Timestamp> at;

  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// "id" a string; the date is "at" when that key is present (whatever it holds), else "fireAt";
// "kind" a string or "notice". A scheduled notice needs a date; one shown now may have one.
std::optional<NotificationRequest> notificationRequest(const nlohmann::json& body, bool scheduled);

// "items" a list of at most 30 objects, each with an "id" that is a UUID and an "at" date
// between now and 366 days ahead, all ids different. One bad item refuses the whole list.
std::optional<std::vector<DeadlineReminder>> deadlineReminders(const nlohmann::json& body,
                                                               core::Timestamp now);

}  // namespace quorvel::workspace
