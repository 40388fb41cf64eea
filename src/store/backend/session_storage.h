#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::store {

// Raw bytes, held in a string.
using SessionBytes = std::string;

// Where the backend client keeps its session between launches: byte values under text keys.
// The client calls it from worker threads, never from the main thread; an implementation
// serialises its own work. Every operation may throw; the client passes the error on.
class SessionStorage {
 public:
  virtual ~SessionStorage() = default;
  virtual void store(const std::string& key, const SessionBytes& value) = 0;
  virtual std::optional<SessionBytes> retrieve(const std::string& key) = 0;
  virtual void remove(const std::string& key) = 0;
};

// Session storage in memory, for tests. `failing` makes every operation throw
// std::runtime_error until it is cleared.
class MemorySessionStorage final : public SessionStorage {
 public:
  void store(const std::string& key, const SessionBytes& value) override;
  std::optional<SessionBytes> retrieve(const std::string& key) override;
  void remove(const std::string& key) override;

  void setFailing(bool failing);
  // What is kept under `key`, read without counting as an operation.
  std::optional<SessionBytes> peek(const std::string& key) const;
  std::size_t operationCount() const;

 private:
  void count();
  mutable std::mutex mutex_;
  std::map<std::string, SessionBytes> values_;
  bool failing_ = false;
  std::size_t operations_ = 0;
};

}  // namespace quorvel::store
