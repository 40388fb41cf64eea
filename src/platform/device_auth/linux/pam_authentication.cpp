#include "platform/device_auth/linux/pam_authentication.h"

#include <dlfcn.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <condition_variable>
#include <coroutine>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/executor.h"
#include "core/worker.h"

namespace quorvel::platform {

namespace {

constexpr const char* kDenied = "No se pudo verificar tu identidad.";
constexpr const char* kAccountRefused =
    "Tu cuenta de usuario no permite el acceso en este momento.";
constexpr const char* kUnavailable = "La autenticación del sistema no está disponible.";

struct ConversationData {
  const PamConverse* converse;
};

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

struct FreeResponses {
  int count;
  void operator()(pam_response* responses) const {
    for (int i = 0; i < count; ++i) {
      if (responses[i].resp) {
        OPENSSL_cleanse(responses[i].resp, std::strlen(responses[i].resp));
        std::free(responses[i].resp);
      }
    }
    std::free(responses);
  }
};

// PAM's conversation callback. The replies are allocated with malloc because PAM frees them.
int converseWithPam(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG || !responses || !data) return PAM_CONV_ERR;
  const auto& converse = *static_cast<ConversationData*>(data)->converse;
  std::unique_ptr<pam_response, FreeResponses> replies(
      static_cast<pam_response*>(
          std::calloc(static_cast<std::size_t>(count), sizeof(pam_response))),
      FreeResponses{count});
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    PamMessage message;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        message.kind = PamMessage::Kind::secret;
        break;
      case PAM_PROMPT_ECHO_ON:
        message.kind = PamMessage::Kind::visible;
        break;
      case PAM_ERROR_MSG:
        message.kind = PamMessage::Kind::error;
        break;
      case PAM_TEXT_INFO:
        message.kind = PamMessage::Kind::info;
        break;
      default:
        return PAM_CONV_ERR;
    }
    message.text = messages[i]->msg ? messages[i]->msg : "";
    std::optional<std::string> answer;
    try {
      answer = converse(message);
    } catch (...) {
      return PAM_CONV_ERR;
    }
    if (!answer) return PAM_CONV_ERR;
    if (message.kind == PamMessage::Kind::secret || message.kind == PamMessage::Kind::visible) {
      replies.get()[i].resp = strdup(answer->c_str());
      wipe(*answer);
      if (!replies.get()[i].resp) return PAM_BUF_ERR;
    }
  }
  *responses = replies.release();
  return PAM_SUCCESS;
}

void noDelay(int, unsigned, void*) {}

// libpam is opened on the first unlock instead of being linked: the program would otherwise map
// it and the audit and capability libraries it brings at every start, for a check most runs
// never make.
struct PamLibrary {
  decltype(&::pam_start) start = nullptr;
  decltype(&::pam_end) end = nullptr;
  decltype(&::pam_set_item) set_item = nullptr;
  decltype(&::pam_authenticate) authenticate = nullptr;
  decltype(&::pam_acct_mgmt) acct_mgmt = nullptr;
};

// Null when libpam cannot be opened: the check is then unavailable.
const PamLibrary* openPam() {
  static const PamLibrary* const opened = []() -> const PamLibrary* {
    void* handle = dlopen("libpam.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static PamLibrary library;
    bool complete = true;
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      complete = complete && function != nullptr;
    };
    find(library.start, "pam_start");
    find(library.end, "pam_end");
    find(library.set_item, "pam_set_item");
    find(library.authenticate, "pam_authenticate");
    find(library.acct_mgmt, "pam_acct_mgmt");
    return complete ? &library : nullptr;
  }();
  return opened;
}

class PamSession {
 public:
  PamSession(const PamLibrary& pam, const std::string& service, const std::string& user,
             const pam_conv* conversation)
      : pam_(pam) {
    status_ = pam_.start(service.c_str(), user.c_str(), conversation, &handle_);
  }
  ~PamSession() {
    if (handle_) pam_.end(handle_, status_);
  }
  PamSession(const PamSession&) = delete;
  PamSession& operator=(const PamSession&) = delete;

  pam_handle_t* handle() const { return handle_; }
  int status() const { return status_; }
  int record(int status) { return status_ = status; }

 private:
  const PamLibrary& pam_;
  pam_handle_t* handle_ = nullptr;
  int status_ = PAM_SUCCESS;
};

