#include "store/backend/http_transport.h"

#include <string>
#include <utility>

namespace quorvel::store {

core::HttpResponse HttpTransport::performStreaming(const core::HttpRequest& request,
                                                   const core::HttpBodySink& sink) const {
  core::HttpResponse response = perform(request);
  const auto cap =
      request.maxResponseBytes == 0 ? core::defaultMaxResponseBytes : request.maxResponseBytes;
  std::string body = std::move(response.body);
  response.body.clear();
  if (body.size() > cap) throw core::HttpError(core::HttpErrorKind::bodyTooLarge, response.status);
  if (!body.empty() && !sink(body)) throw core::HttpError(core::HttpErrorKind::other);
  return response;
}

}  // namespace quorvel::store
