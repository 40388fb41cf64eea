#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>

namespace quorvel::testing {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Pkey newKey() {
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

Certificate newCertificate(EVP_PKEY* subjectKey, const std::string& commonName, long notBefore,
                           long notAfter) {
  Certificate cert(X509_new());
  check(cert != nullptr && X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr, "serial");
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  check(X509_set_pubkey(cert.get(), subjectKey) == 1, "public key");
  return cert;
}

std::unique_ptr<FILE, FileClose> openForWriting(const std::filesystem::path& path) {
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "w"));
  check(file != nullptr, "open output file");
  return file;
}

void writePem(const std::filesystem::path& path, X509* cert) {
  auto file = openForWriting(path);
  check(PEM_write_X509(file.get(), cert) == 1, "write certificate");
}

void writePem(const std::filesystem::path& path, EVP_PKEY* key) {
  auto file = openForWriting(path);
  check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test.XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

struct TestAuthority::Keys {
  Pkey key;
  Certificate cert;
};

TestAuthority::TestAuthority(const std::filesystem::path& folder, const std::string& name)
    : folder_(folder), keys_(std::make_unique<Keys>()) {
  keys_->key = newKey();
  keys_->cert = newCertificate(keys_->key.get(), name, -3600, 30L * 86400);
  X509_set_issuer_name(keys_->cert.get(), X509_get_subject_name(keys_->cert.get()));
  addExtension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(keys_->cert.get(), keys_->cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(keys_->cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign authority");
  files_ = {folder_ / (name + ".pem"), folder_ / (name + ".key")};
  writePem(files_.certificate, keys_->cert.get());
  writePem(files_.key, keys_->key.get());
}

TestAuthority::~TestAuthority() = default;

CertificateFiles TestAuthority::issue(const std::string& stem, const LeafProfile& profile) const {
  Pkey key = newKey();
  std::string commonName = profile.dnsNames.empty() ? stem : profile.dnsNames.front();
  Certificate cert = newCertificate(key.get(), commonName, profile.notBefore, profile.notAfter);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string names;
  for (const auto& dns : profile.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : profile.ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  if (!names.empty()) addExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, names);
  addExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "CA:FALSE");
  addExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign certificate");
  CertificateFiles files{folder_ / (stem + ".pem"), folder_ / (stem + ".key")};
  writePem(files.certificate, cert.get());
  writePem(files.key, key.get());
  return files;
}

}  // namespace quorvel::testing
