#include "https_page_server.h"

#include <httplib.h>

#include <stdexcept>

namespace quorvel::testing {

HttpsPageServer::HttpsPageServer(const std::filesystem::path& certificate,
                                 const std::filesystem::path& key, std::string html, int port)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())),
      html_(std::move(html)) {
  if (!server_->is_valid()) throw std::runtime_error("page server: bad certificate or key");
  // Stopping waits for idle connections (the browser keeps some open): every answer ends its
  // connection, and one opened ahead of a request that never comes is kept only briefly.
  server_->set_keep_alive_timeout(1);
  server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    response.set_header("Connection", "close");
  });
  server_->Get(".*", [this](const httplib::Request&, httplib::Response& response) {
    ++requests_;
    response.set_content(html_, "text/html; charset=utf-8");
  });
  if (port > 0) {
    if (!server_->bind_to_port("127.0.0.1", port))
      throw std::runtime_error("page server: port taken");
    port_ = port;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) throw std::runtime_error("page server: no free port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

HttpsPageServer::~HttpsPageServer() {
  server_->stop();
  thread_.join();
}

}  // namespace quorvel::testing
