#include "store/backend/session_storage.h"

#include <stdexcept>

namespace quorvel::store {

void MemorySessionStorage::count() {
  ++operations_;
  if (failing_) throw std::runtime_error("No se pudo acceder a la sesión guardada.");
}

void MemorySessionStorage::store(const std::string& key, const SessionBytes& value) {
  std::scoped_lock lock(mutex_);
  count();
  values_[key] = value;
}

std::optional<SessionBytes> MemorySessionStorage::retrieve(const std::string& key) {
  std::scoped_lock lock(mutex_);
  count();
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void MemorySessionStorage::remove(const std::string& key) {
  std::scoped_lock lock(mutex_);
  count();
  values_.erase(key);
}

void MemorySessionStorage::setFailing(bool failing) {
  std::scoped_lock lock(mutex_);
  failing_ = failing;
}

std::optional<SessionBytes> MemorySessionStorage::peek(const std::string& key) const {
  std::scoped_lock lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::size_t MemorySessionStorage::operationCount() const {
  std::scoped_lock lock(mutex_);
  return operations_;
}

}  // namespace quorvel::store
