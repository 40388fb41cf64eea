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

// WebKit ends a cancelled download later, and crashes when a second cancel, or the download's
// own end, comes before that: each download is cancelled at most once, and before it has a
// destination only when it asks for one, since it waits for the answer.

WebKitGtkDownload::~WebKitGtkDownload() {
  g_signal_handlers_disconnect_by_data(download_, this);
  if (!ended_ && !cancelled_) {
    if (destinationChosen_) {
      webkit_download_cancel(download_);
    } else {
      refuseWhenAsked(download_);
    }
  }
  g_object_unref(download_);
}

void WebKitGtkDownload::cancel() {
  if (ended_ || cancelled_) return;
  if (!destinationChosen_) {
    refused_ = true;
    return;
  }
  cancelled_ = true;
  webkit_download_cancel(download_);
}

void WebKitGtkDownload::refuseWhenAsked(WebKitDownload* download) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(onRefuseDestination), nullptr);
}

gboolean WebKitGtkDownload::onRefuseDestination(WebKitDownload* download, const char*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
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
  if (client && !owner->refused_) {
    destination = client->decideDownloadDestination(*owner, length, suggested ? suggested : "");
  }
  if (!destination) {
    owner->cancelled_ = true;
    return onRefuseDestination(download, suggested, nullptr);
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination->c_str());
  owner->destinationChosen_ = true;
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
