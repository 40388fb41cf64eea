// Our updater against the stand-in's release feed: a release signed at test time installs into
// a temporary installation; every damaged or misplaced release is refused with the installed
// version untouched.
#include "services/updates/release_updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/executor.h"
#include "services/updates/release_feed.h"
#include "standin/standin_fixture.h"

namespace quorvel::services {
namespace {

namespace fs = std::filesystem;

struct KeyPair {
  std::string publicKey = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secretKey = std::string(crypto_sign_SECRETKEYBYTES, '\0');
  KeyPair() {
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
  }
  std::string signBase64(std::string_view bytes) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), reinterpret_cast<const unsigned char*>(secretKey.data()));
    char text[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, signature, sizeof signature,
                      sodium_base64_VARIANT_ORIGINAL);
    return text;
  }
};

// A gzip-compressed tar of an installed prefix.
std::string releaseArchive(const std::string& marker) {
  struct File {
    std::string name;
    std::string content;
    int mode;
  };
  const std::vector<File> files = {{"bin/quorvel", "#!/bin/sh\necho " + marker + "\n", 0755},
                                   {"share/quorvel/VERSION", marker + "\n", 0644}};
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& file : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, file.name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(file.content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, file.mode);
    archive_write_header(writer, entry);
    archive_write_data(writer, file.content.data(), file.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

class RecordingDelegate final : public UpdaterDelegate {
 public:
  void handleFoundUpdate(const UpdateItem& item) override { found.push_back(item); }
  void handleAbortedCheck(const UpdateCheckError& error) override { aborted.push_back(error); }
  void handleFinishedCycle() override { ++finished; }
  std::size_t calls() const { return found.size() + aborted.size() + finished; }

  std::vector<UpdateItem> found;
  std::vector<UpdateCheckError> aborted;
  int finished = 0;
};

class RecordingDriver final : public UpdateUserDriver {
 public:
  void showDownloading(const UpdateItem& item) override { downloading.push_back(item); }
  void showUpToDate() override { ++upToDate; }
  void showInstallFailed(std::string_view message) override { failures.emplace_back(message); }
  void relaunch(const fs::path& executable) override { relaunched.push_back(executable); }

  std::vector<UpdateItem> downloading;
  int upToDate = 0;
  std::vector<std::string> failures;
  std::vector<fs::path> relaunched;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ReleaseUpdaterTest : public standin::testing::StandinTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(sodium_init() < 0, false);
    StandinTest::SetUp();
    root_ = workDir_ / "install";
    const fs::path running = root_ / "versions" / "0.1.0-1";
    fs::create_directories(running / "bin");
    std::ofstream(running / "bin" / "quorvel") << "#!/bin/sh\necho old\n";
    fs::permissions(running / "bin" / "quorvel", fs::perms::owner_all);
    fs::create_directory_symlink("versions/0.1.0-1", root_ / "current");
  }

  std::string origin() const { return "https://localhost:" + std::to_string(server_->port()); }
  std::string feedUrl() const { return origin() + "/api/releases/linux"; }

  std::unique_ptr<ReleaseUpdater> updater(std::optional<ReleaseInstallation> installation) {
    ReleaseUpdaterOptions options{feedUrl(), keys_.publicKey, 1,
                                  core::HttpClient(standin::testing::certDir() / "ca.pem"),
                                  std::move(installation)};
    auto made = std::make_unique<ReleaseUpdater>(std::move(options), delegate_, driver_);
    made->startUpdater();
    return made;
  }

  // Publishes a release; `change` may spoil any part of it after signing.
  struct Release {
    std::string version = "0.2.0";
    std::int64_t build = 2;
    std::string archive = releaseArchive("new");
    std::string signature;
    std::string archiveUrl;
    std::optional<std::int64_t> length;
    std::optional<std::string> served;
    std::optional<std::string> redirect;
  };
  void publish(Release release) {
    const std::string name = "quorvel-" + release.version + ".tar.gz";
    if (release.signature.empty()) release.signature = keys_.signBase64(release.archive);
    if (release.archiveUrl.empty()) release.archiveUrl = feedUrl() + "/" + name;
    const nlohmann::json feed = {
        {"version", release.version},
        {"build", release.build},
        {"archive", release.archiveUrl},
        {"length", release.length.value_or(static_cast<std::int64_t>(release.archive.size()))},
        {"signature", release.signature}};
    server_->publishRelease(standin::PublishedRelease{
        feed.dump(), name, release.served.value_or(release.archive), release.redirect});
  }

  void runInstall(ReleaseUpdater& updater) {
    updater.checkForUpdates();
    ASSERT_TRUE(executor_->runUntil([&] { return !updater.busy(); }));
    executor_->runUntilIdle();
  }

  void expectUntouched() {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.1.0-1"));
    std::vector<std::string> versions;
    for (const auto& entry : fs::directory_iterator(root_ / "versions")) {
      versions.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(versions, std::vector<std::string>{"0.1.0-1"});
    EXPECT_TRUE(driver_->relaunched.empty());
  }

  std::shared_ptr<core::ManualExecutor> executor_ = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor scope_{executor_};
  KeyPair keys_;
  RecordingDelegate delegate_;
  std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
  fs::path root_;
};

TEST_F(ReleaseUpdaterTest, AnInformationCheckFindsTheSignedRelease) {
  publish({});
  auto checker = updater(ReleaseInstallation(root_));
  checker->checkForUpdateInformation();
  EXPECT_FALSE(checker->canCheckForUpdates());
  ASSERT_TRUE(executor_->runUntil([&] { return delegate_.calls() > 0; }));
  executor_->runUntilIdle();
  ASSERT_EQ(delegate_.found.size(), 1u);
  EXPECT_EQ(delegate_.found[0], (UpdateItem{"2", "0.2.0"}));
  EXPECT_EQ(delegate_.calls(), 1u);
  EXPECT_TRUE(checker->canCheckForUpdates());
  expectUntouched();
}

TEST_F(ReleaseUpdaterTest, AGoodReleaseInstallsBesideTheRunningVersionAndRelaunches) {
  publish({});
  auto installer = updater(ReleaseInstallation(root_));
  runInstall(*installer);
  EXPECT_EQ(driver_->failures, std::vector<std::string>{});
  ASSERT_EQ(driver_->relaunched.size(), 1u);
  EXPECT_EQ(driver_->relaunched[0], root_ / "current" / "bin" / "quorvel");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.2.0-2"));
  EXPECT_EQ(readFile(root_ / "current" / "share" / "quorvel" / "VERSION"), "new\n");
  EXPECT_EQ(access((root_ / "current" / "bin" / "quorvel").c_str(), X_OK), 0);
  // The previous version stays.
  EXPECT_EQ(readFile(root_ / "versions" / "0.1.0-1" / "bin" / "quorvel"), "#!/bin/sh\necho old\n");
  EXPECT_EQ(delegate_.found.size(), 1u);
  EXPECT_EQ(delegate_.finished, 1);
  ASSERT_EQ(driver_->downloading.size(), 1u);
  // No staging folder or link is left behind.
  std::vector<std::string> rootEntries;
  for (const auto& entry : fs::directory_iterator(root_)) {
    rootEntries.push_back(entry.path().filename().string());
  }
  std::sort(rootEntries.begin(), rootEntries.end());
  EXPECT_EQ(rootEntries, (std::vector<std::string>{"current", "versions"}));
}

TEST_F(ReleaseUpdaterTest, DamagedOrMisplacedReleasesAreRefusedAndNothingChanges) {
  const std::string good = releaseArchive("new");
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 0x20;
  const KeyPair stranger;

  const std::string other = "https://127.0.0.1:" + std::to_string(server_->port()) +
                            "/api/releases/linux/quorvel-0.2.0.tar.gz";
  struct Case {
    const char* name;
    std::function<void(Release&)> spoil;
    std::string_view failure = install_text::notVerified;
  };
  const std::vector<Case> cases = {
      {"tampered archive", [&](Release& r) { r.served = tampered; }},
      {"truncated archive", [&](Release& r) { r.served = good.substr(0, good.size() - 10); }},
      {"longer archive", [&](Release& r) { r.served = good + "extra"; }},
      {"wrong signature", [&](Release& r) { r.signature = stranger.signBase64(good); }},
      {"announced length wrong",
       [&](Release& r) { r.length = static_cast<std::int64_t>(good.size()) + 1; }},
      {"http archive",
       [&](Release& r) {
         r.archiveUrl = "http://localhost:" + std::to_string(server_->port()) +
                        "/api/releases/linux/quorvel-0.2.0.tar.gz";
       },
       install_text::downloadFailed},
      {"redirect to another host", [&](Release& r) { r.redirect = other; }},
      {"archive on another host", [&](Release& r) { r.archiveUrl = other; },
       install_text::downloadFailed},
      {"not an archive", [&](Release& r) { r.archive = "plain bytes, signed but no tar"; },
       install_text::installFailed},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = RecordingDelegate();
    driver_ = std::make_shared<RecordingDriver>();
    Release release;
    release.archive = good;
    c.spoil(release);
    publish(release);
    auto installer = updater(ReleaseInstallation(root_));
    runInstall(*installer);
    ASSERT_EQ(driver_->failures.size(), 1u);
    EXPECT_EQ(driver_->failures[0], c.failure);
    EXPECT_EQ(delegate_.finished, 1);
    expectUntouched();
  }
}

TEST_F(ReleaseUpdaterTest, AnOlderOrEqualBuildIsNoUpdate) {
  for (const std::int64_t build : {1, 0}) {
    SCOPED_TRACE(build);
    delegate_ = RecordingDelegate();
    driver_ = std::make_shared<RecordingDriver>();
    Release release;
    release.version = "0.0.9";
    release.build = build;
    publish(release);
    auto checker = updater(ReleaseInstallation(root_));
    checker->checkForUpdateInformation();
    ASSERT_TRUE(executor_->runUntil([&] { return delegate_.calls() > 0; }));
    ASSERT_EQ(delegate_.aborted.size(), 1u);
    // A build of 0 is no valid entry at all; 1 is the running build.
    EXPECT_EQ(delegate_.aborted[0].code, build == 1 ? noUpdateFoundCode : feedInvalidCode);
    EXPECT_EQ(delegate_.calls(), 1u);

    runInstall(*checker);
    expectUntouched();
  }
}

TEST_F(ReleaseUpdaterTest, TheRunningBuildIsUpToDate) {
  Release release;
  release.build = 1;
  publish(release);
  auto installer = updater(ReleaseInstallation(root_));
  runInstall(*installer);
  EXPECT_EQ(driver_->upToDate, 1);
  ASSERT_EQ(delegate_.aborted.size(), 1u);
  EXPECT_EQ(delegate_.aborted[0].code, noUpdateFoundCode);
  expectUntouched();
}

TEST_F(ReleaseUpdaterTest, AnInstallationTheUserCannotWriteRefusesAndSaysSo) {
  publish({});
  EXPECT_FALSE(ReleaseInstallation::ofExecutable("/usr/bin/env"));
  auto installer = updater(std::nullopt);
  runInstall(*installer);
  ASSERT_EQ(driver_->failures.size(), 1u);
  EXPECT_EQ(driver_->failures[0],
            "Esta instalación de Quorvel no se puede actualizar desde la app porque no tienes "
            "permiso para modificarla. Actualízala con el gestor de paquetes del sistema.");
  EXPECT_EQ(delegate_.finished, 1);
  expectUntouched();
}

TEST_F(ReleaseUpdaterTest, TheRunningExecutableNamesItsInstallation) {
  const auto found = ReleaseInstallation::ofExecutable(root_ / "current" / "bin" / "quorvel");
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::canonical(found->root()), fs::canonical(root_));
}

TEST_F(ReleaseUpdaterTest, WithoutAFeedTheCheckFailsOnce) {
  auto checker = updater(ReleaseInstallation(root_));
  checker->checkForUpdateInformation();
  ASSERT_TRUE(executor_->runUntil([&] { return delegate_.calls() > 0; }));
  executor_->runUntilIdle();
  ASSERT_EQ(delegate_.aborted.size(), 1u);
  EXPECT_EQ(delegate_.aborted[0].code, feedUnreachableCode);
  EXPECT_EQ(delegate_.calls(), 1u);
}

// A server that takes the connection and never answers: the transport's timeout ends the check.
TEST_F(ReleaseUpdaterTest, AFeedThatNeverAnswersEndsTheCheckAfterTheTimeout) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string silent =
      "https://localhost:" + std::to_string(ntohs(address.sin_port)) + "/api/releases/linux";

  ReleaseUpdaterOptions options{silent, keys_.publicKey, 1,
                                core::HttpClient(standin::testing::certDir() / "ca.pem"),
                                ReleaseInstallation(root_)};
  options.feedTimeout = std::chrono::milliseconds(300);
  ReleaseUpdater checker(std::move(options), delegate_, driver_);
  checker.startUpdater();
  checker.checkForUpdateInformation();
  ASSERT_TRUE(executor_->runUntil([&] { return delegate_.calls() > 0; }));
  executor_->runUntilIdle();
  ASSERT_EQ(delegate_.aborted.size(), 1u);
  EXPECT_EQ(delegate_.aborted[0].code, feedUnreachableCode);
  EXPECT_EQ(delegate_.calls(), 1u);
  ::close(listener);
}

