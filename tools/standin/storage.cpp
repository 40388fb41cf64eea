// Object downloads of the storage API: GET /storage/v1/object/[authenticated/]<bucket>/<name>.
#include "standin/auth.h"
#include "standin/crypto.h"
#include "standin/routes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace quorvel::standin {
namespace {

constexpr const char* kBucket = "legal-documents";
constexpr std::size_t kChunkSize = 64 * 1024;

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
    auto check = checkLiveAccessToken(ctx, *token);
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
      case TokenProblem::Revoked:
        storageError(res, "400", "InvalidJWT", "session has ended");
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
  // Streamed from the file in chunks: a large object is never held in memory here.
  auto in = std::make_shared<std::ifstream>(ctx.objectsDir / text((*row)[0]), std::ios::binary);
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(ctx.objectsDir / text((*row)[0]), sizeError);
  if (!*in || sizeError) {
    storageError(res, "404", "not_found", "Object not found");
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  // Hands the next chunk, `limit` bytes at most, to the sink; false once the file has no more
  // (or cannot be read).
  auto nextChunk = [in](httplib::DataSink& sink, std::size_t limit) {
    char buffer[kChunkSize];
    in->read(buffer, static_cast<std::streamsize>(std::min(limit, sizeof buffer)));
    const auto count = static_cast<std::size_t>(in->gcount());
    return count > 0 && sink.write(buffer, count);
  };
  if (ctx.objectsWithoutLength) {
    res.set_chunked_content_provider(text((*row)[1]),
                                     [nextChunk, in](std::size_t, httplib::DataSink& sink) {
                                       if (in->peek() == std::char_traits<char>::eof()) {
                                         sink.done();
                                         return true;
                                       }
                                       return nextChunk(sink, kChunkSize);
                                     });
  } else {
    // Offsets jump when the client asked for a range.
    res.set_content_provider(
        static_cast<std::size_t>(size), text((*row)[1]),
        [nextChunk, in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (in->tellg() != static_cast<std::streamoff>(offset))
            in->seekg(static_cast<std::streamoff>(offset));
          return nextChunk(sink, length);
        });
  }
}

}  // namespace

std::string storeDocumentVersion(Context& ctx, const StoredVersion& version) {
  const auto objectId = newUuid();
  {
    std::ofstream out(ctx.objectsDir / objectId, std::ios::binary | std::ios::trunc);
    out.write(version.bytes.data(), static_cast<std::streamsize>(version.bytes.size()));
    if (!out) throw std::runtime_error("cannot write a stored object");
  }
  const auto size = static_cast<std::int64_t>(version.bytes.size());
  const auto created = timestampText(ctx.now());
  const auto rowId = newUuid();
  Database::Transaction tx(*ctx.db);
  ctx.db->run(
      "INSERT INTO storage_objects (id, bucket_id, name, firm_id, mime_type, size, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {objectId, std::string(kBucket), version.storagePath, version.firmId, version.mimeType, size,
       created});
  ctx.db->run(
      "INSERT INTO document_versions (id, firm_id, document_id, version, storage_path, "
      "mime_type, size_bytes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {rowId, version.firmId, version.documentId, version.version, version.storagePath,
       version.mimeType, version.declaredSize.value_or(size), created});
  tx.commit();
  return rowId;
}

void registerStorageRoutes(httplib::Server& http, Context& ctx) {
  auto handler = guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
    download(ctx, req, res);
  });
  http.Get(R"(/storage/v1/object/authenticated/([^/]+)/(.+))", handler);
  http.Get(R"(/storage/v1/object/([^/]+)/(.+))", handler);
}

}  // namespace quorvel::standin
