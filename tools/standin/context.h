#pragma once

#include "standin/database.h"
#include "standin/server.h"
#include "standin/time_text.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::standin {

struct ScriptedFailure {
  int status;
  std::optional<std::string> error;
};

// A whole answer a test puts in place of the next widget summary.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// State shared by the request handlers. Handlers run one at a time under `mutex`.
struct Context {
  ServerOptions options;
  std::unique_ptr<Database> db;
  std::string jwtSecret;
  std::string adminKey;  // guards the test-scripting endpoint
  std::filesystem::path objectsDir;
  std::string origin;  // https://localhost:<port>
  std::mutex mutex;
  std::deque<ScriptedFailure> aiFailures;
  std::deque<ScriptedAnswer> widgetAnswers;
  bool objectsWithoutLength = false;
  std::optional<PublishedRelease> release;
  // The request log has its own lock: it is read while handlers run.
  mutable std::mutex logMutex;
  std::vector<ReceivedRequest> received;

  std::int64_t now() const { return options.clock ? options.clock() : systemNow(); }
};

}  // namespace quorvel::standin
