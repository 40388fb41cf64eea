// Object downloads of the storage API: GET /storage/v1/object/[authenticated/]<bucket>/<name>.
#include "standin/auth.h"
#include "standin/routes.h"

#include <fstream>
#include <iterator>

namespace quorvel::standin {
namespace {

constexpr const char* kBucket = "legal-documents";

// The storage API answers its refusals with HTTP 400 and the real status inside the body.
void storageError(httplib::Response& res, const char* statusCode, const char* error,
                  const std::string& message) {
  sendJson(res, 400, {{"statusCode", statusCode}, {"error", error}, {"message", message}});
}

void download(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!requireApiKey(ctx, req, res)) return;
  auto bucket = req.matches[1].str();
  auto name = req.matches[2].str();
  if (bucket != kBucket) {
    storageError(res, "404", "Bucket not found", "Bucket not found");
    return;
  }
  std::optional<std::string> user;
  auto token = bearerToken(req);
  if (token && *token != ctx.options.publicKey) {
    auto check = checkAccessToken(ctx, *token);
    switch (check.problem) {
      case TokenProblem::None:
        user = check.claims->userId;
        break;
      case TokenProblem::Expired:
        storageError(res, "400", "InvalidJWT", "jwt expired");
        return;
      case TokenProblem::Malformed:
        storageError(res, "400", "InvalidJWT", "jwt malformed");
        return;
      case TokenProblem::BadSignature:
        storageError(res, "400", "InvalidJWT", "invalid signature");
        return;
    }
  }
  // The bucket is private: only members of the object's firm see it. The object is looked up
  // by its exact name; the file on disk is named by the object's id, never by the request.
  auto row = user ? ctx.db->queryOne(
                        "SELECT o.id, o.mime_type FROM storage_objects o WHERE o.bucket_id = ? "
                        "AND o.name = ? AND o.firm_id IN (SELECT firm_id FROM memberships "
                        "WHERE user_id = ? AND status = 'ACTIVE' AND removed_at IS NULL)",
                        {std::string(kBucket), name, *user})
                  : std::nullopt;
  if (!row) {
    storageError(res, "404", "not_found", "Object not found");
    return;
  }
  std::ifstream in(ctx.objectsDir / text((*row)[0]), std::ios::binary);
  if (!in) {
    storageError(res, "404", "not_found", "Object not found");
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::move(bytes), text((*row)[1]));
}

}  // namespace

void registerStorageRoutes(httplib::Server& http, Context& ctx) {
  auto handler = guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
    download(ctx, req, res);
  });
  http.Get(R"(/storage/v1/object/authenticated/([^/]+)/(.+))", handler);
  http.Get(R"(/storage/v1/object/([^/]+)/(.+))", handler);
}

}  // namespace quorvel::standin
