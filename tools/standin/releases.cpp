// The workspace host's release feed for Linux and the archive it names. The release itself is
// published by a test (Server::publishRelease), which signs it with a key pair of its own.
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "standin/crypto.h"
#include "standin/routes.h"
#include "standin/server.h"

namespace quorvel::standin {

// Each field sits on its own line ending in "\n", after a fixed first line. A verifier must
// rebuild these exact bytes for the signature to check.
std::string releaseStatement(std::string_view version, std::int64_t build, std::uint64_t length,
                             std::string_view sha256Hex) {
  return "quorvel-release-v1\nversion " + std::string(version) + "\nbuild " +
         std::to_string(build) + "\nlength " + std::to_string(length) + "\nsha256 " +
         std::string(sha256Hex) + "\n";
}

std::string signedReleaseFeed(const ReleaseToSign& release, std::string_view secretKey) {
  // crypto_sign_SECRETKEYBYTES is 64 for Ed25519, so any other length is refused before signing.
  if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES) {
    throw std::invalid_argument("not an Ed25519 secret key");
  }
  // The hash and the length both describe the archive bytes themselves, not the URL that names
  // them.
  const std::string hash = sha256Hex(release.archive);
  const std::string statement =
      releaseStatement(release.version, release.build, release.archive.size(), hash);
  unsigned char signature[crypto_sign_BYTES];
  // The detached form writes only the crypto_sign_BYTES signature, not the signed message.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(statement.data()),
                       statement.size(), reinterpret_cast<const unsigned char*>(secretKey.data()));
  // The macro's size includes room for the terminating NUL that sodium_bin2base64 writes.
  char text[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, signature, sizeof signature, sodium_base64_VARIANT_ORIGINAL);
  const nlohmann::json feed = {
      {"version", release.version},       {"build", release.build}, {"archive", release.archiveUrl},
      {"length", release.archive.size()}, {"sha256", hash},         {"signature", text}};
  return feed.dump();
}

void registerReleaseRoutes(httplib::Server& http, Context& ctx) {
  http.Get("/api/releases/linux",
           guarded(ctx, [&ctx](const httplib::Request&, httplib::Response& res) {
             if (!ctx.release) {
               sendJson(res, 404, {{"error", "No hay ninguna versión publicada."}});
               return;
             }
             res.status = 200;
             // no-store makes clients fetch the feed again rather than keep an earlier release.
             res.set_header("Cache-Control", "no-store");
             res.set_content(ctx.release->feed, "application/json");
           }));
  http.Get(R"(/api/releases/linux/([A-Za-z0-9._+-]+))",
           guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
             // The path segment must equal the published archive's name. Otherwise, and when
             // nothing is published, the answer is 404.
             if (!ctx.release || req.matches[1] != ctx.release->archiveName) {
               sendJson(res, 404, {{"error", "No existe."}});
               return;
             }
             if (ctx.release->archiveRedirect) {
               res.status = 302;
               res.set_header("Location", *ctx.release->archiveRedirect);
               return;
             }
             res.status = 200;
             res.set_content(ctx.release->archive, "application/gzip");
           }));
}

}  // namespace quorvel::standin
