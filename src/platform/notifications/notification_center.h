#pragma once

// Local notifications as the application uses them: whether the person allows them, requests
// shown at once or after a time interval, the lists of pending and delivered ones, their removal
// by identifier, and the clicks on them. Main thread only.
//
// Requests are values built field by field: build one in a statement of its own before handing
// it to `add` (see core/worker.h on aggregates inside co_await).

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/task.h"

namespace quorvel::platform {

enum class NotificationAuthorization { notDetermined, denied, authorized, provisional, ephemeral };

struct NotificationContent {
  std::string title;
  std::string body;
  // Play the desktop's default notification sound.
  bool sound = false;
  // Handed back when the notification is clicked; a JSON object.
  nlohmann::json userInfo = nlohmann::json::object();

  friend bool operator==(const NotificationContent&, const NotificationContent&) = default;
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  // Shown once, this long after it was added; none shows it at once.
  std::optional<std::chrono::microseconds> timeInterval;

  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

struct DeliveredNotification {
  std::string identifier;
  NotificationContent content;

  friend bool operator==(const DeliveredNotification&, const DeliveredNotification&) = default;
};

// A request the center could not take or show.
class NotificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NotificationCenter {
 public:
  using ResponseHandler = std::function<void(const nlohmann::json& userInfo)>;

  virtual ~NotificationCenter() = default;

  virtual core::Task<NotificationAuthorization> authorizationStatus() = 0;
  // Asks the person when they have not decided yet; answers whether notifications are allowed.
  // Throws NotificationError when the question cannot be asked.
  virtual core::Task<bool> requestAuthorization() = 0;

  // Schedules the request, or shows it when it has no time interval. It replaces a pending
  // request with the same identifier, and a shown one replaces a delivered one. Throws
  // NotificationError when the request is malformed or cannot be shown.
  virtual core::Task<void> add(NotificationRequest request) = 0;
  virtual core::Task<std::vector<NotificationRequest>> pendingRequests() = 0;
  virtual core::Task<std::vector<DeliveredNotification>> deliveredNotifications() = 0;

  virtual void removePendingRequests(const std::vector<std::string>& identifiers) = 0;
  virtual void removeAllPendingRequests() = 0;
  virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
  virtual void removeAllDeliveredNotifications() = 0;

  // Called with the user info of a notification the person clicked; an empty handler stops it.
  virtual void setResponseHandler(ResponseHandler handler) = 0;
};

}  // namespace quorvel::platform
