#pragma once

#include "standin/context.h"
#include "standin/http_util.h"

#include <httplib.h>

#include <exception>
#include <utility>

namespace quorvel::standin {

// Handlers run one at a time (one SQLite connection), each within the statement time limit, so
// that a slow one holds the others back for no longer than that. A statement stopped at the
// limit answers as the hosted service does; any other unexpected failure answers 500.
template <typename F>
httplib::Server::Handler guarded(Context& ctx, F handler) {
  return [&ctx, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    std::scoped_lock lock(ctx.mutex);
    Database::TimeLimit limit(*ctx.db, ctx.options.statementTimeLimit);
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      res.headers.erase("Set-Cookie");
      res.headers.erase("Content-Range");
      const auto* sql = dynamic_cast<const SqlError*>(&e);
      if (sql != nullptr && sql->isInterrupted()) {
        sendJson(res, 500,
                 {{"code", "57014"},
                  {"details", nullptr},
                  {"hint", nullptr},
                  {"message", "canceling statement due to statement timeout"}});
      } else {
        sendJson(res, 500, {{"message", "Internal Server Error"}});
      }
    }
  };
}

// Answers 401 (as the hosted project's gateway does) unless the request carries the public key
// in the "apikey" header or query parameter.
bool requireApiKey(Context& ctx, const httplib::Request& req, httplib::Response& res);

void registerPages(httplib::Server& http, Context& ctx);
void registerDemoPages(httplib::Server& http, Context& ctx);
void registerAuthRoutes(httplib::Server& http, Context& ctx);
void registerWidgetRoutes(httplib::Server& http, Context& ctx);
void registerRestRoutes(httplib::Server& http, Context& ctx);
void registerStorageRoutes(httplib::Server& http, Context& ctx);
void registerAiRoutes(httplib::Server& http, Context& ctx);
void registerReleaseRoutes(httplib::Server& http, Context& ctx);
void registerPushRoutes(httplib::Server& http, Context& ctx);

// Adds an object to the documents bucket and its document_versions row (caller holds the
// mutex); answers the row's id.
std::string storeDocumentVersion(Context& ctx, const StoredVersion& version);

}  // namespace quorvel::standin
