#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct LeafProfile {
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;
  // Validity relative to now, in seconds.
  long notBefore = -3600;
  long notAfter = 86400;
};

struct CertificateFiles {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path key;          // PEM, unencrypted
};

// A throwaway certificate authority (P-256) that issues server certificates, all written
// as PEM files into `folder`.
class TestAuthority {
 public:
  TestAuthority(const std::filesystem::path& folder, const std::string& name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const CertificateFiles& files() const { return files_; }
  CertificateFiles issue(const std::string& stem, const LeafProfile& profile) const;

 private:
  struct Keys;
  std::filesystem::path folder_;
  std::unique_ptr<Keys> keys_;
  CertificateFiles files_;
};

}  // namespace quorvel::testing
