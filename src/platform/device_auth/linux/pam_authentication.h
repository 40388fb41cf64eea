#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device_auth/device_owner_auth.h"
#include "platform/device_auth/owner_prompt.h"

namespace quorvel::platform {

// The label of a password question of the conversation.
inline constexpr std::string_view passwordLabel = "Contraseña";

struct PamMessage {
  enum class Kind { secret, visible, error, info };
  Kind kind;
  std::string text;
};

// Answers one message of the PAM conversation: the text for a prompt (empty for messages);
// none aborts the conversation.
using PamConverse = std::function<std::optional<std::string>(const PamMessage&)>;

enum class PamOutcome {
  success,         // authenticated, and the account may be used now
  denied,          // wrong answer, unknown user, too many tries
  accountRefused,  // authenticated, but the account is expired or otherwise not allowed
  aborted,         // the conversation was aborted
  unavailable,     // PAM could not run the check
};

// Authenticates `user` with the PAM service `service` (pam_authenticate, then pam_acct_mgmt);
// accounts without a password are refused. Blocks for as long as the stack and the
// conversation take, and for the stack's delay after a failure unless `failDelay` is false:
// never call it on the main thread.
PamOutcome authenticateWithPam(const std::string& service, const std::string& user,
                               const PamConverse& converse, bool failDelay = true);

// The login name of the process's user; none when it cannot be found.
std::optional<std::string> currentUserName();
// The full name the account database gives a login name (the first field of its comment);
// none when it gives none.
std::optional<std::string> fullNameOf(const std::string& loginName);

// How the prompt names the account whose password it asks for: "Cuenta del equipo: Ana Ruiz
// (ana)", or with the login name alone when no full name is known.
std::string ownerAccountText(const std::string& loginName,
                             const std::optional<std::string>& fullName);

// Device-owner authentication through PAM: the conversation goes to an owner prompt on the main
// thread while PAM runs on a worker. Cancelling answers at once; PAM is then told to abort at its
// next question and finishes in the background.
class PamDeviceOwnerAuthenticator final : public DeviceOwnerAuthenticator {
 public:
  PamDeviceOwnerAuthenticator(std::string service, std::shared_ptr<OwnerPromptFactory> prompts,
                              std::optional<std::string> user = currentUserName());

  core::Task<DeviceOwnerResult> evaluate(std::string reason, std::string cancelTitle) override;

 private:
  std::string service_;
  std::shared_ptr<OwnerPromptFactory> prompts_;
  std::optional<std::string> user_;
};

}  // namespace quorvel::platform
