#pragma once

#include <memory>

#include "core/http_client.h"

namespace quorvel::core {
class BuildSettings;
}

namespace quorvel::store {

// One blocking HTTP exchange. Called on worker threads, possibly several at once; throws
// core::HttpError when no answer arrives. Tests put a scripted transport in its place.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual core::HttpResponse perform(const core::HttpRequest& request) const = 0;
  // The same, with the body handed to `sink` as it arrives instead of kept, under the request's
  // size cap (see core::HttpClient). The default runs `perform` and hands over the whole body
  // at once, which is fine for scripted transports but keeps the body twice.
  virtual core::HttpResponse performStreaming(const core::HttpRequest& request,
                                              const core::HttpBodySink& sink) const;
};

// The production transport: core's libcurl client, trusting the build's extra authority when
// it has one.
class CurlHttpTransport final : public HttpTransport {
 public:
  explicit CurlHttpTransport(const core::BuildSettings& settings) : client_(settings) {}
  explicit CurlHttpTransport(core::HttpClient client) : client_(std::move(client)) {}
  core::HttpResponse perform(const core::HttpRequest& request) const override {
    return client_.perform(request);
  }
  core::HttpResponse performStreaming(const core::HttpRequest& request,
                                      const core::HttpBodySink& sink) const override {
    return client_.perform(request, sink);
  }

 private:
  core::HttpClient client_;
};

}  // namespace quorvel::store
