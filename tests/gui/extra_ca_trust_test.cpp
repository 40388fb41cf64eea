#include "workspace/webkit/extra_ca_trust.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "test_certificates.h"

namespace quorvel::workspace {
namespace {

using testing::LeafProfile;
using testing::TempDir;
using testing::TestAuthority;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Peer = std::unique_ptr<GTlsCertificate, Unref>;

Peer loadPeer(const std::filesystem::path& pem) {
  GError* error = nullptr;
  Peer peer(g_tls_certificate_new_from_file(pem.c_str(), &error));
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return peer;
}

class ExtraCATrustTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    authority_ = new TestAuthority(folder_->path(), "extra-ca");
    TestAuthority other(folder_->path(), "other-ca");
    const long day = 86400;
    const std::vector<std::string> noAddresses;
    leaves_["localhost"] =
        authority_->issue("localhost", {{"localhost"}, {"127.0.0.1"}, -3600, day});
    leaves_["expired"] =
        authority_->issue("expired", {{"localhost"}, noAddresses, -10 * day, -day});
    leaves_["not yet valid"] =
        authority_->issue("future", {{"localhost"}, noAddresses, day, 10 * day});
    leaves_["other authority"] = other.issue("other", {{"localhost"}, noAddresses, -3600, day});
    leaves_["authority itself"] = authority_->files();
  }
  static void TearDownTestSuite() {
    delete authority_;
    delete folder_;
    leaves_.clear();
  }

  static TempDir* folder_;
  static TestAuthority* authority_;
  static std::map<std::string, testing::CertificateFiles> leaves_;
};

TempDir* ExtraCATrustTest::folder_ = nullptr;
TestAuthority* ExtraCATrustTest::authority_ = nullptr;
std::map<std::string, testing::CertificateFiles> ExtraCATrustTest::leaves_;

TEST_F(ExtraCATrustTest, AcceptsOnlyAValidChainToTheAuthorityForTheHost) {
  struct Case {
    const char* leaf;
    const char* host;
    bool trusted;
  };
  const Case cases[] = {
      {"localhost", "localhost", true},
      {"localhost", "127.0.0.1", true},
      {"localhost", "elsewhere.test", false},
      {"localhost", "127.0.0.2", false},
      {"localhost", "", false},
      {"expired", "localhost", false},
      {"not yet valid", "localhost", false},
      {"other authority", "localhost", false},
      {"authority itself", "localhost", false},
  };
  ExtraCATrust trust(authority_->files().certificate.string());
  ASSERT_TRUE(trust.loaded());
  for (const auto& c : cases) {
    Peer peer = loadPeer(leaves_.at(c.leaf).certificate);
    EXPECT_EQ(trust.trusts(peer.get(), c.host), c.trusted) << c.leaf << " for " << c.host;
  }
}

TEST_F(ExtraCATrustTest, TrustsNothingWithoutAUsableAuthority) {
  auto garbage = folder_->path() / "garbage.pem";
  std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                            "-----END CERTIFICATE-----\n";
  Peer peer = loadPeer(leaves_.at("localhost").certificate);
  for (const std::string& path :
       {std::string(), (folder_->path() / "missing.pem").string(), garbage.string()}) {
    ExtraCATrust trust(path);
    EXPECT_FALSE(trust.loaded()) << path;
    EXPECT_FALSE(trust.trusts(peer.get(), "localhost")) << path;
  }
  ExtraCATrust trust(authority_->files().certificate.string());
  EXPECT_FALSE(trust.trusts(nullptr, "localhost"));
}

}  // namespace
}  // namespace quorvel::workspace
