#include "workspace/webkit/webkit_gtk_download.h"

#include <optional>
#include <string>

namespace quorvel::workspace {

WebKitGtkDownload::WebKitGtkDownload(WebKitDownload* download, std::weak_ptr<WebViewClient> client)
    : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), client_(std::move(client)) {
  // Nothing is written anywhere before the client chose the destination.
  g_signal_connect(download_, "decide-destination", G_CALLBACK(onDecideDestination), this);
  g_signal_connect(download_, "received-data", G_CALLBACK(onReceivedData), this);
  g_signal_connect(download_, "failed", G_CALLBACK(onFailed), this);
  g_signal_connect(download_, "finished", G_CALLBACK(onFinished), this);
}

WebKitGtkDownload::~WebKitGtkDownload() {
  g_signal_handlers_disconnect_by_data(download_, this);
  if (!ended_) webkit_download_cancel(download_);
  g_object_unref(download_);
}

void WebKitGtkDownload::cancel() {
  if (ended_) return;
  webkit_download_cancel(download_);
}

gboolean WebKitGtkDownload::onDecideDestination(WebKitDownload* download, const char* suggested,
                                                gpointer self) {
  auto* owner = static_cast<WebKitGtkDownload*>(self);
  auto client = owner->client_.lock();
  std::optional<std::int64_t> length;
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced > 0) length = static_cast<std::int64_t>(announced);
  }
  std::optional<std::string> destination;
  if (client) {
    destination = client->decideDownloadDestination(*owner, length, suggested ? suggested : "");
  }
  if (!destination) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

void WebKitGtkDownload::onReceivedData(WebKitDownload* download, guint64, gpointer self) {
  auto* owner = static_cast<WebKitGtkDownload*>(self);
  if (owner->ended_) return;
  if (auto client = owner->client_.lock()) {
    client->downloadReceivedData(*owner, webkit_download_get_received_data_length(download));
  }
}

void WebKitGtkDownload::onFailed(WebKitDownload*, GError*, gpointer self) {
  auto* owner = static_cast<WebKitGtkDownload*>(self);
  if (owner->ended_) return;
  owner->ended_ = true;
  if (auto client = owner->client_.lock()) client->downloadFailed(*owner);
}

void WebKitGtkDownload::onFinished(WebKitDownload*, gpointer self) {
  auto* owner = static_cast<WebKitGtkDownload*>(self);
  // "finished" follows "failed" too: only a download that did not fail finished.
  if (owner->ended_) return;
  owner->ended_ = true;
  if (auto client = owner->client_.lock()) client->downloadFinished(*owner);
}

}  // namespace quorvel::workspace
