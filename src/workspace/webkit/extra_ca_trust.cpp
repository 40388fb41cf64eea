#include "workspace/webkit/extra_ca_trust.h"

namespace quorvel::workspace {

ExtraCATrust::ExtraCATrust(const std::string& pemPath) {
  if (pemPath.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* authority = g_tls_certificate_new_from_file(pemPath.c_str(), &error);
  if (authority == nullptr) {
    g_clear_error(&error);
    return;
  }
  authority_.reset(authority);
}

bool ExtraCATrust::trusts(GTlsCertificate* peer, std::string_view host) const {
  if (!authority_ || peer == nullptr || host.empty()) return false;
  std::unique_ptr<GSocketConnectable, Unref> identity(
      g_network_address_new(std::string(host).c_str(), 0));
  GTlsCertificateFlags flags = g_tls_certificate_verify(peer, identity.get(), authority_.get());
  return flags == 0;
}

}  // namespace quorvel::workspace
