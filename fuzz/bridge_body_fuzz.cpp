// Any text, read as the page's JSON message body, through every reading of the bridge.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/date_time.h"
#include "core/uuid.h"
#include "workspace/bridge/page_messages.h"

using namespace quorvel;

namespace {

// A broken invariant aborts, so the fuzzer records the crash together with the input that caused
// it.
void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // With exceptions turned off, text that is not JSON comes back as a discarded value instead of
  // throwing, and such input ends the run here.
  const auto body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded()) return 0;

  const auto action = workspace::pageMessageAction(body);
  // An action can only be read from an object body, so a found action on an array or scalar is a
  // fault.
  check(!action || body.is_object());
  // The result is unused; the call runs only to exercise the key check on arbitrary bodies.
  workspace::hasExactKeys(body, {"action"});

  if (const auto change = workspace::appearanceChange(body)) {
    check(change->preference == "light" || change->preference == "dark" ||
          change->preference == "system");
    check(change->isDark == (body["theme"] == "dark"));
  }

  if (const auto scan = workspace::scanDocumentRequest(body)) {
    check(workspace::isValidScanRequestID(scan->id));
    check(scan->id == body["requestId"].get<std::string>());
  }

  // Both readings are tried on each body; only the scheduled one must carry a time.
  for (const bool scheduled : {false, true}) {
    if (const auto request = workspace::notificationRequest(body, scheduled)) {
      check(!scheduled || request->at.has_value());
      check(request->id == body["id"].get<std::string>());
    }
  }

  // A fixed instant keeps the reminder window the same from run to run.
  const auto now = *core::parseInternetDateTime("2025-01-06T09:00:00Z");
  if (const auto reminders = workspace::deadlineReminders(body, now)) {
    check(reminders->size() <= workspace::deadlineReminderLimit);
    std::set<std::string> ids;
    for (const auto& reminder : *reminders) {
      check(core::Uuid::parse(reminder.id).has_value());
      // Every reminder falls between now and now plus the horizon, both ends included.
      check(reminder.at >= now && reminder.at - now <= workspace::deadlineReminderHorizon);
      ids.insert(reminder.id);
    }
    // The set drops repeated ids, so equal sizes prove every reminder id is distinct.
    check(ids.size() == reminders->size());
  }
  return 0;
}