// One evaluation: its prompt, the exchange with the PAM worker, and the outcome, which is
// handed over once, from the PAM run or from a cancellation. Main thread only.
struct Evaluation {
  // Shared with the PAM worker.
  struct Exchange {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> answer;
    bool cancelled = false;
  };

  std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>();
  std::shared_ptr<OwnerPrompt> prompt;
  std::optional<DeviceOwnerResult> result;
  std::coroutine_handle<> waiting;
  bool abandoned = false;

  void cancelPam() {
    std::scoped_lock lock(exchange->mutex);
    exchange->cancelled = true;
    exchange->changed.notify_all();
  }
};

// Closes the prompt on a later turn: this may run inside one of the prompt's own handlers.
void closePrompt(Evaluation& evaluation) {
  if (auto prompt = std::move(evaluation.prompt)) {
    core::mainExecutor()->post([prompt = std::move(prompt)]() mutable { prompt.reset(); });
  }
}

void finish(const std::shared_ptr<Evaluation>& evaluation, DeviceOwnerResult outcome) {
  if (evaluation->result) return;
  evaluation->result = std::move(outcome);
  closePrompt(*evaluation);
  if (auto handle = std::exchange(evaluation->waiting, {})) {
    core::mainExecutor()->post([evaluation, handle] {
      if (!evaluation->abandoned) core::detail::resumeNow(handle);
    });
  }
}

class EvaluationAwaiter {
 public:
  explicit EvaluationAwaiter(std::shared_ptr<Evaluation> evaluation)
      : evaluation_(std::move(evaluation)) {}
  EvaluationAwaiter(const EvaluationAwaiter&) = delete;
  EvaluationAwaiter& operator=(const EvaluationAwaiter&) = delete;
  ~EvaluationAwaiter() {
    evaluation_->abandoned = true;
    if (!evaluation_->result) {
      // The evaluating coroutine is destroyed while the person is still being asked.
      evaluation_->cancelPam();
      closePrompt(*evaluation_);
    }
  }

  bool await_ready() const noexcept { return evaluation_->result.has_value(); }
  void await_suspend(std::coroutine_handle<> awaiting) { evaluation_->waiting = awaiting; }
  DeviceOwnerResult await_resume() { return *evaluation_->result; }

 private:
  std::shared_ptr<Evaluation> evaluation_;
};

DeviceOwnerResult resultOf(PamOutcome outcome) {
  switch (outcome) {
    case PamOutcome::success:
      return DeviceOwnerResult::success();
    case PamOutcome::denied:
      return DeviceOwnerResult::failed(kDenied);
    case PamOutcome::accountRefused:
      return DeviceOwnerResult::failed(kAccountRefused);
    case PamOutcome::aborted:
      return DeviceOwnerResult::cancelled();
    case PamOutcome::unavailable:
      return DeviceOwnerResult::failed(kUnavailable);
  }
  return DeviceOwnerResult::failed(kUnavailable);
}

core::Task<void> runPam(std::shared_ptr<Evaluation> evaluation, std::string service,
                        std::string user) {
  auto exchange = evaluation->exchange;
  auto executor = core::mainExecutor();
  std::weak_ptr<Evaluation> weak = evaluation;
  // Runs on the PAM worker: shows messages and asks through the prompt on the main thread.
  PamConverse converse = [exchange, executor,
                          weak](const PamMessage& message) -> std::optional<std::string> {
    std::unique_lock lock(exchange->mutex);
    if (exchange->cancelled) return std::nullopt;
    const bool question =
        message.kind == PamMessage::Kind::secret || message.kind == PamMessage::Kind::visible;
    if (!question) {
      executor->post([weak, message] {
        auto evaluation = weak.lock();
        if (evaluation && evaluation->prompt) {
          evaluation->prompt->showMessage(message.text, message.kind == PamMessage::Kind::error);
        }
      });
      return std::string();
    }
    exchange->answer.reset();
    executor->post([weak, exchange, message] {
      auto evaluation = weak.lock();
      if (!evaluation || !evaluation->prompt) return;
      // A password question carries our own label; PAM's is in the system's language.
      const bool secret = message.kind == PamMessage::Kind::secret;
      evaluation->prompt->ask(secret ? std::string(passwordLabel) : message.text, secret,
                              [exchange](std::string answer) {
                                std::scoped_lock lock(exchange->mutex);
                                exchange->answer = std::move(answer);
                                exchange->changed.notify_all();
                              });
    });
    exchange->changed.wait(lock, [&] { return exchange->answer || exchange->cancelled; });
    if (exchange->cancelled) return std::nullopt;
    std::optional<std::string> answer = std::move(exchange->answer);
    exchange->answer.reset();
    return answer;
  };
  evaluation.reset();  // the worker below must not keep the prompt alive

  auto work = [service = std::move(service), user = std::move(user), converse] {
    return authenticateWithPam(service, user, converse);
  };
  const PamOutcome outcome = co_await core::onWorker(std::move(work));
  if (auto current = weak.lock()) {
    bool cancelled = false;
    {
      std::scoped_lock lock(exchange->mutex);
      cancelled = exchange->cancelled;
    }
    finish(current, cancelled ? DeviceOwnerResult::cancelled() : resultOf(outcome));
  }
}

}  // namespace

