#include "platform/notifications/scheduled_notification_center.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/date_time.h"
#include "core/json.h"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

constexpr std::string_view kAuthorizedKey = "authorized";
constexpr std::string_view kPendingKey = "pending";

core::Timestamp toTimestamp(core::Clock::WallTime time) {
  return std::chrono::time_point_cast<microseconds>(time);
}

std::string encodePending(const NotificationRequest& request, core::Clock::WallTime fireAt) {
  const nlohmann::json entry = {
      {"identifier", request.identifier},
      {"title", request.content.title},
      {"body", request.content.body},
      {"sound", request.content.sound},
      {"userInfo", request.content.userInfo},
      {"interval", request.timeInterval.value_or(microseconds{0}).count()},
      {"fireAt", core::formatInternetDateTimeMilliseconds(toTimestamp(fireAt))},
  };
  return entry.dump();
}

struct DecodedPending {
  NotificationRequest request;
  core::Timestamp fireAt;
};

// A damaged entry is skipped rather than taking the others with it.
std::optional<DecodedPending> decodePending(const std::string& text) {
  try {
    const auto entry = core::parseJson(text);
    DecodedPending decoded;
    decoded.request.identifier = core::required<std::string>(entry, "identifier");
    decoded.request.content.title = core::required<std::string>(entry, "title");
    decoded.request.content.body = core::required<std::string>(entry, "body");
    decoded.request.content.sound = core::required<bool>(entry, "sound");
    decoded.request.content.userInfo = core::required<nlohmann::json>(entry, "userInfo");
    decoded.request.timeInterval = microseconds{core::required<std::int64_t>(entry, "interval")};
    const auto fireAt = core::parseInternetDateTime(core::required<std::string>(entry, "fireAt"));
    if (decoded.request.identifier.empty() || !decoded.request.content.userInfo.is_object() ||
        *decoded.request.timeInterval <= microseconds{0} || !fireAt) {
      return std::nullopt;
    }
    decoded.fireAt = *fireAt;
    return decoded;
  } catch (const core::JsonDecodeError&) {
    return std::nullopt;
  }
}

bool contains(const std::vector<std::string>& identifiers, const std::string& identifier) {
  return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
}

}  // namespace

// Waits for one show to reach the desktop (or fail).
class ScheduledNotificationCenter::ShowingAwaiter {
 public:
  explicit ShowingAwaiter(std::shared_ptr<Showing> showing) : showing_(std::move(showing)) {}
  ShowingAwaiter(const ShowingAwaiter&) = delete;
  ShowingAwaiter& operator=(const ShowingAwaiter&) = delete;
  ~ShowingAwaiter() { showing_->waiting = {}; }

  bool await_ready() const noexcept { return showing_->done; }
  void await_suspend(std::coroutine_handle<> waiting) noexcept { showing_->waiting = waiting; }
  void await_resume() const {
    if (showing_->error) std::rethrow_exception(showing_->error);
  }

 private:
  std::shared_ptr<Showing> showing_;
};

fs::path ScheduledNotificationCenter::defaultStatePath() {
  fs::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME");
      state && *state && fs::path(state).is_absolute()) {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : g_get_home_dir()) / ".local" / "state";
  }
  return base / "quorvel" / "notifications.json";
}

std::shared_ptr<ScheduledNotificationCenter> ScheduledNotificationCenter::create(
    std::shared_ptr<NotificationPresenter> presenter, fs::path stateFile,
    NotificationPermissionPrompt prompt, const core::Clock& clock) {
  auto center = std::make_shared<ScheduledNotificationCenter>(
      Private{}, std::move(presenter), std::move(stateFile), std::move(prompt), clock);
  center->start();
  return center;
}

ScheduledNotificationCenter::ScheduledNotificationCenter(
    Private, std::shared_ptr<NotificationPresenter> presenter, fs::path stateFile,
    NotificationPermissionPrompt prompt, const core::Clock& clock)
    : presenter_(std::move(presenter)),
      state_(std::move(stateFile), clock),
      prompt_(std::move(prompt)),
      clock_(clock) {}

ScheduledNotificationCenter::~ScheduledNotificationCenter() {
  timer_.cancel();
  presenter_->setHandlers({}, {});
  for (const auto& showing : queue_) finish(showing);
}

