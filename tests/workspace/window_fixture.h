#pragma once

// A model brought to an open, signed-in firm page, with scripted device-owner authentication,
// notifications and pushed notices whose answers the test gives when it chooses.

#include <stdexcept>

#include "core/async/callback_awaiter.h"
#include "core/async/task_scope.h"
#include "workspace_harness.h"

namespace quorvel::workspace::testing {

// Answers the test gives to an operation the model waits for; dropped ones count as failures.
enum class Answer { no, yes, fails };

class AnswerQueue {
 public:
  // Each call waits for the next answer the test gives.
  core::Task<Answer> next() {
    auto waiting = core::completionOf<Answer>(
        Answer::fails,
        [this](core::OnceCallback<Answer> done) { pending_.push_back(std::move(done)); });
    co_return co_await waiting;
  }
  std::size_t waiting() const { return pending_.size(); }
  // Answers the oldest waiting call.
  void answer(Answer value) {
    ASSERT_FALSE(pending_.empty()) << "nothing waits for an answer";
    auto done = std::move(pending_.front());
    pending_.erase(pending_.begin());
    done(value);
  }

 private:
  std::vector<core::OnceCallback<Answer>> pending_;
};

class ScriptedOwner {
 public:
  std::function<core::Task<bool>()> function() {
    return [this]() -> core::Task<bool> {
      ++asked;
      const Answer answer = co_await answers.next();
      if (answer == Answer::fails) throw std::runtime_error("cancelled");
      co_return answer == Answer::yes;
    };
  }
  AnswerQueue answers;
  int asked = 0;
};

class ScriptedNotifications final : public PageNotifications {
 public:
  core::Task<void> requestAuthorization() override {
    calls.push_back("requestAuthorization");
    if (holdAuthorization) {
      const Answer answer = co_await authorization.next();
      if (answer == Answer::fails) throw std::runtime_error("refused");
    } else if (authorizationFails) {
      throw std::runtime_error("refused");
    }
  }
  core::Task<std::string> permissionState() override {
    calls.push_back("permissionState");
    co_return state;
  }
  core::Task<void> notify(std::string id, std::string kind,
                          std::optional<core::Timestamp> at) override {
    notified.push_back(NotificationRequest{std::move(id), std::move(kind), at});
    co_return;
  }
  core::Task<void> syncDeadlines(std::vector<DeadlineReminder> reminders) override {
    deadlines.push_back(std::move(reminders));
    co_return;
  }

  std::string state = "granted";
  bool authorizationFails = false;
  bool holdAuthorization = false;
  AnswerQueue authorization;
  std::vector<std::string> calls;
  std::vector<NotificationRequest> notified;
  std::vector<std::vector<DeadlineReminder>> deadlines;
};

class ScriptedRemoteNotices final : public RemoteNotices {
 public:
  bool available() const override { return offered; }
  void clearAttempted() override { ++attemptsCleared; }
  core::Task<bool> unregisterFirm(core::Uuid firm) override {
    unregistered.push_back(firm);
    co_return unregisterSucceeds;
  }

  bool offered = true;
  bool unregisterSucceeds = true;
  int attemptsCleared = 0;
  std::vector<core::Uuid> unregistered;
};

inline core::Uuid uuid(std::string_view text) {
  return *core::Uuid::parse(text);
}

// The harness with scripted collaborators and helpers to reach the usual states.
struct WindowFixture {
  WorkspaceHarness h;
  ScriptedOwner owner;
  std::shared_ptr<ScriptedNotifications> notifications = std::make_shared<ScriptedNotifications>();
  std::shared_ptr<ScriptedRemoteNotices> remote = std::make_shared<ScriptedRemoteNotices>();
  // The model's own push behind the page's disconnect, instead of `remote`.
  bool ownPush = false;

  // Built and through its launch restore; with `saved` cookies it starts locked.
  FullWorkspaceModel& make(const std::vector<std::string>& savedCookies = {}) {
    h.authenticate = owner.function();
    h.notifications = notifications;
    if (!ownPush) h.remoteNotices = remote;
    auto& model = h.make();
    if (!savedCookies.empty()) {
      nlohmann::json snapshot = nlohmann::json::array();
      for (const auto& name : savedCookies) snapshot.push_back({{"name", name}, {"value", "v"}});
      h.saveSnapshot(snapshot.dump());
    }
    h.run(model.restoreSavedSignIn());
    h.settle();
    return model;
  }

  // A window whose saved sign-in came back at launch: locked, nothing loaded yet.
  FullWorkspaceModel& restoredLocked() { return make({"sb-proj-auth-token"}); }

  FullWorkspaceModel& model() { return *h.model; }
  FakeWebView& web() { return h.web(); }

  // Signed in, on `page`, loaded: the window is open and usable.
  FullWorkspaceModel& open(const std::string& page = workspacePage(firmA)) {
    auto& model = make();
    h.cookies().pageSetCookie(signInCookie());
    arrive(page);
    return model;
  }

  // The page moved to `page` and finished loading.
  void arrive(const std::string& page) {
    web().setUri(page);
    web().startLoad();
    web().finishLoad();
    settle();
  }

  // Runs the model's work to its end, the page answering every script call at once.
  void settle() {
    ASSERT_TRUE(h.executor->runUntil([this] {
      answerScripts();
      return h.executor->readyCount() == 0 && h.model->pendingTasks() == 0;
    })) << "the model's work did not settle";
  }

  void answerScripts() {
    for (auto& call : web().javaScriptCalls()) {
      if (!call.done.done()) call.done(JavaScriptResult{true, nullptr});
    }
  }

  // A message from the workspace view's main frame on its current page.
  bool post(nlohmann::json body) {
    const auto page = web().uri();
    return web().postMessage("quorvel", std::move(body), true, page);
  }

  // Page events sent so far, as (name, detail).
  std::vector<std::pair<std::string, nlohmann::json>> pageEvents() {
    std::vector<std::pair<std::string, nlohmann::json>> events;
    for (auto& call : web().javaScriptCalls()) {
      if (!call.arguments) continue;
      events.emplace_back((*call.arguments)["eventName"].get<std::string>(),
                          (*call.arguments)["payload"]);
    }
    return events;
  }

  void advance(std::chrono::nanoseconds by) { h.executor->advance(by); }

  // The protection panel's unlock button: a task the window starts and does not wait for.
  void pressUnlock() {
    shell.spawn(model().unlockWorkspace());
    h.executor->runUntilIdle();
  }
  // The window's lock command.
  void lockCommand() {
    model().voidPendingUnlock();
    model().locked = true;
    model().opening = false;
  }
  void answerOwner(Answer answer) {
    owner.answers.answer(answer);
    h.executor->runUntilIdle();
  }

  // Declared last: the window's tasks end before the model does.
  core::TaskScope shell;
};

}  // namespace quorvel::workspace::testing
