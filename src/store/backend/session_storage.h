#pragma once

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

}  // namespace quorvel::store
