// Our updater against the stand-in's release feed: a release signed at test time installs into
// a temporary installation; every damaged or misplaced release is refused with the installed
// version untouched.
#include "services/updates/release_updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
};

// One entry of a test archive: a file unless another type is given.
struct Entry {
  std::string name;
  std::string content = {};
  int mode = 0644;
  unsigned type = AE_IFREG;
  std::string link = {};      // a symbolic link's target
  std::string hardlink = {};  // a hard link's target
};

// A gzip-compressed tar of the entries.
std::string tarOf(const std::vector<Entry>& entries) {
  std::vector<char> buffer(8 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& file : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, file.name.c_str());
    archive_entry_set_filetype(entry, file.type);
    archive_entry_set_perm(entry, file.mode);
    if (!file.link.empty()) archive_entry_set_symlink(entry, file.link.c_str());
    if (!file.hardlink.empty()) archive_entry_set_hardlink(entry, file.hardlink.c_str());
    if (file.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    const bool data = file.type == AE_IFREG && file.hardlink.empty();
    archive_entry_set_size(entry, data ? static_cast<la_int64_t>(file.content.size()) : 0);
    archive_write_header(writer, entry);
    if (data) archive_write_data(writer, file.content.data(), file.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// An installed prefix as tar -C makes it: the folder itself, the program and a file that tells
// the version.
std::vector<Entry> releaseFiles(const std::string& marker) {
  return {{"./", "", 0755, AE_IFDIR},
          {"./bin/quorvel", "#!/bin/sh\necho " + marker + "\n", 0755},
          {"./share/quorvel/VERSION", marker + "\n", 0644}};
}

std::string releaseArchive(const std::string& marker) {
  return tarOf(releaseFiles(marker));
}

std::vector<Entry> withEntries(std::vector<Entry> more) {
  auto entries = releaseFiles("new");
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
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
  void showDownloading(const UpdateItem& item, std::function<void()> cancelIt) override {
    downloading.push_back(item);
    cancel = std::move(cancelIt);
  }
  void bringForward() override { ++broughtForward; }
  void showUpToDate() override { ++upToDate; }
  void showInstallFailed(std::string_view message) override { failures.emplace_back(message); }
  void relaunch(const fs::path& executable) override { relaunched.push_back(executable); }

  std::vector<UpdateItem> downloading;
  std::function<void()> cancel;
  int broughtForward = 0;
  int upToDate = 0;
  std::vector<std::string> failures;
  std::vector<fs::path> relaunched;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Another program holding a folder's lock (folder_lock_child), until `release` or its end.
class FolderLockHolder {
 public:
  explicit FolderLockHolder(const fs::path& folder) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string folderText = folder.string();
    // Long enough for any passing test; it only ends a test that waits on the lock.
    char seconds[] = "30";
    char* const arguments[] = {const_cast<char*>(FOLDER_LOCK_CHILD),
                               const_cast<char*>(folderText.c_str()), seconds, nullptr};
    if (::posix_spawn(&child_, FOLDER_LOCK_CHILD, &actions, nullptr, arguments, environ) != 0) {
      child_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    char line[5] = {};
    held_ = child_ > 0 && ::read(output[0], line, sizeof line) == 5 &&
            std::string_view(line, 5) == "held\n";
    ::close(output[0]);
  }
  ~FolderLockHolder() { release(); }
  FolderLockHolder(const FolderLockHolder&) = delete;
  FolderLockHolder& operator=(const FolderLockHolder&) = delete;

  bool held() const { return held_; }
  // Whether it still holds the lock: it has not ended.
  bool holding() const { return child_ > 0 && ::waitpid(child_, nullptr, WNOHANG) == 0; }
  void release() {
    if (input_ >= 0) ::close(std::exchange(input_, -1));
    if (child_ > 0) ::waitpid(std::exchange(child_, 0), nullptr, 0);
  }

 private:
  pid_t child_ = 0;
  int input_ = -1;
  bool held_ = false;
};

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

  // Publishes a release signed with the test's key; `alterFeed` may then change what the feed
  // says, and `served` what the archive address serves.
  struct Release {
    std::string version = "0.2.0";
    std::int64_t build = 2;
    std::string archive = releaseArchive("new");
    std::string archiveUrl;
    std::function<void(nlohmann::json&)> alterFeed;
    std::optional<std::string> served;
    std::optional<std::string> redirect;
  };
  void publish(Release release) {
    const std::string name = "quorvel-" + release.version + ".tar.gz";
    if (release.archiveUrl.empty()) release.archiveUrl = feedUrl() + "/" + name;
    auto feed = nlohmann::json::parse(standin::signedReleaseFeed(
        {release.version, release.build, release.archiveUrl, release.archive}, keys_.secretKey));
    if (release.alterFeed) release.alterFeed(feed);
    server_->publishRelease(standin::PublishedRelease{
        feed.dump(), name, release.served.value_or(release.archive), release.redirect});
  }

  // The feed's signature of another release, signed with `signer`.
  static std::string signatureOf(const standin::ReleaseToSign& release, const KeyPair& signer) {
    return nlohmann::json::parse(standin::signedReleaseFeed(release, signer.secretKey))
        .at("signature")
        .get<std::string>();
  }

  bool archiveWasRequested() const {
    for (const auto& request : server_->receivedRequests()) {
      if (request.target.starts_with("/api/releases/linux/")) return true;
    }
    return false;
  }

  fs::path versions() const { return root_ / "versions"; }

  std::vector<std::string> versionFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(versions())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void runInstall(ReleaseUpdater& updater) {
    updater.checkForUpdates();
    ASSERT_TRUE(executor_->runUntil([&] { return !updater.busy(); }));
    executor_->runUntilIdle();
  }

  // Runs the updater's work until `done`, moving the fake clock on by `step` whenever only a
  // timed wait is left (an install waiting to try the versions folder again). Answers how often
  // the clock moved, or -1 when nothing was left to run.
  int runMovingTheClock(const std::function<bool()>& done, std::chrono::milliseconds step) {
    for (int moves = 0; moves < 1000; ++moves) {
      const bool settled = executor_->runUntil(
          [&] { return done() || executor_->pendingCount() > executor_->readyCount(); });
      if (done()) return moves;
      if (!settled) return -1;
      executor_->advance(step);
    }
    return -1;
  }

  // The running version stays current and alone: no new version, no staging folder.
  void expectUntouched() {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.1.0-1"));
    EXPECT_EQ(versionFolders(), std::vector<std::string>{"0.1.0-1"});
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

// Every way a release can be wrong, from the feed to the last archive entry: each is refused with
// its own text, nothing lands outside the installation, and the running version stays.
TEST_F(ReleaseUpdaterTest, DamagedOrMisplacedReleasesAreRefusedAndNothingChanges) {
  restartRecording();
  const std::string good = releaseArchive("new");
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 0x20;
  const KeyPair stranger;
  // Where an escaping entry would land: beside the installation's root.
  const fs::path escaped = workDir_ / "escaped";
  const fs::path outsideFile = workDir_ / "outside-secret";
  std::ofstream(outsideFile) << "secret\n";

  const std::string other = "https://127.0.0.1:" + std::to_string(server_->port()) +
                            "/api/releases/linux/quorvel-0.2.0.tar.gz";
  const std::string notVerified =
      "La actualización descargada no supera la verificación de firma. No se ha instalado nada.";
  const std::string downloadFailed =
      "No se pudo descargar la actualización. Revisa la conexión e inténtalo de nuevo.";
  const std::string installFailed =
      "No se pudo instalar la actualización. Se conserva la versión actual.";
  const std::string unreadable =
      "No se pudo leer la información de la actualización. No se ha instalado nada.";
  const auto holding = [](std::vector<Entry> more) {
    return [archive = tarOf(withEntries(std::move(more)))](Release& r) { r.archive = archive; };
  };
  struct Case {
    const char* name;
    std::function<void(Release&)> spoil;
    std::string failure;
    bool downloads = true;  // false: refused from the feed alone
  };
  const std::vector<Case> cases = {
      // What the statement signs.
      {"an old release relabelled as a newer build",
       [&](Release& r) {
         r.archive = releaseArchive("old-signed");
         r.version = "0.0.3";
         r.build = 1;
         r.alterFeed = [](nlohmann::json& feed) {
           feed["version"] = "0.2.0";
           feed["build"] = 7;
         };
       },
       notVerified, false},
      {"a statement signed for another build",
       [&](Release& r) {
         const auto signature = signatureOf({"0.2.0", 3, "", good}, keys_);
         r.alterFeed = [signature](nlohmann::json& feed) { feed["signature"] = signature; };
       },
       notVerified, false},
      {"a signature of another key",
       [&](Release& r) {
         const auto signature = signatureOf({"0.2.0", 2, "", good}, stranger);
         r.alterFeed = [signature](nlohmann::json& feed) { feed["signature"] = signature; };
       },
       notVerified, false},
      {"a length other than the signed one",
       [&](Release& r) {
         r.alterFeed = [n = good.size()](nlohmann::json& feed) { feed["length"] = n + 1; };
       },
       notVerified, false},
      {"a hash other than the signed one",
       [&](Release& r) {
         r.alterFeed = [](nlohmann::json& feed) { feed["sha256"] = std::string(64, '0'); };
       },
       notVerified, false},
      // What the archive address serves.
      {"an archive other than the signed one", [&](Release& r) { r.served = tampered; },
       notVerified},
      {"a truncated archive", [&](Release& r) { r.served = good.substr(0, good.size() - 10); },
       notVerified},
      {"a longer archive", [&](Release& r) { r.served = good + "extra"; }, notVerified},
      {"an http archive",
       [&](Release& r) {
         r.archiveUrl = "http://localhost:" + std::to_string(server_->port()) +
                        "/api/releases/linux/quorvel-0.2.0.tar.gz";
       },
       unreadable, false},
      {"an archive on another host", [&](Release& r) { r.archiveUrl = other; }, unreadable, false},
      {"a redirect to another host", [&](Release& r) { r.redirect = other; }, downloadFailed},
      {"a missing archive",
       [&](Release& r) { r.archiveUrl = feedUrl() + "/quorvel-missing.tar.gz"; }, downloadFailed},
      // What the archive holds (the installation's caps are 64 KiB and 16 entries).
      {"not an archive", [&](Release& r) { r.archive = "plain bytes, signed but no tar"; },
       installFailed},
      {"an entry climbing out with ..", holding({{"../../../../escaped", "x"}}), installFailed},
      {"an absolute entry", holding({{escaped.string(), "x"}}), installFailed},
      {"a link to an absolute path",
       holding({{"share/passwd", "", 0777, AE_IFLNK, outsideFile.string()}}), installFailed},
      {"a link climbing out", holding({{"share/up", "", 0777, AE_IFLNK, "../../../.."}}),
       installFailed},
      {"a link climbing out through another link",
       holding({{"a/b/c/top", "", 0777, AE_IFLNK, "../../.."},
                {"a/b/c/out", "", 0777, AE_IFLNK, "top/../../.."}}),
       installFailed},
      {"a hard link", holding({{"share/copy", "", 0644, AE_IFREG, "", outsideFile.string()}}),
       installFailed},
      {"a device node", holding({{"share/null", "", 0666, AE_IFCHR}}), installFailed},
      {"a FIFO", holding({{"share/pipe", "", 0644, AE_IFIFO}}), installFailed},
      {"more bytes than the cap",
       holding(
           {{"share/a", std::string(40 * 1024, 'a')}, {"share/b", std::string(40 * 1024, 'b')}}),
       installFailed},
      {"more entries than the cap",
       [&](Release& r) {
         std::vector<Entry> many;
         for (int i = 0; i < 15; ++i) many.push_back({"share/f" + std::to_string(i), "f"});
         r.archive = tarOf(withEntries(std::move(many)));
       },
       installFailed},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = RecordingDelegate();
    driver_ = std::make_shared<RecordingDriver>();
    server_->clearReceivedRequests();
    Release release;
    release.archive = good;
    c.spoil(release);
    publish(release);
    auto installer = updater(ReleaseInstallation(root_, {64 * 1024, 16}));
    runInstall(*installer);
    ASSERT_EQ(driver_->failures.size(), 1u);
    EXPECT_EQ(driver_->failures[0], c.failure);
    EXPECT_EQ(delegate_.finished, 1);
    EXPECT_EQ(archiveWasRequested(), c.downloads);
    expectUntouched();
    EXPECT_FALSE(fs::exists(fs::symlink_status(escaped)));
    EXPECT_EQ(readFile(outsideFile), "secret\n");
  }
}

// A release may carry any mode, but no setuid, setgid or sticky bit survives the install: the
// files are installed without them.
TEST_F(ReleaseUpdaterTest, SpecialModeBitsAreDropped) {
  Release release;
  release.archive = tarOf({{"bin/quorvel", "#!/bin/sh\necho new\n", 04755},
                           {"bin/helper", "#!/bin/sh\n", 02755},
                           {"share/shared", "", 01777, AE_IFDIR}});
  publish(release);
  auto installer = updater(ReleaseInstallation(root_));
  runInstall(*installer);
  EXPECT_EQ(driver_->failures, std::vector<std::string>{});
  ASSERT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.2.0-2"));
  for (const char* name : {"bin/quorvel", "bin/helper", "share/shared"}) {
    SCOPED_TRACE(name);
    struct stat info {};
    ASSERT_EQ(::stat((root_ / "current" / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  }
}

// The caps a release never reaches, as the README states them.
TEST(UnpackLimits, AreOneGibibyteAndAHundredThousandEntries) {
  const UnpackLimits limits;
  EXPECT_EQ(limits.maxBytes, 1073741824u);
  EXPECT_EQ(limits.maxEntries, 100000u);
}

// Staging folders that a process left when it died go at the next check; nothing else of the
// installation does: not a folder of another name, a file or a link of that name, a folder a
// live process holds, nor the current version whatever it is called.
TEST_F(ReleaseUpdaterTest, ACheckRemovesStaleStagingFoldersAndNothingElse) {
  const ReleaseInstallation installation(root_);
  const StagingFolder live = installation.beginStaging();
  std::ofstream(live.archiveFile()) << "downloading";

  const fs::path current = versions() / ".incoming-00000000000000aa";
  fs::create_directories(current / "bin");
  std::ofstream(current / "bin" / "quorvel") << "#!/bin/sh\necho current\n";
  fs::remove(root_ / "current");
  fs::create_directory_symlink("versions/.incoming-00000000000000aa", root_ / "current");

  const fs::path outside = workDir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept") << "kept";

  struct Planted {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const auto folder = [](const fs::path& path) {
    fs::create_directories(path / "prefix" / "bin");
    std::ofstream(path / "prefix" / "bin" / "quorvel") << "half";
  };
  const std::vector<Planted> planted = {
      {".incoming-0123456789abcdef", folder, true},
      {".incoming-fedcba9876543210", folder, true},
      {".incoming-notours", folder, false},
      {".incoming-0123456789ABCDEF", folder, false},
      {".incoming-0123456789abcde", folder, false},
      {"incoming-0123456789abcdef", folder, false},
      {".incoming-1111111111111111", [](const fs::path& path) { std::ofstream(path) << "a file"; },
       false},
      {".incoming-2222222222222222",
       [&](const fs::path& path) { fs::create_directory_symlink(outside, path); }, false},
  };
  for (const auto& p : planted) p.make(versions() / p.name);

  auto checker = updater(installation);
  checker->checkForUpdateInformation();
  ASSERT_TRUE(executor_->runUntil([&] { return delegate_.calls() > 0; }));
  executor_->runUntilIdle();

  for (const auto& p : planted) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(versions() / p.name)), !p.removed);
  }
  EXPECT_EQ(readFile(current / "bin" / "quorvel"), "#!/bin/sh\necho current\n");
  EXPECT_EQ(readFile(live.archiveFile()), "downloading");
  EXPECT_EQ(readFile(outside / "kept"), "kept");
  EXPECT_TRUE(fs::is_directory(versions() / "0.1.0-1"));
}

// Any program that can open the versions folder can hold its lock for as long as it likes. A
// check still asks the feed and answers (its clean-up skips); an install tries again for a short
// while and then says so, "Cancelar" ends it while it waits, and nothing changes. An install
// still trying once the lock goes installs.
TEST_F(ReleaseUpdaterTest, AVersionsFolderHeldByAnotherProgramStallsNeitherCheckNorInstall) {
  restartRecording();
  publish({});
  // Left by an install that died: the clean-up would remove it.
  const fs::path stale = versions() / ".incoming-0123456789abcdef";
  fs::create_directories(stale / "prefix");
  FolderLockHolder holder(versions());
  ASSERT_TRUE(holder.held());

  const auto step = std::chrono::milliseconds(100);
  ReleaseUpdaterOptions options{feedUrl(), keys_.publicKey, 1,
                                core::HttpClient(standin::testing::certDir() / "ca.pem"),
                                ReleaseInstallation(root_)};
  options.lockWait = std::chrono::milliseconds(500);
  options.lockRetryInterval = step;
  ReleaseUpdater updater(std::move(options), delegate_, driver_);
  updater.startUpdater();
  const auto unchanged = [&] {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.1.0-1"));
    EXPECT_EQ(versionFolders(),
              (std::vector<std::string>{".incoming-0123456789abcdef", "0.1.0-1"}));
    EXPECT_TRUE(driver_->relaunched.empty());
    EXPECT_FALSE(archiveWasRequested());
  };

  // Only a timed wait is left: the install tried and waits to try again.
  const auto retryWaits = [&] { return executor_->pendingCount() > executor_->readyCount(); };

  updater.checkForUpdateInformation();
  ASSERT_TRUE(executor_->runUntil([&] { return delegate_.calls() > 0; }));
  executor_->runUntilIdle();
  EXPECT_EQ(delegate_.found, std::vector<UpdateItem>{(UpdateItem{"2", "0.2.0"})});
  unchanged();

  {
    SCOPED_TRACE("install");
    updater.checkForUpdates();
    const int moves = runMovingTheClock([&] { return !updater.busy(); }, step);
    EXPECT_GE(moves, 1);
    EXPECT_LE(moves, 5);
    EXPECT_EQ(driver_->downloading.size(), 1u);
    EXPECT_EQ(driver_->failures,
              std::vector<std::string>{
                  "Otra instalación de Quorvel está en curso. Inténtalo de nuevo más tarde."});
    unchanged();
  }
  {
    SCOPED_TRACE("cancelled while it waits");
    updater.checkForUpdates();
    ASSERT_TRUE(executor_->runUntil(retryWaits));
    ASSERT_EQ(driver_->downloading.size(), 2u);
    driver_->cancel();
    EXPECT_EQ(runMovingTheClock([&] { return !updater.busy(); }, step), 1);
    EXPECT_EQ(driver_->failures.size(), 1u);
    unchanged();
  }
  {
    SCOPED_TRACE("the lock goes while it waits");
    updater.checkForUpdates();
    ASSERT_TRUE(executor_->runUntil(retryWaits));
    ASSERT_EQ(driver_->downloading.size(), 3u);
    holder.release();
    EXPECT_GE(runMovingTheClock([&] { return !updater.busy(); }, step), 1);
    EXPECT_EQ(driver_->failures.size(), 1u);
    ASSERT_EQ(driver_->relaunched.size(), 1u);
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.2.0-2"));
    EXPECT_EQ(versionFolders(), (std::vector<std::string>{"0.1.0-1", "0.2.0-2"}));
  }
}

// Quitting while another program holds the versions folder: an updater that checked and is
// waiting to try its install again ends at once, the lock still held.
TEST_F(ReleaseUpdaterTest, QuittingNeverWaitsForTheVersionsFolder) {
  publish({});
  FolderLockHolder holder(versions());
  ASSERT_TRUE(holder.held());
  std::string key;
  for (const unsigned char c : keys_.publicKey) {
    static constexpr char hex[] = "0123456789abcdef";
    key += hex[c >> 4];
    key += hex[c & 15];
  }
  const std::string rootText = root_.string();
  const std::string feed = feedUrl();
  const std::string ca = (standin::testing::certDir() / "ca.pem").string();
  char* const arguments[] = {
      const_cast<char*>(RELEASE_BUSY_CHILD), const_cast<char*>(rootText.c_str()),
      const_cast<char*>(feed.c_str()),       const_cast<char*>(ca.c_str()),
      const_cast<char*>(key.c_str()),        nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, RELEASE_BUSY_CHILD, nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(holder.holding()) << "the updater ended only once the lock went";
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended with " << status;
  // 3: the check never answered; 4: the install never came to wait; 5: no feed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expectUntouched();
}

// Whether `name` (any length) can be opened under `folder`, walking one folder at a time.
bool reaches(const fs::path& folder, const std::string& name) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const fs::path path(name);
  for (auto part = path.begin(); fd >= 0 && part != path.end(); ++part) {
    const int next = ::openat(fd, part->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A release with a file whose path is far past the system's 4,096 bytes, refused by a later
// entry: what it unpacked goes with its staging folder, at every try.
TEST_F(ReleaseUpdaterTest, ARefusedReleaseWithAVeryLongPathLeavesNothing) {
  std::string deep = "share";
  for (int level = 0; level < 20; ++level) deep += "/" + std::string(250, 'a' + level);
  deep += "/file";
  ASSERT_GT(deep.size(), 5000u);
  const std::string archive =
      tarOf(withEntries({{deep, "deep"}, {"share/hard", "", 0644, AE_IFREG, "", "bin/quorvel"}}));
  const ReleaseInstallation installation(root_);
  ReleaseEntry entry;
  entry.version = "0.2.0";
  entry.build = 2;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    {
      const StagingFolder staging = installation.beginStaging();
      std::ofstream(staging.archiveFile(), std::ios::binary) << archive;
      EXPECT_THROW(installation.install(staging, entry), InstallError);
      EXPECT_TRUE(reaches(staging.path() / "prefix", deep));
    }
    expectUntouched();
  }
}

// The removal reaches every depth, far past the folders it keeps open at once, with entries
// beside each folder on the way, and never leaves its tree: a link to a folder or a file outside
// is removed as a link, and what it points at stays as it was.
TEST_F(ReleaseUpdaterTest, RemovingATreeRemovesEverythingInItAndNothingOutside) {
  const fs::path outside = workDir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept") << "kept";
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path tree = workDir_ / "tree";
  fs::path folder = tree;
  std::vector<fs::path> sealed;
  for (int level = 0; level < 40; ++level) {
    fs::create_directories(folder / "side");
    std::ofstream(folder / "side" / "x") << level;
    // Names of each level's own, so that some come after the next folder in any listing order.
    for (int file = 0; file < 8; ++file) {
      std::ofstream(folder / ("f" + std::to_string(level) + "-" + std::to_string(file))) << file;
    }
    fs::create_directory_symlink(outside, folder / "out");
    fs::create_symlink(outside / "kept", folder / "kept");
    if (level % 10 == 5) sealed.push_back(folder);
    folder /= "d";
  }
  fs::create_directories(folder);
  // Folders of a release without write or any permission.
  for (const auto& path : sealed)
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(sealed.back() / "side", fs::perms::none);
  const fs::path link = workDir_ / "link";
  fs::create_directory_symlink(outside, link);

  EXPECT_TRUE(removeTree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(removeTree(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(removeTree(workDir_ / "never-there"));
  EXPECT_EQ(readFile(outside / "kept"), "kept");
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(outside, fs::perms::owner_all);
}

// "Cancelar" while one large entry is being written: unpacking stops between its blocks, right
// after the cancel and long before the entry ends, and nothing of the release stays.
TEST_F(ReleaseUpdaterTest, CancellingDuringALargeEntryStopsWithinIt) {
  constexpr std::uintmax_t size = 16 << 20;
  const ReleaseInstallation installation(root_);
  ReleaseEntry entry;
  entry.version = "0.2.0";
  entry.build = 2;
  std::uintmax_t atCancel = 0;
  std::uintmax_t written = 0;
  {
    const StagingFolder staging = installation.beginStaging();
    std::string content;
    while (content.size() < size) content += "Quorvel ";
    std::ofstream(staging.archiveFile(), std::ios::binary)
        << tarOf(withEntries({{"share/big", content}, {"share/after", "x"}}));
    const fs::path big = staging.path() / "prefix" / "share" / "big";
    // The user cancels as soon as the entry is being written.
    bool cancelled = false;
    const auto stop = [&] {
      std::error_code error;
      if (const auto now = fs::file_size(big, error); !cancelled && !error && now > 0) {
        cancelled = true;
        atCancel = now;
      }
      return cancelled;
    };
    EXPECT_THROW(installation.install(staging, entry, stop), InstallError);
    ASSERT_TRUE(cancelled);
    // What is on disk: the unpacker gives the file its full length, as a hole.
    struct stat info {};
    ASSERT_EQ(::stat(big.c_str(), &info), 0);
    written = static_cast<std::uintmax_t>(info.st_blocks) * 512;
  }
  EXPECT_LT(atCancel, size);
  EXPECT_LT(written, size / 4);
  expectUntouched();
}

// An install killed while it unpacks leaves the running version current and runnable; what it
// left is removed by the next install, which then succeeds.
TEST_F(ReleaseUpdaterTest, AnInstallKilledWhileUnpackingLeavesTheOldVersionAndIsCleanedUp) {
  // A file far larger than the child may write: it dies in the middle of unpacking it.
  const fs::path archive = workDir_ / "big.tar.gz";
  std::ofstream(archive, std::ios::binary)
      << tarOf(withEntries({{"share/big", std::string(4 << 20, '\0')}}));
  const std::string rootText = root_.string();
  const std::string archiveText = archive.string();
  char* const arguments[] = {const_cast<char*>(RELEASE_INSTALL_CHILD),
                             const_cast<char*>(rootText.c_str()),
                             const_cast<char*>(archiveText.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, RELEASE_INSTALL_CHILD, nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // It died half-way: its staging folder holds part of the new version.
  const auto folders = versionFolders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].rfind(".incoming-", 0), 0u);
  EXPECT_TRUE(fs::exists(versions() / folders[0] / "prefix" / "bin" / "quorvel"));
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.1.0-1"));
  std::string output;
  if (FILE* pipe = ::popen((root_ / "current" / "bin" / "quorvel").c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0);
  }
  EXPECT_EQ(output, "old\n");

  publish({});
  auto installer = updater(ReleaseInstallation(root_));
  runInstall(*installer);
  EXPECT_EQ(driver_->failures, std::vector<std::string>{});
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.2.0-2"));
  EXPECT_EQ(versionFolders(), (std::vector<std::string>{"0.1.0-1", "0.2.0-2"}));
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

// A release host that announces a signed release and serves the first half of its archive,
// then sends nothing more (the connection stays open) until it is stopped.
class StallingReleaseHost {
 public:
  StallingReleaseHost(const KeyPair& keys, const std::string& archive)
      : server_((standin::testing::certDir() / "standin.pem").c_str(),
                (standin::testing::certDir() / "standin.key").c_str()) {
    // One request per connection: a connection kept for the next request would hold the stop
    // for the library's keep-alive time.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    const std::string feed = standin::signedReleaseFeed(
        {"0.2.0", 2, feedUrl() + "/quorvel-0.2.0.tar.gz", archive}, keys.secretKey);
    server_.Get("/api/releases/linux", [feed](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed, "application/json");
    });
    server_.Get("/api/releases/linux/quorvel-0.2.0.tar.gz",
                [this, archive](const httplib::Request&, httplib::Response& res) {
                  res.set_content_provider(
                      archive.size(), "application/gzip",
                      [this, archive](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0) return sink.write(archive.data(), archive.size() / 2);
                        while (!stopping_)
                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        return false;
                      });
                });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~StallingReleaseHost() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string feedUrl() const {
    return "https://localhost:" + std::to_string(port_) + "/api/releases/linux";
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The archive may take as long as it needs as a whole; it is the silence that ends it, after
// 30 s in the application. A versions folder held by another program is tried for 3 s.
TEST(ReleaseUpdaterOptions, TheArchiveHasAStallLimitOfThirtySeconds) {
  const ReleaseUpdaterOptions options;
  EXPECT_EQ(options.archiveStallTimeout, std::chrono::seconds(30));
  EXPECT_EQ(options.feedTimeout, std::chrono::seconds(30));
  EXPECT_EQ(options.lockWait, std::chrono::seconds(3));
}

// A host that stops sending in the middle of the archive: the install ends at the stall limit
// with the download text, and nothing of it is left.
TEST_F(ReleaseUpdaterTest, AnArchiveThatStopsComingEndsAtTheStallLimit) {
  StallingReleaseHost host(keys_, releaseArchive("new"));
  ReleaseUpdaterOptions options{host.feedUrl(), keys_.publicKey, 1,
                                core::HttpClient(standin::testing::certDir() / "ca.pem"),
                                ReleaseInstallation(root_)};
  options.archiveStallTimeout = std::chrono::seconds(1);
  ReleaseUpdater installer(std::move(options), delegate_, driver_);
  installer.startUpdater();
  installer.checkForUpdates();
  // Well short of the application's 30 s, which would end it too.
  ASSERT_TRUE(executor_->runUntil([&] { return !installer.busy(); }, std::chrono::seconds(25)));
  executor_->runUntilIdle();
  EXPECT_EQ(driver_->failures,
            std::vector<std::string>{
                "No se pudo descargar la actualización. Revisa la conexión e inténtalo de nuevo."});
  EXPECT_EQ(delegate_.finished, 1);
  expectUntouched();
}

// "Cancelar" while the archive comes: the transfer stops, what it wrote goes, the running
// version stays and nothing is said. Asking to install meanwhile brings the install forward.
TEST_F(ReleaseUpdaterTest, CancellingAnInstallLeavesNothingStaged) {
  // Bytes that do not compress: half the archive is more than a write buffer holds.
  std::string noise(256 * 1024, '\0');
  randombytes_buf(noise.data(), noise.size());
  StallingReleaseHost host(keys_, tarOf(withEntries({{"share/data", noise}})));
  ReleaseUpdaterOptions options{host.feedUrl(), keys_.publicKey, 1,
                                core::HttpClient(standin::testing::certDir() / "ca.pem"),
                                ReleaseInstallation(root_)};
  ReleaseUpdater installer(std::move(options), delegate_, driver_);
  installer.startUpdater();
  installer.checkForUpdates();
  // The first half of the archive is written to a staging folder.
  const auto staged = [&] {
    for (const auto& name : versionFolders()) {
      std::error_code error;
      const auto size = fs::file_size(versions() / name / "release.archive", error);
      if (!error && size > 0) return true;
    }
    return false;
  };
  // The download's thread posts nothing while it writes: looked at every few milliseconds.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!executor_->runUntil(staged, std::chrono::milliseconds(5)) &&
         std::chrono::steady_clock::now() < limit) {
  }
  ASSERT_TRUE(staged());
  ASSERT_EQ(driver_->downloading.size(), 1u);
  ASSERT_TRUE(driver_->cancel);
  EXPECT_FALSE(installer.canCheckForUpdates());
  installer.checkForUpdates();
  EXPECT_EQ(driver_->broughtForward, 1);

  driver_->cancel();
  ASSERT_TRUE(executor_->runUntil([&] { return !installer.busy(); }, std::chrono::seconds(25)));
  executor_->runUntilIdle();
  EXPECT_EQ(driver_->failures, std::vector<std::string>{});
  EXPECT_EQ(delegate_.finished, 1);
  expectUntouched();
}

// At install time a feed that answers but cannot be read says so; one that cannot be reached
// is a matter of the connection.
TEST_F(ReleaseUpdaterTest, AFeedThatCannotBeReadAtInstallSaysSo) {
  const std::string unreadable =
      "No se pudo leer la información de la actualización. No se ha instalado nada.";
  const std::string downloadFailed =
      "No se pudo descargar la actualización. Revisa la conexión e inténtalo de nuevo.";
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string feedUrl;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"not an entry",
       [&] {
         server_->publishRelease(
             standin::PublishedRelease{"{\"version\": 3}", "quorvel-0.2.0.tar.gz", "", {}});
       },
       feedUrl(), unreadable},
      {"no release published", [&] { server_->publishRelease(std::nullopt); }, feedUrl(),
       unreadable},
      {"a signed entry past 64 KiB",
       [&] {
         Release release;
         release.alterFeed = [](nlohmann::json& feed) {
           feed["notes"] = std::string(64 << 10, 'x');
         };
         publish(release);
       },
       feedUrl(), unreadable},
      {"nobody there", [] {}, "https://localhost:1/api/releases/linux", downloadFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = RecordingDelegate();
    driver_ = std::make_shared<RecordingDriver>();
    c.serve();
    ReleaseUpdaterOptions options{c.feedUrl, keys_.publicKey, 1,
                                  core::HttpClient(standin::testing::certDir() / "ca.pem"),
                                  ReleaseInstallation(root_)};
    ReleaseUpdater installer(std::move(options), delegate_, driver_);
    installer.startUpdater();
    runInstall(installer);
    EXPECT_EQ(driver_->failures, std::vector<std::string>{c.failure});
    expectUntouched();
  }
}

// A refused release whose archive holds folders without write permission leaves nothing behind
// for a user who is not root (root may remove anything, so the install runs as nobody then).
TEST_F(ReleaseUpdaterTest, ARefusedReleaseWithUnwritableFoldersLeavesNothing) {
  // No program in it: refused once everything is unpacked and the folders have their modes.
  const fs::path archive = workDir_ / "sealed.tar.gz";
  std::ofstream(archive, std::ios::binary) << tarOf({{"./", "", 0755, AE_IFDIR},
                                                     {"share/open", "", 0555, AE_IFDIR},
                                                     {"share/open/file", "x"},
                                                     {"share/sealed", "", 0, AE_IFDIR},
                                                     {"share/sealed/deep", "", 0555, AE_IFDIR},
                                                     {"share/sealed/deep/file", "y"}});
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    fs::permissions(workDir_,
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& path : {root_, root_ / "versions", root_ / "versions" / "0.1.0-1",
                             root_ / "versions" / "0.1.0-1" / "bin", archive}) {
      ASSERT_EQ(::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    }
    ASSERT_EQ(::lchown((root_ / "current").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const std::string rootText = root_.string();
  const std::string archiveText = archive.string();
  char* const arguments[] = {const_cast<char*>(RELEASE_REFUSED_CHILD),
                             const_cast<char*>(rootText.c_str()),
                             const_cast<char*>(archiveText.c_str()), nullptr};
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, RELEASE_REFUSED_CHILD, nullptr, nullptr, arguments, environ),
              0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 0: refused as a user who is not root; 5: root could not become nobody.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    expectUntouched();
  }
}

TEST(ReleaseFeed, RefusesMalformedEntries) {
  const std::string feed = "https://localhost:8443/api/releases/linux";
  const nlohmann::json good = {
      {"version", "1.0.0"},
      {"build", 3},
      {"archive", "https://localhost:8443/api/releases/linux/q.tar.gz"},
      {"length", 10},
      {"sha256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
      {"signature", std::string(86, 'A') + "=="}};  // 64 zero bytes
  const auto entry = parseReleaseFeed(good.dump(), feed);
  ASSERT_TRUE(entry);
  // What the signer signs for this entry.
  EXPECT_EQ(releaseStatement(*entry),
            "quorvel-release-v1\nversion 1.0.0\nbuild 3\nlength 10\n"
            "sha256 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
  EXPECT_FALSE(verifyReleaseStatement(*entry, std::string(32, '\0')));

  const auto with = [&](const char* field, nlohmann::json value) {
    auto changed = good;
    if (value.is_null()) {
      changed.erase(field);
    } else {
      changed[field] = std::move(value);
    }
    return changed.dump();
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "nope"},
      {"array", "[]"},
      {"version with a slash", with("version", "../x")},
      {"build as text", with("build", "3")},
      {"no length", with("length", nullptr)},
      {"short signature", with("signature", "AAAA")},
      {"credentials in the archive address", with("archive", "https://u@localhost:8443/a")},
      {"no hash", with("sha256", nullptr)},
      {"a short hash", with("sha256", std::string(62, '0'))},
      {"a hash in capitals", with("sha256", std::string(64, 'A'))},
      {"a hash with other letters", with("sha256", std::string(63, '0') + "g")},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parseReleaseFeed(body, feed));
  }
}

}  // namespace
}  // namespace quorvel::services