PamOutcome authenticateWithPam(const std::string& service, const std::string& user,
                               const PamConverse& converse, bool failDelay) {
  const PamLibrary* pam = openPam();
  if (!pam) return PamOutcome::unavailable;
  ConversationData data{&converse};
  const pam_conv conversation{&converseWithPam, &data};
  PamSession session(*pam, service, user, &conversation);
  if (session.status() != PAM_SUCCESS || !session.handle()) return PamOutcome::unavailable;
  if (!failDelay) {
    void (*delay)(int, unsigned, void*) = &noDelay;
    pam->set_item(session.handle(), PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
  }
  switch (session.record(pam->authenticate(session.handle(), PAM_DISALLOW_NULL_AUTHTOK))) {
    case PAM_SUCCESS:
      break;
    case PAM_AUTH_ERR:
    case PAM_CRED_INSUFFICIENT:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
      return PamOutcome::denied;
    case PAM_CONV_ERR:
    case PAM_ABORT:
      return PamOutcome::aborted;
    default:
      return PamOutcome::unavailable;
  }
  switch (session.record(pam->acct_mgmt(session.handle(), PAM_DISALLOW_NULL_AUTHTOK))) {
    case PAM_SUCCESS:
      return PamOutcome::success;
    case PAM_USER_UNKNOWN:
      return PamOutcome::denied;
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_PERM_DENIED:
    case PAM_AUTH_ERR:
      return PamOutcome::accountRefused;
    default:
      return PamOutcome::unavailable;
  }
}

std::optional<std::string> currentUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

std::optional<std::string> fullNameOf(const std::string& loginName) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(loginName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_gecos) {
    return std::nullopt;
  }
  std::string name = found->pw_gecos;
  name = name.substr(0, name.find(','));
  if (name.empty()) return std::nullopt;
  return name;
}

std::string ownerAccountText(const std::string& loginName,
                             const std::optional<std::string>& fullName) {
  const std::string prefix = "Cuenta del equipo: ";
  if (!fullName || fullName->empty() || *fullName == loginName) return prefix + loginName;
  return prefix + *fullName + " (" + loginName + ")";
}

PamDeviceOwnerAuthenticator::PamDeviceOwnerAuthenticator(
    std::string service, std::shared_ptr<OwnerPromptFactory> prompts,
    std::optional<std::string> user)
    : service_(std::move(service)), prompts_(std::move(prompts)), user_(std::move(user)) {}

core::Task<DeviceOwnerResult> PamDeviceOwnerAuthenticator::evaluate(std::string reason,
                                                                    std::string cancelTitle) {
  if (!user_ || service_.empty()) co_return DeviceOwnerResult::failed(kUnavailable);
  auto evaluation = std::make_shared<Evaluation>();
  std::weak_ptr<Evaluation> weak = evaluation;
  const std::string account = ownerAccountText(*user_, fullNameOf(*user_));
  evaluation->prompt = prompts_->open(reason, account, cancelTitle, [weak] {
    if (auto current = weak.lock()) {
      current->cancelPam();
      finish(current, DeviceOwnerResult::cancelled());
    }
  });
  // The PAM run holds the evaluation only weakly; this coroutine owns it.
  core::detach(runPam(evaluation, service_, *user_));
  co_return co_await EvaluationAwaiter(evaluation);
}

}  // namespace quorvel::platform
