// The workspace host's release feed for Linux and the archive it names. The release itself is
// published by a test (Server::publishRelease), which signs it with a key pair of its own.
#include "standin/routes.h"

namespace quorvel::standin {

void registerReleaseRoutes(httplib::Server& http, Context& ctx) {
  http.Get("/api/releases/linux",
           guarded(ctx, [&ctx](const httplib::Request&, httplib::Response& res) {
             if (!ctx.release) {
               sendJson(res, 404, {{"error", "No hay ninguna versión publicada."}});
               return;
             }
             res.status = 200;
             res.set_header("Cache-Control", "no-store");
             res.set_content(ctx.release->feed, "application/json");
           }));
  http.Get(R"(/api/releases/linux/([A-Za-z0-9._+-]+))",
           guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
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
