/*
 * Turns the page's JSON message bodies into typed requests. Small helpers look up string fields
 * and fixed choices, and each reader checks shape, types and values in turn, giving nothing at the
 * first failure. Only the reminder reader depends on the caller's current time, and ids are kept
 * exactly as sent.
 */
#include "workspace/bridge/page_messages.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/uuid.h"

namespace quorvel::workspace {

namespace {

// Points into the body's own string, so the result is only valid while `object` lives. A missing
// key and a non-string value both give null.
const std::string* stringAt(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool isOneOf(const std::string& value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

}  // namespace

bool isValidScanRequestID(std::string_view id) {
  return core::Uuid::parse(id).has_value();
}

std::optional<std::string> pageMessageAction(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto* action = stringAt(body, "action");
  if (!action) return std::nullopt;
  return *action;
}

// JSON object keys are unique, so equal sizes plus every listed key being present means exactly
// these keys. For example, {"action":"x","extra":1} checked against {"action"} fails on size.
bool hasExactKeys(const nlohmann::json& body, std::initializer_list<std::string_view> keys) {
  if (!body.is_object() || body.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(),
                     [&body](std::string_view key) { return body.contains(key); });
}

std::optional<AppearanceChange> appearanceChange(const nlohmann::json& body) {
  if (!hasExactKeys(body, {"action", "theme", "preference"})) return std::nullopt;
  const auto* action = stringAt(body, "action");
  const auto* theme = stringAt(body, "theme");
  const auto* preference = stringAt(body, "preference");
  if (!action || *action != "appearance") return std::nullopt;
  if (!theme || !isOneOf(*theme, {"light", "dark"})) return std::nullopt;
  if (!preference || !isOneOf(*preference, {"light", "dark", "system"})) return std::nullopt;
  // A fixed preference must match what is shown. Theme "dark" with preference "light" is refused,
  // while "dark" with "system" gives isDark true and preference "system".
  if (*preference != "system" && *preference != *theme) return std::nullopt;
  return AppearanceChange{*theme == "dark", *preference};
}

std::optional<NativeScanRequest> scanDocumentRequest(const nlohmann::json& body) {
  // Unlike the appearance change, extra keys in the body are accepted here.
  if (!body.is_object()) return std::nullopt;
  const auto* requestId = stringAt(body, "requestId");
  if (!requestId || !isValidScanRequestID(*requestId)) return std::nullopt;
  const auto* mode = stringAt(body, "mode");
  if (!mode || !isOneOf(*mode, {"document", "identity"})) return std::nullopt;
  return NativeScanRequest{*requestId, *mode == "identity"};
}

std::optional<core::Timestamp> pageDate(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return core::parseInternetDateTime(value.get_ref<const std::string&>());
}

std::optional<NotificationRequest> notificationRequest(const nlohmann::json& body, bool scheduled) {
  if (!body.is_object()) return std::nullopt;
  const auto* id = stringAt(body, "id");
  if (!id) return std::nullopt;
  std::optional<core::Timestamp> at;
  // A present "at" wins even when it holds no date.
  if (const auto it = body.find("at"); it != body.end()) {
    at = pageDate(*it);
  } else if (const auto fireAt = body.find("fireAt"); fireAt != body.end()) {
    at = pageDate(*fireAt);
  }
  // With "at": null the date is empty and "fireAt" is never consulted, so a scheduled notice is
  // refused while one shown now goes ahead without a date.
  if (scheduled && !at) return std::nullopt;
  const auto* kind = stringAt(body, "kind");
  // The id may be any string and is not checked as a UUID. A missing or non-string kind becomes
  // "notice".
  return NotificationRequest{*id, kind ? *kind : std::string("notice"), at};
}

std::optional<std::vector<DeadlineReminder>> deadlineReminders(const nlohmann::json& body,
                                                               core::Timestamp now) {
  if (!body.is_object()) return std::nullopt;
  const auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return std::nullopt;
  // The size limit is checked before any item is read, so a list of 31 items is refused outright.
  if (items->size() > deadlineReminderLimit) return std::nullopt;

  std::vector<DeadlineReminder> reminders;
  // Ids are compared as the exact text sent, so the set counts distinct strings.
  std::set<std::string> ids;
  for (const auto& item : *items) {
    if (!item.is_object()) return std::nullopt;
    const auto* id = stringAt(item, "id");
    if (!id || !core::Uuid::parse(*id)) return std::nullopt;
    const auto at = item.find("at");
    if (at == item.end()) return std::nullopt;
    const auto date = pageDate(*at);
    if (!date) return std::nullopt;
    const auto ahead = *date - now;
    // A date exactly now or exactly 366 days ahead passes. One second in the past, or one past the
    // horizon, refuses the whole list.
    if (ahead < core::Timestamp::duration::zero() || ahead > deadlineReminderHorizon) {
      return std::nullopt;
    }
    ids.insert(*id);
    reminders.push_back(DeadlineReminder{*id, *date});
  }
  // The same id twice would leave one reminder where the page expects two.
  if (ids.size() < reminders.size()) return std::nullopt;
  return reminders;
}

}  // namespace quorvel::workspace
