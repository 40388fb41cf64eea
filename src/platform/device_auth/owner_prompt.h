#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {

// The window in which the person at the computer answers the system's authentication: it shows
// why they are asked, the system's messages and prompts, and a cancel button. Destroying it
// closes it. Main thread only.
class OwnerPrompt {
 public:
  virtual ~OwnerPrompt() = default;
  // A message of the authentication stack ("Coloca el dedo en el lector", "Contraseña
  // incorrecta"); `error` marks a failure.
  virtual void showMessage(const std::string& text, bool error) = 0;
  // Asks for one answer, hidden as typed when `secret`; `answered` is called once with it.
  virtual void ask(const std::string& prompt, bool secret,
                   std::function<void(std::string)> answered) = 0;
};

class OwnerPromptFactory {
 public:
  virtual ~OwnerPromptFactory() = default;
  // Opens a prompt showing `reason` and `account` (whose password is asked for), with a cancel
  // button titled `cancelTitle`. `cancelled` is called, at most once, when the person cancels or
  // closes it.
  virtual std::unique_ptr<OwnerPrompt> open(const std::string& reason, const std::string& account,
                                            const std::string& cancelTitle,
                                            std::function<void()> cancelled) = 0;
};

}  // namespace quorvel::platform
