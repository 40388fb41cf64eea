#include "core/observable.h"

namespace quorvel::core {

Subscription::Subscription(std::weak_ptr<observable_detail::Registry> registry, std::uint64_t id)
    : registry_(std::move(registry)), id_(id) {}

Subscription::Subscription(Subscription&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    registry_ = std::move(other.registry_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Subscription::~Subscription() {
  cancel();
}

void Subscription::cancel() {
  if (auto registry = registry_.lock()) registry->unsubscribe(id_);
  registry_.reset();
  id_ = 0;
}

}  // namespace quorvel::core
