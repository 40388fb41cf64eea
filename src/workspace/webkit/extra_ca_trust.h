#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

namespace quorvel::workspace {

// The one certificate authority a local build trusts besides the system's: a peer
// certificate is trusted only when its chain verifies against it for the host, with no
// verification flag left (expiry, identity, insecure algorithm). Anything else is refused.
class ExtraCATrust {
 public:
  // An unreadable or invalid file leaves the trust empty: nothing is accepted.
  explicit ExtraCATrust(const std::string& pemPath);

  bool loaded() const { return authority_ != nullptr; }
  bool trusts(GTlsCertificate* peer, std::string_view host) const;

 private:
  struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  std::unique_ptr<GTlsCertificate, Unref> authority_;
};

}  // namespace quorvel::workspace
