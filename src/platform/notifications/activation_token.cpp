#include "platform/notifications/activation_token.h"

#include <utility>

namespace quorvel::platform {

namespace {

std::string& current() {
  static std::string token;
  return token;
}

}  // namespace

const std::string& currentActivationToken() {
  return current();
}

ActivationTokenScope::ActivationTokenScope(std::string token)
    : previous_(std::exchange(current(), std::move(token))) {}

ActivationTokenScope::~ActivationTokenScope() {
  current() = std::move(previous_);
}

}  // namespace quorvel::platform