void ScheduledNotificationCenter::start() {
  std::weak_ptr<ScheduledNotificationCenter> weak = weak_from_this();
  presenter_->setHandlers(
      [weak](NotificationPresenter::Id id) {
        if (auto self = weak.lock()) self->clicked(id);
      },
      [weak](NotificationPresenter::Id id) {
        if (auto self = weak.lock()) self->closed(id);
      });
  load();
  // Reminders already due are shown on the next turn.
  arm();
}

void ScheduledNotificationCenter::load() {
  decision_ = state_.boolean(kAuthorizedKey);
  const auto entries = state_.stringList(kPendingKey).value_or(std::vector<std::string>{});
  for (const auto& text : entries) {
    auto decoded = decodePending(text);
    if (!decoded) continue;
    std::erase_if(pending_, [&](const Pending& item) {
      return item.request.identifier == decoded->request.identifier;
    });
    pending_.push_back(Pending{std::move(decoded->request), decoded->fireAt});
  }
}

void ScheduledNotificationCenter::savePending() {
  std::vector<std::string> entries;
  entries.reserve(pending_.size());
  for (const auto& item : pending_) entries.push_back(encodePending(item.request, item.fireAt));
  // When the file cannot be written the schedule still holds for this run.
  state_.setStringList(kPendingKey, entries);
}

void ScheduledNotificationCenter::arm() {
  timer_.cancel();
  if (pending_.empty()) return;
  const auto earliest =
      std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
        return a.fireAt < b.fireAt;
      })->fireAt;
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest - clock_.now());
  wait = std::clamp<std::chrono::nanoseconds>(wait, std::chrono::nanoseconds{0}, longestWait);
  timer_ = core::mainExecutor()->postAfter(wait, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->fireDue();
  });
}

void ScheduledNotificationCenter::fireDue() {
  const auto now = clock_.now();
  std::vector<Pending> due;
  std::erase_if(pending_, [&](Pending& item) {
    if (item.fireAt > now) return false;
    due.push_back(std::move(item));
    return true;
  });
  if (!due.empty()) {
    savePending();
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.fireAt < b.fireAt; });
    for (auto& item : due) {
      auto showing = std::make_shared<Showing>();
      showing->identifier = std::move(item.request.identifier);
      showing->content = std::move(item.request.content);
      enqueue(std::move(showing));
    }
  }
  arm();
}

core::Task<NotificationAuthorization> ScheduledNotificationCenter::authorizationStatus() {
  if (!decision_) co_return NotificationAuthorization::notDetermined;
  co_return *decision_ ? NotificationAuthorization::authorized : NotificationAuthorization::denied;
}

core::Task<bool> ScheduledNotificationCenter::requestAuthorization() {
  if (decision_) co_return *decision_;
  // One question at a time; a second request meanwhile finds the person undecided.
  if (!prompt_ || asking_) co_return false;
  auto self = shared_from_this();
  asking_ = true;
  std::optional<bool> answer;
  try {
    auto asking = prompt_();
    answer = co_await std::move(asking);
  } catch (...) {
    asking_ = false;
    throw NotificationError("the permission question could not be shown");
  }
  asking_ = false;
  if (!answer) co_return false;
  decision_ = *answer;
  state_.setBool(kAuthorizedKey, *answer);
  co_return *answer;
}

core::Task<void> ScheduledNotificationCenter::add(NotificationRequest request) {
  if (request.identifier.empty()) throw NotificationError("a notification needs an identifier");
  if (request.timeInterval &&
      (*request.timeInterval <= microseconds{0} || *request.timeInterval > longestInterval)) {
    throw NotificationError("a time interval must be positive and at most ten years");
  }
  const bool wasPending = std::erase_if(pending_, [&](const Pending& item) {
                            return item.request.identifier == request.identifier;
                          }) > 0;
  if (request.timeInterval) {
    const auto fireAt = clock_.now() + *request.timeInterval;
    pending_.push_back(Pending{std::move(request), fireAt});
    savePending();
    arm();
    co_return;
  }
  if (wasPending) {
    savePending();
    arm();
  }
  auto self = shared_from_this();
  auto showing = std::make_shared<Showing>();
  showing->identifier = std::move(request.identifier);
  showing->content = std::move(request.content);
  enqueue(showing);
  ShowingAwaiter shown(std::move(showing));
  co_await shown;
}

core::Task<std::vector<NotificationRequest>> ScheduledNotificationCenter::pendingRequests() {
  std::vector<NotificationRequest> requests;
  requests.reserve(pending_.size());
  for (const auto& item : pending_) requests.push_back(item.request);
  co_return requests;
}

