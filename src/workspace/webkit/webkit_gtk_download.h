#pragma once

// A WebKit download reported to the client of the view that started it. Internal to webkit/.

#include <webkit/webkit.h>

#include <memory>

#include "workspace/engine/web_view_port.h"

namespace quorvel::workspace {

class WebKitGtkDownload final : public WebDownload {
 public:
  // Takes a reference to `download` and follows its signals until it ends or this object goes.
  WebKitGtkDownload(WebKitDownload* download, std::weak_ptr<WebViewClient> client);
  ~WebKitGtkDownload() override;
  WebKitGtkDownload(const WebKitGtkDownload&) = delete;
  WebKitGtkDownload& operator=(const WebKitGtkDownload&) = delete;

  void cancel() override;

  // Refuses `download` when it asks for its destination, without any further signal to us.
  static void refuseWhenAsked(WebKitDownload* download);

 private:
  static gboolean onRefuseDestination(WebKitDownload*, const char* suggested, gpointer);
  static gboolean onDecideDestination(WebKitDownload*, const char* suggested, gpointer self);
  static void onReceivedData(WebKitDownload*, guint64, gpointer self);
  static void onFailed(WebKitDownload*, GError*, gpointer self);
  static void onFinished(WebKitDownload*, gpointer self);

  WebKitDownload* download_;
  std::weak_ptr<WebViewClient> client_;
  bool ended_ = false;
  bool destinationChosen_ = false;
  bool refused_ = false;    // cancelled by the client before it asked for its destination
  bool cancelled_ = false;  // cancelled in WebKit
};

}  // namespace quorvel::workspace
