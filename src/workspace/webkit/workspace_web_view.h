#pragma once

#include <gtk/gtk.h>
#include <sigc++/signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "workspace/webkit/extra_ca_trust.h"

namespace quorvel::workspace {

// How a load of the main frame ended.
enum class LoadResult {
  loaded,     // finished, whatever the HTTP status of the page
  failed,     // network or TLS failure; WebKit's own error page is not shown
  cancelled,  // replaced by another load before it finished
};

// One web view in its own ephemeral network session (no cookies, cache or credentials on
// disk). When the build names an extra certificate authority, a TLS failure whose peer
// chain verifies against it for the host is accepted for that host and the load retried
// once; every other TLS failure fails the load.
class WorkspaceWebView {
 public:
  explicit WorkspaceWebView(const core::BuildSettings& settings);
  ~WorkspaceWebView();
  WorkspaceWebView(const WorkspaceWebView&) = delete;
  WorkspaceWebView& operator=(const WorkspaceWebView&) = delete;

  // The view's widget; this object keeps a reference for its own lifetime.
  GtkWidget* widget() const { return view_.get(); }

  // The workspace origin from the build settings, empty when the build has none.
  const std::string& origin() const { return origin_; }

  void load(const std::string& uri);

  // Emitted once per load of the main frame, after its last event.
  sigc::signal<void(LoadResult)>& signalLoadFinished() { return loadFinished_; }

 private:
  struct Callbacks;

  void onLoadStarted();
  void onLoadFinished();
  bool onLoadFailed(bool cancelled);
  bool onTlsErrors(const char* failingUri, GTlsCertificate* peer);

  struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };

  std::string origin_;
  ExtraCATrust extraTrust_;
  std::unique_ptr<GObject, Unref> session_;
  std::unique_ptr<GtkWidget, Unref> view_;
  bool failed_ = false;
  bool cancelled_ = false;
  std::optional<std::string> retryUri_;
  // Certificates already accepted, as "host\npem": a second TLS failure with one of them
  // is not retried again.
  std::vector<std::string> accepted_;
  sigc::signal<void(LoadResult)> loadFinished_;
};

}  // namespace quorvel::workspace
