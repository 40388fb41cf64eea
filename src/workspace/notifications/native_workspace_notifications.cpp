#include "workspace/notifications/native_workspace_notifications.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/uuid.h"
#include "workspace/navigation/native_workspace_link.h"

namespace quorvel::workspace {
namespace {

using platform::NotificationAuthorization;

NativeWorkspaceNotifications::CenterFactory& sharedCenterFactory() {
  static NativeWorkspaceNotifications::CenterFactory factory;
  return factory;
}

std::string_view title(std::string_view kind) {
  if (kind == "deadline") return "Revisa tus próximos plazos";
  if (kind == "matter") return "Hay novedades en tus expedientes";
  if (kind == "news") return "Nueva actualidad jurídica";
  if (kind == "task") return "Hay novedades en tus tareas";
  return "Tienes un nuevo aviso";
}

}  // namespace

NativeWorkspaceNotifications& NativeWorkspaceNotifications::shared() {
  static const std::unique_ptr<NativeWorkspaceNotifications> instance = [] {
    const auto& factory = sharedCenterFactory();
    if (!factory) throw std::logic_error("no notification center factory installed");
    return std::make_unique<NativeWorkspaceNotifications>(factory());
  }();
  return *instance;
}

void NativeWorkspaceNotifications::setSharedCenterFactory(CenterFactory factory) {
  sharedCenterFactory() = std::move(factory);
}

NativeWorkspaceNotifications::NativeWorkspaceNotifications(
    std::shared_ptr<platform::NotificationCenter> center, const core::Clock& clock)
    : center_(std::move(center)), clock_(clock) {
  center_->setResponseHandler([this](const nlohmann::json& userInfo) { didReceive(userInfo); });
}

NativeWorkspaceNotifications::~NativeWorkspaceNotifications() {
  center_->setResponseHandler({});
}

void NativeWorkspaceNotifications::removeAllNotifications() {
  ++generation_;
  center_->removeAllPendingRequests();
  center_->removeAllDeliveredNotifications();
  recent_.clear();
}

core::Task<void> NativeWorkspaceNotifications::syncDeadlines(std::vector<DeadlineItem> items) {
  if (items.size() > deadlineLimit) co_return;
  const auto generation = ++generation_;
  const auto pending = co_await center_->pendingRequests();
  if (generation_ != generation) co_return;
  std::vector<std::string> reminders;
  for (const auto& request : pending) {
    if (request.identifier.starts_with(deadlineIdentifierPrefix)) {
      reminders.push_back(request.identifier);
    }
  }
  if (!reminders.empty()) center_->removePendingRequests(reminders);
  for (auto& item : items) {
    if (generation_ != generation) co_return;
    auto notifying = notify(std::move(item.id), "deadline", item.date);
    co_await std::move(notifying);
  }
}

core::Task<std::string> NativeWorkspaceNotifications::permissionState() {
  // Awaited apart: g++ 12 never resumes a coroutine that awaits inside a switch condition.
  const auto status = co_await center_->authorizationStatus();
  switch (status) {
    case NotificationAuthorization::authorized:
    case NotificationAuthorization::provisional:
    case NotificationAuthorization::ephemeral:
      co_return "granted";
    case NotificationAuthorization::denied:
      co_return "denied";
    case NotificationAuthorization::notDetermined:
      break;
  }
  co_return "default";
}

core::Task<void> NativeWorkspaceNotifications::notify(std::string id, std::string kind,
                                                      std::optional<core::Timestamp> date) {
  if (!core::Uuid::parse(id)) co_return;
  if (!date && recent_.contains(id)) co_return;
  const auto generation = generation_;

  const auto status = co_await center_->authorizationStatus();
  if (generation_ != generation) co_return;
  // Ephemeral authorization reads as granted to the page but shows nothing.
  if (status != NotificationAuthorization::authorized &&
      status != NotificationAuthorization::provisional) {
    co_return;
  }

  platform::NotificationRequest request;
  request.identifier =
      std::string(kind == "deadline" && date ? deadlineIdentifierPrefix : identifierPrefix) + id;
  request.content.title = std::string(title(kind));
  request.content.body = std::string(body);
  request.content.sound = true;
  request.content.userInfo = {{"url", openLinkText(NativeWorkspaceLink::notifications)}};

  if (date) {
    const auto interval =
        *date - std::chrono::time_point_cast<std::chrono::microseconds>(clock_.now());
    if (interval < earliestDate || interval > latestDate) co_return;
    const auto pending = co_await center_->pendingRequests();
    if (generation_ != generation) co_return;
    const bool replaces = std::any_of(pending.begin(), pending.end(), [&](const auto& other) {
      return other.identifier == request.identifier;
    });
    if (pending.size() >= pendingLimit && !replaces) co_return;
    request.timeInterval = interval;
  }

  const std::string identifier = request.identifier;
  const auto add = ++lastAdd_;
  addsUnderWay_[identifier] = add;
  bool added = true;
  try {
    auto adding = center_->add(std::move(request));
    co_await std::move(adding);
  } catch (const std::exception&) {
    added = false;
  }
  const auto underWay = addsUnderWay_.find(identifier);
  const bool latest = underWay != addsUnderWay_.end() && underWay->second == add;
  if (latest) addsUnderWay_.erase(underWay);
  if (!added) co_return;

  if (generation_ != generation) {
    // Outdated: take back this request only. A newer add with the same identifier, made under
    // the new generation, stays.
    if (latest) {
      center_->removePendingRequests({identifier});
      center_->removeDeliveredNotifications({identifier});
    }
    co_return;
  }
  if (!date) recent_.insert(id);
  if (recent_.size() > recentLimit) recent_ = {id};
}

void NativeWorkspaceNotifications::setOpenHandler(OpenHandler handler) {
  open_ = std::move(handler);
  if (open_ && pendingURL_) {
    const auto url = *std::exchange(pendingURL_, std::nullopt);
    auto open = open_;
    open(url);
  }
}

void NativeWorkspaceNotifications::setNoticeLinkResolver(NoticeLinkResolver resolver) {
  noticeLinkResolver_ = std::move(resolver);
}

void NativeWorkspaceNotifications::didReceive(const nlohmann::json& userInfo) {
  std::optional<core::Url> target;
  if (noticeLinkResolver_) target = noticeLinkResolver_(userInfo);
  if (!target && userInfo.is_object()) {
    const auto url = userInfo.find("url");
    if (url != userInfo.end() && url->is_string()) {
      auto parsed = core::Url::parse(url->get<std::string>());
      if (parsed && parseOpenLink(*parsed)) target = std::move(parsed);
    }
  }
  if (!target) return;
  if (open_) {
    auto open = open_;
    open(*target);
  } else {
    pendingURL_ = std::move(target);
  }
}

}  // namespace quorvel::workspace