core::Task<std::vector<DeliveredNotification>>
ScheduledNotificationCenter::deliveredNotifications() {
  std::vector<DeliveredNotification> shown;
  shown.reserve(delivered_.size());
  for (const auto& item : delivered_) {
    shown.push_back(DeliveredNotification{item.identifier, item.content});
  }
  co_return shown;
}

void ScheduledNotificationCenter::removePendingRequests(
    const std::vector<std::string>& identifiers) {
  if (std::erase_if(pending_, [&](const Pending& item) {
        return contains(identifiers, item.request.identifier);
      }) > 0) {
    savePending();
    arm();
  }
}

void ScheduledNotificationCenter::removeAllPendingRequests() {
  if (pending_.empty()) return;
  pending_.clear();
  savePending();
  arm();
}

void ScheduledNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  withdraw([&](const std::string& identifier) { return contains(identifiers, identifier); });
}

void ScheduledNotificationCenter::removeAllDeliveredNotifications() {
  withdraw([](const std::string&) { return true; });
}

void ScheduledNotificationCenter::setResponseHandler(ResponseHandler handler) {
  handler_ = std::move(handler);
}

void ScheduledNotificationCenter::withdraw(const std::function<bool(const std::string&)>& matches) {
  // Shows still on their way are closed as soon as the desktop has them.
  for (const auto& showing : queue_) {
    if (matches(showing->identifier)) showing->withdrawn = true;
  }
  if (current_ && matches(current_->identifier)) current_->withdrawn = true;
  std::erase_if(delivered_, [&](const Shown& shown) {
    if (!matches(shown.identifier)) return false;
    presenter_->close(shown.id);
    return true;
  });
}

void ScheduledNotificationCenter::clicked(NotificationPresenter::Id id) {
  const auto shown = std::find_if(delivered_.begin(), delivered_.end(),
                                  [&](const Shown& item) { return item.id == id; });
  if (shown == delivered_.end() || !handler_) return;
  // The handler may change the lists.
  const nlohmann::json userInfo = shown->content.userInfo;
  auto handler = handler_;
  handler(userInfo);
}

void ScheduledNotificationCenter::closed(NotificationPresenter::Id id) {
  std::erase_if(delivered_, [&](const Shown& item) { return item.id == id; });
}

void ScheduledNotificationCenter::enqueue(std::shared_ptr<Showing> showing) {
  queue_.push_back(std::move(showing));
  if (draining_) return;
  draining_ = true;
  core::detach(drain(weak_from_this()));
}

core::Task<void> ScheduledNotificationCenter::drain(
    std::weak_ptr<ScheduledNotificationCenter> weak) {
  for (;;) {
    auto self = weak.lock();
    if (!self) co_return;
    if (self->queue_.empty()) {
      self->draining_ = false;
      co_return;
    }
    auto showing = std::move(self->queue_.front());
    self->queue_.pop_front();
    if (showing->withdrawn) {
      finish(showing);
      continue;
    }
    std::optional<NotificationPresenter::Id> replaces;
    for (const auto& shown : self->delivered_) {
      if (shown.identifier == showing->identifier) replaces = shown.id;
    }
    self->current_ = showing;
    auto presenter = self->presenter_;
    self.reset();

    std::optional<NotificationPresenter::Id> id;
    try {
      auto showingNow = presenter->show(showing->content, replaces);
      id = co_await std::move(showingNow);
    } catch (...) {
      showing->error = std::current_exception();
    }

    self = weak.lock();
    if (self) self->current_.reset();
    if (id && showing->withdrawn) {
      presenter->close(*id);
    } else if (id && self) {
      std::erase_if(self->delivered_, [&](const Shown& item) {
        if (item.identifier != showing->identifier) return false;
        // The desktop showed a new notification instead of replacing the old one.
        if (item.id != *id) presenter->close(item.id);
        return true;
      });
      std::erase_if(self->delivered_, [&](const Shown& item) { return item.id == *id; });
      self->delivered_.push_back(Shown{showing->identifier, showing->content, *id});
    }
    finish(showing);
    if (!self) co_return;
  }
}

void ScheduledNotificationCenter::finish(const std::shared_ptr<Showing>& showing) {
  showing->done = true;
  if (!showing->waiting) return;
  core::mainExecutor()->post([showing] {
    if (auto waiting = std::exchange(showing->waiting, {})) core::detail::resumeNow(waiting);
  });
}

}  // namespace quorvel::platform
