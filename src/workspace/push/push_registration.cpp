// Registering this installation for the firm's pushed notices, with the page's own sign-in
// cookies, and withdrawing it for one firm or for all.

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/async/callback_awaiter.h"
#include "workspace/full_workspace_model.h"
#include "workspace/push/native_remote_notifications.h"

namespace quorvel::workspace {

namespace {

constexpr std::string_view pushDisabledPrefix = "Quorvel.pushDisabled.";
constexpr std::chrono::seconds registrationMemo{900};
constexpr std::chrono::seconds registrationTimeout{15};

// The model's own push, as the page's bridge reaches it.
class ModelRemoteNotices final : public RemoteNotices {
 public:
  ModelRemoteNotices(FullWorkspaceModel& model, std::shared_ptr<NativeRemoteNotifications> native)
      : model_(model), native_(std::move(native)) {}

  bool available() const override { return native_->available(); }
  void clearAttempted() override { native_->attempted = false; }
  core::Task<bool> unregisterFirm(core::Uuid) override {
    // Without a push service nothing was ever registered: there is nothing to withdraw, and
    // the page must not be told of a connection problem.
    if (!native_->available()) co_return true;
    auto sending = model_.sendPushRegistration(true, false);
    co_return co_await std::move(sending);
  }

 private:
  FullWorkspaceModel& model_;
  std::shared_ptr<NativeRemoteNotifications> native_;
};

}  // namespace

std::shared_ptr<RemoteNotices> FullWorkspaceModel::ownRemoteNotices() {
  return std::make_shared<ModelRemoteNotices>(*this, remoteNotifications_);
}

void FullWorkspaceModel::attachNotificationHandlers() {
  std::weak_ptr<int> alive = alive_;
  remoteNotifications_->changed = [this, alive] {
    if (!alive.expired()) tasks_.spawn(syncRemoteNotifications());
  };
  tasks_.spawn(syncRemoteNotifications());
}

core::Task<void> FullWorkspaceModel::syncRemoteNotifications() {
  auto observed = hooks_->syncRemoteNotifications();
  co_await std::move(observed);

  if (remoteBusy) co_return;
  if (locked.get() || shielded.get() || opening.get() || !hadWebSession) co_return;
  const auto current = currentURL();
  if (!current || !isWorkspaceURL(*current)) co_return;
  const auto firm = workspaceFirmId(current);
  if (!firm) co_return;

  auto reading = notifications_->permissionState();
  const std::string permission = co_await std::move(reading);
  if (permission != "granted") co_return;

  if (userDefaults_->boolean(std::string(pushDisabledPrefix) + firm->upper()).value_or(false)) {
    nlohmann::json payload = {{"connected", false}, {"message", push_text::switchedOff}};
    auto sending = dispatchPageEvent("quorvel:remote-notifications", std::move(payload));
    co_await std::move(sending);
    co_return;
  }

  if (!remoteNotifications_->token) {
    if (pushEnvironment(*buildSettings_) && !remoteNotifications_->attempted) {
      remoteNotifications_->attempted = true;
      // The token's arrival, or the failure, runs this sync again through `changed`.
      remoteNotifications_->registerForRemoteNotifications();
    }
    co_return;
  }

  if (remoteConnectedFirm == firm && clock_->now() - remoteConnectedAt < registrationMemo) {
    if (workspaceFirmId(currentURL()) != firm) co_return;
    nlohmann::json payload = {{"connected", true}, {"message", push_text::connected}};
    auto sending = dispatchPageEvent("quorvel:remote-notifications", std::move(payload));
    co_await std::move(sending);
    co_return;
  }

  auto registering = sendPushRegistration(false, false);
  const bool ok = co_await std::move(registering);
  if (workspaceFirmId(currentURL()) != firm) co_return;
  nlohmann::json payload = {{"connected", ok},
                            {"message", ok ? push_text::connected : push_text::failed}};
  auto sending = dispatchPageEvent("quorvel:remote-notifications", std::move(payload));
  co_await std::move(sending);
}

core::Task<bool> FullWorkspaceModel::sendPushRegistration(bool unregister, bool all) {
  if (remoteBusy || !hadWebSession) co_return false;
  remoteBusy = true;
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{remoteBusy};
  const int epoch = cookieEpoch;

  auto firm = workspaceFirmId(currentURL());
  if (!firm) firm = nativeFirmID;

  auto installation =
      core::Uuid::parse(userDefaults_->string(pushInstallationDefaultsKey).value_or(""));
  if (!installation) installation = core::Uuid::random();
  userDefaults_->setString(pushInstallationDefaultsKey, installation->upper());

  auto building = makePushRegistrationRequest(unregister, all, *installation);
  auto request = co_await std::move(building);
  if (!request || cookieEpoch != epoch) co_return false;

  core::HttpResponse response;
  try {
    auto sending = pushTransport_(std::move(*request));
    response = co_await std::move(sending);
  } catch (const std::exception&) {
    co_return false;
  }
  // A redirect is refused: its own answer is the result, and never a success.
  const bool ok = cookieEpoch == epoch && response.status == 200;
  if (!ok) co_return false;
  remoteConnectedFirm = unregister ? std::nullopt : firm;
  remoteConnectedAt = clock_->now();
  if (!unregister || all) userDefaults_->setBool(pushConnectedDefaultsKey, !unregister);
  if (unregister && !all && firm) {
    userDefaults_->setBool(std::string(pushDisabledPrefix) + firm->upper(), true);
  }
  co_return true;
}

core::Task<std::optional<core::HttpRequest>> FullWorkspaceModel::makePushRegistrationRequest(
    bool unregister, bool all, core::Uuid installationId) {
  if (!hadWebSession) co_return std::nullopt;
  auto firm = workspaceFirmId(currentURL());
  if (!firm) firm = nativeFirmID;
  if (!firm && !(unregister && all)) co_return std::nullopt;
  const auto environment = pushEnvironment(*buildSettings_);
  if (firm && !unregister && (!remoteNotifications_->token || !environment)) {
    co_return std::nullopt;
  }

  const int epoch = cookieEpoch;
  const auto store = web.get()->cookieStore();
  auto listing = core::completionOf<std::optional<std::vector<WebCookie>>>(
      std::nullopt, [store](core::OnceCallback<std::optional<std::vector<WebCookie>>> done) {
        store->allCookies(std::move(done));
      });
  const auto cookies = co_await listing;
  std::string cookieHeader;
  if (cookies) {
    for (const auto& cookie : *cookies) {
      if (!shouldPersistCookie(cookie)) continue;
      if (!cookieHeader.empty()) cookieHeader += "; ";
      cookieHeader += cookie.name + "=" + cookie.value;
    }
  }
  if (cookieHeader.empty() || cookieEpoch != epoch) co_return std::nullopt;

  nlohmann::json body = {{"installationId", installationId.lower()}};
  if (firm) body["firmId"] = firm->lower();
  if (unregister) {
    body["all"] = all;
  } else {
    body["token"] = remoteNotifications_->token.value_or("");
    body["environment"] = environment.value_or("");
    body["platform"] = "macos";
  }

  const auto url = workspaceURL.resolve(pushRegistrationPath);
  if (!url) co_return std::nullopt;
  std::string origin = workspaceURL.scheme() + "://" + workspaceURL.host().value_or("");
  if (workspaceURL.port()) origin += ":" + std::to_string(*workspaceURL.port());

  core::HttpRequest request;
  request.method = unregister ? core::HttpMethod::delete_ : core::HttpMethod::post;
  request.url = url->toString();
  request.timeout = registrationTimeout;
  request.allowRedirects = false;
  request.body = body.dump();
  request.headers = {
      {"Content-Type", "application/json"}, {"Origin", origin}, {"Cookie", cookieHeader}};
  co_return request;
}

}  // namespace quorvel::workspace