TEST(ReleaseFeed, RefusesMalformedEntries) {
  const std::string feed = "https://localhost:8443/api/releases/linux";
  const std::string signature(88, 'A');  // 64 zero bytes in base64, padded
  const std::string good = std::string("{\"version\":\"1.0.0\",\"build\":3,") +
                           "\"archive\":\"https://localhost:8443/api/releases/linux/q.tar.gz\"," +
                           "\"length\":10,\"signature\":\"" + signature.substr(0, 86) + "==\"}";
  ASSERT_TRUE(parseReleaseFeed(good, feed));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "nope"},
      {"array", "[]"},
      {"version with a slash",
       R"({"version":"../x","build":3,"archive":"https://localhost:8443/a","length":10,"signature":")" +
           signature.substr(0, 86) + "==\"}"},
      {"build as text",
       R"({"version":"1","build":"3","archive":"https://localhost:8443/a","length":10,"signature":")" +
           signature.substr(0, 86) + "==\"}"},
      {"no length",
       R"({"version":"1","build":3,"archive":"https://localhost:8443/a","signature":")" +
           signature.substr(0, 86) + "==\"}"},
      {"short signature",
       R"({"version":"1","build":3,"archive":"https://localhost:8443/a","length":10,"signature":"AAAA"})"},
      {"credentials in the archive address",
       R"({"version":"1","build":3,"archive":"https://u@localhost:8443/a","length":10,"signature":")" +
           signature.substr(0, 86) + "==\"}"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parseReleaseFeed(body, feed));
  }
}

}  // namespace
}  // namespace quorvel::services
