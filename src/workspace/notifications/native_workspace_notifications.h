#pragma once

// The application's one owner of the notification center: shows and schedules the local
// notifications the workspace page asks for, keeps the deadline reminders in step with the
// page's list, reports the person's decision in the page's words, removes everything when the
// web session or the firm changes, and routes a click on a notification into the workspace.
// Main thread only; the object outlives the operations it starts (the process-wide one lives
// as long as the process).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"
#include "core/date_time.h"
#include "core/task.h"
#include "core/url.h"
#include "platform/notifications/notification_center.h"

namespace quorvel::workspace {

class NativeWorkspaceNotifications {
 public:
  using OpenHandler = std::function<void(const core::Url&)>;
  // The link a clicked remote notification carries in its user info, if any.
  using NoticeLinkResolver = std::function<std::optional<core::Url>(const nlohmann::json&)>;
  using CenterFactory = std::function<std::shared_ptr<platform::NotificationCenter>()>;

  struct DeadlineItem {
    std::string id;
    core::Timestamp date;
  };

  static constexpr std::string_view body =
      "Abre Quorvel para consultar los detalles en tu despacho.";
  static constexpr std::string_view identifierPrefix = "quorvel.";
  static constexpr std::string_view deadlineIdentifierPrefix = "quorvel.deadline.";
  // A dated notification falls within these bounds from now, both included.
  static constexpr std::chrono::seconds earliestDate{60};
  static constexpr std::chrono::seconds latestDate{31'622'400};
  // A new identifier is scheduled only while fewer requests are pending.
  static constexpr std::size_t pendingLimit = 32;
  static constexpr std::size_t deadlineLimit = 30;
  // Ids of immediate notifications remembered before the set starts again.
  static constexpr std::size_t recentLimit = 1000;

  // The process-wide instance, created on first use with the center the installed factory
  // makes. The application installs its factory before the first use; without one the first
  // use throws std::logic_error.
  static NativeWorkspaceNotifications& shared();
  static void setSharedCenterFactory(CenterFactory factory);

  explicit NativeWorkspaceNotifications(std::shared_ptr<platform::NotificationCenter> center,
                                        const core::Clock& clock = core::systemClock());
  ~NativeWorkspaceNotifications();
  NativeWorkspaceNotifications(const NativeWorkspaceNotifications&) = delete;
  NativeWorkspaceNotifications& operator=(const NativeWorkspaceNotifications&) = delete;

  // Also asked for authorization directly by the window's notification menu item and the page.
  const std::shared_ptr<platform::NotificationCenter>& center() const { return center_; }

  // Removes every pending and delivered notification; work still under way is dropped.
  void removeAllNotifications();
  // Replaces the pending deadline reminders with `items` (at most 30; more change nothing).
  core::Task<void> syncDeadlines(std::vector<DeadlineItem> items);
  // "granted", "denied" or "default".
  core::Task<std::string> permissionState();
  // Shows a notification now, or schedules it for `date`. Requests that cannot be honoured are
  // dropped silently.
  core::Task<void> notify(std::string id, std::string kind, std::optional<core::Timestamp> date);
  // A clicked notification's link waits here while no handler is installed.
  void setOpenHandler(OpenHandler handler);
  void setNoticeLinkResolver(NoticeLinkResolver resolver);

  // What a click is routed to: the notice link the resolver finds, otherwise a "url" entry that
  // is one of the application's open links; none otherwise.
  void didReceive(const nlohmann::json& userInfo);

  std::uint64_t generation() const { return generation_; }
  const std::optional<core::Url>& pendingURL() const { return pendingURL_; }

 private:
  std::shared_ptr<platform::NotificationCenter> center_;
  const core::Clock& clock_;
  std::set<std::string> recent_;
  std::uint64_t generation_ = 0;
  std::optional<core::Url> pendingURL_;
  OpenHandler open_;
  NoticeLinkResolver noticeLinkResolver_;
  // The latest add still under way for each identifier, so that an add that finds itself
  // outdated takes back only its own request, never a newer one with the same identifier.
  std::map<std::string, std::uint64_t> addsUnderWay_;
  std::uint64_t lastAdd_ = 0;
};

}  // namespace quorvel::workspace
