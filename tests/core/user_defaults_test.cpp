#include "core/user_defaults.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::core {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

bool isPrefix(std::string_view prefix, std::string_view text) {
  return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-defaults-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------------------------
// Typed access, the same for both kinds

using Factory = std::function<std::unique_ptr<UserDefaults>(const fs::path&)>;

struct Kind {
  const char* name;
  Factory make;
};

class TypedAccess : public ::testing::TestWithParam<Kind> {
 protected:
  TemporaryFolder folder_;
  std::unique_ptr<UserDefaults> defaults_ =
      GetParam().make(folder_.path() / "quorvel" / "defaults.json");
};

TEST_P(TypedAccess, EachTypeReadsBackOnlyAsItself) {
  auto& d = *defaults_;
  EXPECT_TRUE(d.setString("Quorvel.workspaceTheme", "dark"));
  EXPECT_TRUE(d.setBool("Quorvel.pushConnected", true));
  EXPECT_TRUE(d.setInteger("Quorvel.count", -42));
  EXPECT_TRUE(d.setReal("Quorvel.ratio", 2.5));
  EXPECT_TRUE(d.setStringList("Quorvel.list", {"a", "ñ", ""}));

  EXPECT_EQ(d.string("Quorvel.workspaceTheme"), "dark");
  EXPECT_EQ(d.boolean("Quorvel.pushConnected"), true);
  EXPECT_EQ(d.integer("Quorvel.count"), -42);
  EXPECT_EQ(d.real("Quorvel.count"), -42.0);  // integers read as reals
  EXPECT_EQ(d.real("Quorvel.ratio"), 2.5);
  EXPECT_EQ(d.stringList("Quorvel.list"), (std::vector<std::string>{"a", "ñ", ""}));

  // Another type under the key reads as absent.
  EXPECT_EQ(d.boolean("Quorvel.workspaceTheme"), std::nullopt);
  EXPECT_EQ(d.string("Quorvel.pushConnected"), std::nullopt);
  EXPECT_EQ(d.integer("Quorvel.pushConnected"), std::nullopt);
  EXPECT_EQ(d.integer("Quorvel.ratio"), std::nullopt);
  EXPECT_EQ(d.string("Quorvel.list"), std::nullopt);
  EXPECT_EQ(d.stringList("Quorvel.workspaceTheme"), std::nullopt);
  EXPECT_EQ(d.string("Quorvel.missing"), std::nullopt);

  // A set replaces whatever type was there; remove leaves nothing.
  EXPECT_TRUE(d.setBool("Quorvel.workspaceTheme", false));
  EXPECT_EQ(d.string("Quorvel.workspaceTheme"), std::nullopt);
  EXPECT_EQ(d.boolean("Quorvel.workspaceTheme"), false);
  EXPECT_TRUE(d.remove("Quorvel.workspaceTheme"));
  EXPECT_EQ(d.boolean("Quorvel.workspaceTheme"), std::nullopt);
  EXPECT_TRUE(d.remove("Quorvel.neverSet"));
}

TEST_P(TypedAccess, ValuesWithoutAJsonFormAreRefusedAndLeaveTheOldValue) {
  auto& d = *defaults_;
  ASSERT_TRUE(d.setString("Quorvel.text", "antes"));
  ASSERT_TRUE(d.setReal("Quorvel.real", 1.0));
  EXPECT_FALSE(d.setString("Quorvel.text", "\xff\xfe"));
  EXPECT_FALSE(d.setStringList("Quorvel.text", {"ok", "\xc3"}));
  EXPECT_FALSE(d.setString("Quorvel.\xff", "x"));
  EXPECT_FALSE(d.setReal("Quorvel.real", std::nan("")));
  EXPECT_FALSE(d.setReal("Quorvel.real", std::numeric_limits<double>::infinity()));
  EXPECT_EQ(d.string("Quorvel.text"), "antes");
  EXPECT_EQ(d.real("Quorvel.real"), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TypedAccess,
    ::testing::Values(Kind{"Memory",
                           [](const fs::path&) -> std::unique_ptr<UserDefaults> {
                             return std::make_unique<MemoryUserDefaults>();
                           }},
                      Kind{"File",
                           [](const fs::path& file) -> std::unique_ptr<UserDefaults> {
                             return std::make_unique<FileUserDefaults>(file);
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The file

class FileUserDefaultsTest : public ::testing::Test {
 protected:
  TemporaryFolder temporary_;
  fs::path folder_ = temporary_.path() / "config" / "quorvel";
  fs::path file_ = folder_ / "defaults.json";
  FakeClock clock_;  // 2025-01-06 09:00:00 UTC
};

TEST_F(FileUserDefaultsTest, AnotherInstanceReadsEverythingBackAndUnknownEntriesSurvive) {
  fs::create_directories(folder_);
  writeFile(file_, R"({"Other.app": {"nested": [1, 2]}, "Quorvel.big": 18446744073709551615})");
  {
    FileUserDefaults d(file_, clock_);
    ASSERT_TRUE(d.setString("Quorvel.widgetDeviceID", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    ASSERT_TRUE(d.setBool("Quorvel.pushDisabled.X", true));
    ASSERT_TRUE(d.setInteger("Quorvel.int", std::numeric_limits<std::int64_t>::min()));
    ASSERT_TRUE(d.setReal("Quorvel.real", 0.1));
    ASSERT_TRUE(d.setStringList("Quorvel.list", {"uno", "dos"}));
  }
  FileUserDefaults again(file_, clock_);
  EXPECT_EQ(again.string("Quorvel.widgetDeviceID"), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EXPECT_EQ(again.boolean("Quorvel.pushDisabled.X"), true);
  EXPECT_EQ(again.integer("Quorvel.int"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(again.real("Quorvel.real"), 0.1);
  EXPECT_EQ(again.stringList("Quorvel.list"), (std::vector<std::string>{"uno", "dos"}));
  // Beyond the integer range: not an integer, still a number.
  EXPECT_EQ(again.integer("Quorvel.big"), std::nullopt);
  EXPECT_TRUE(again.real("Quorvel.big").has_value());

  auto stored = nlohmann::json::parse(readFile(file_));
  EXPECT_EQ(stored["Other.app"], nlohmann::json::parse(R"({"nested": [1, 2]})"));
}

TEST_F(FileUserDefaultsTest, WritesLeaveOnlyThePrivateFileInAPrivateFolder) {
  // Created with the folders missing, then again with a folder that others could read.
  for (bool folderExists : {false, true}) {
    SCOPED_TRACE(folderExists ? "folder existed with mode 0755" : "no folder yet");
    fs::remove_all(temporary_.path() / "config");
    if (folderExists) {
      fs::create_directories(folder_);
      ::chmod(folder_.c_str(), 0755);
    }
    FileUserDefaults d(file_, clock_);
    ASSERT_TRUE(d.setString("Quorvel.workspaceTheme", "light"));
    ASSERT_TRUE(d.setString("Quorvel.workspaceTheme", "system"));

    EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"defaults.json"}));
    EXPECT_EQ(modeOf(file_), 0600u);
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(nlohmann::json::parse(readFile(file_)),
              nlohmann::json::parse(R"({"Quorvel.workspaceTheme": "system"})"));
  }
}

TEST_F(FileUserDefaultsTest, ASharedFolderKeepsItsMode) {
  // A file placed straight into a folder like /tmp must not make that folder private.
  const auto shared = temporary_.path() / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  FileUserDefaults d(shared / "defaults.json", clock_);
  ASSERT_TRUE(d.setBool("Quorvel.pushConnected", false));
  EXPECT_EQ(modeOf(shared), 01777u);
  EXPECT_EQ(modeOf(shared / "defaults.json"), 0600u);
}

TEST_F(FileUserDefaultsTest, AWriteThatFailsHalfwayLeavesTheOldFileWhole) {
  FileUserDefaults d(file_, clock_);
  ASSERT_TRUE(d.setString("Quorvel.workspaceTheme", "dark"));
  const std::string before = readFile(file_);

  // Let the write run out of room partway: the process may not grow files past 1 KiB.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool stored = d.setString("Quorvel.large", std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(stored);
  EXPECT_EQ(readFile(file_), before);
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"defaults.json"}));
  // Kept for this run, and written with the next change that succeeds.
  EXPECT_EQ(d.string("Quorvel.large")->size(), 64u * 1024u);
  ASSERT_TRUE(d.remove("Quorvel.workspaceTheme"));
  FileUserDefaults again(file_, clock_);
  EXPECT_EQ(again.string("Quorvel.large")->size(), 64u * 1024u);
}

TEST_F(FileUserDefaultsTest, AFileThatIsNotAJsonObjectIsMovedAsideAndReadsAsEmpty) {
  const std::vector<std::string> contents = {
      "{\"Quorvel.a\": tru", "[1, 2]", "", "\"text\"", "null", "{\"a\": \"\xff\"}"};
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    writeFile(file_, content);

    FileUserDefaults d(file_, clock_);
    EXPECT_EQ(d.string("Quorvel.a"), std::nullopt);
    EXPECT_EQ(namesIn(folder_),
              (std::vector<std::string>{"defaults.json.corrupt-20250106T090000Z"}));
    EXPECT_EQ(readFile(folder_ / "defaults.json.corrupt-20250106T090000Z"), content);

    ASSERT_TRUE(d.setBool("Quorvel.a", true));
    EXPECT_EQ(FileUserDefaults(file_, clock_).boolean("Quorvel.a"), true);
  }
}

// Over 4 MiB a settings file is not read at all, however well formed: it costs no memory and
// is moved aside like a damaged one.
TEST_F(FileUserDefaultsTest, AFileOverTheCapIsMovedAsideAndReadsAsEmpty) {
  struct Case {
    const char* name;
    std::size_t padding;
    bool read;
  };
  const std::string head = R"({"Quorvel.a": true, "pad": ")";
  const std::string tail = "\"}";
  const std::size_t cap = 4 * 1024 * 1024;
  const Case cases[] = {
      {"exactly 4 MiB", cap - head.size() - tail.size(), true},
      {"one byte more", cap - head.size() - tail.size() + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string content = head + std::string(c.padding, 'x') + tail;
    writeFile(file_, content);

    FileUserDefaults d(file_, clock_);
    if (c.read) {
      EXPECT_EQ(d.boolean("Quorvel.a"), true);
      EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"defaults.json"}));
      continue;
    }
    EXPECT_EQ(d.boolean("Quorvel.a"), std::nullopt);
    EXPECT_EQ(namesIn(folder_),
              (std::vector<std::string>{"defaults.json.corrupt-20250106T090000Z"}));
    EXPECT_EQ(readFile(folder_ / "defaults.json.corrupt-20250106T090000Z"), content);
    ASSERT_TRUE(d.setBool("Quorvel.b", true));
    EXPECT_EQ(FileUserDefaults(file_, clock_).boolean("Quorvel.b"), true);
  }
}

TEST_F(FileUserDefaultsTest, AnEarlierCorruptCopyIsNeverReplaced) {
  fs::create_directories(folder_);
  writeFile(folder_ / "defaults.json.corrupt-20250106T090000Z", "first");
  writeFile(file_, "second");
  FileUserDefaults d(file_, clock_);
  EXPECT_EQ(readFile(folder_ / "defaults.json.corrupt-20250106T090000Z"), "first");
  EXPECT_EQ(readFile(folder_ / "defaults.json.corrupt-20250106T090000Z-2"), "second");
}

TEST_F(FileUserDefaultsTest, AnUnreadableFileIsNeverOverwritten) {
  // Something that cannot be read as a file, even by root.
  fs::create_directories(file_ / "keep");
  FileUserDefaults d(file_, clock_);
  EXPECT_FALSE(d.setBool("Quorvel.pushConnected", true));
  EXPECT_EQ(d.boolean("Quorvel.pushConnected"), true);
  EXPECT_TRUE(fs::is_directory(file_ / "keep"));
}

TEST_F(FileUserDefaultsTest, ANestingTooDeepIsCorruptAndFilesAreWrittenCompact) {
  fs::create_directories(folder_);
  const std::string deep =
      R"({"Quorvel.a": true, "Other.app": )" + std::string(300, '[') + std::string(300, ']') + "}";
  writeFile(file_, deep);
  FileUserDefaults d(file_, clock_);
  EXPECT_EQ(d.boolean("Quorvel.a"), std::nullopt);
  EXPECT_EQ(readFile(folder_ / "defaults.json.corrupt-20250106T090000Z"), deep);

  ASSERT_TRUE(d.setStringList("Quorvel.list", {"uno", "dos"}));
  ASSERT_TRUE(d.setBool("Quorvel.a", true));
  EXPECT_EQ(readFile(file_), "{\"Quorvel.a\":true,\"Quorvel.list\":[\"uno\",\"dos\"]}\n");
}

// Paths that are not a plain file of ours: never blocked on, never replaced, and the values
// are kept for this run.
TEST_F(FileUserDefaultsTest, OnlyARegularWritableFileIsReadWithoutWaitingAndReplaced) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::optional<bool> readsAs;  // the stored "Quorvel.a", when it can be read
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
      {"read-only file",
       [](const fs::path& p) {
         writeFile(p, R"({"Quorvel.a": false})");
         ::chmod(p.c_str(), 0400);
       },
       false},
      // A link is never followed, wherever it points: the defaults hold.
      {"symbolic link beside it",
       [](const fs::path& p) {
         writeFile(p.parent_path() / "elsewhere.json", R"({"Quorvel.a": false})");
         fs::create_symlink("elsewhere.json", p);
       },
       std::nullopt},
      {"symbolic link out of the folder",
       [](const fs::path& p) {
         const auto outside = p.parent_path().parent_path().parent_path() / "outside.json";
         writeFile(outside, R"({"Quorvel.a": false})");
         fs::create_symlink(outside, p);
       },
       std::nullopt},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "keep"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    c.make(file_);
    const auto before = fs::symlink_status(file_).type();
    const std::string content = fs::is_regular_file(file_) ? readFile(file_) : "";

    auto opening = std::async(std::launch::async,
                              [&] { return std::make_unique<FileUserDefaults>(file_, clock_); });
    if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "opening the file blocked";
      ::close(::open(file_.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked reader go
    }
    auto d = opening.get();
    EXPECT_EQ(d->boolean("Quorvel.a"), c.readsAs);
    EXPECT_FALSE(d->setBool("Quorvel.a", true));
    EXPECT_EQ(d->boolean("Quorvel.a"), true);
    EXPECT_EQ(fs::symlink_status(file_).type(), before);
    if (!content.empty()) {
      EXPECT_EQ(readFile(file_), content);
    }
  }
}

// A write killed between its temporary file and the rename leaves the temporary file: the next
// start removes what is plainly ours and leaves everything else as it was.
TEST_F(FileUserDefaultsTest, ALeftoverTemporaryFileGoesAtTheNextStartAndNothingElseDoes) {
  fs::create_directories(folder_);
  const std::string complete = R"({"Quorvel.workspaceTheme":"dark"})";
  writeFile(file_, R"({"Quorvel.workspaceTheme":"light"})");
  const auto outside = temporary_.path() / "outside.json";
  writeFile(outside, complete);
  struct Entry {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const auto file = [&](const fs::path& p) { writeFile(p, complete); };
  const Entry entries[] = {
      {"defaults.json.tmp-Ab3xY9", file, true},
      {"defaults.json.tmp-000000", [](const fs::path& p) { writeFile(p, ""); }, true},
      {"defaults.json.tmp-abc12", file, false},
      {"defaults.json.tmp-abc1234", file, false},
      {"defaults.json.tmp-ab.123", file, false},
      {"defaults.json.tmp-", file, false},
      {"widgets.json.tmp-abc123", file, false},
      {"xdefaults.json.tmp-abc123", file, false},
      {"defaults.json.corrupt-20250106T090000Z", file, false},
      // Never through a link, never a folder or a FIFO (opening one must not block either).
      {"defaults.json.tmp-link01", [&](const fs::path& p) { fs::create_symlink(outside, p); },
       false},
      {"defaults.json.tmp-fold01", [](const fs::path& p) { fs::create_directories(p / "x"); },
       false},
      {"defaults.json.tmp-fifo01",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
  };
  std::vector<std::string> kept{"defaults.json"};
  for (const auto& entry : entries) {
    entry.make(folder_ / entry.name);
    if (!entry.removed) kept.push_back(entry.name);
  }
  std::sort(kept.begin(), kept.end());

  auto opening = std::async(std::launch::async,
                            [&] { return std::make_unique<FileUserDefaults>(file_, clock_); });
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "looking at the leftovers blocked";
  auto d = opening.get();
  EXPECT_EQ(namesIn(folder_), kept);
  // What the file itself held is what counts; the link's target is untouched.
  EXPECT_EQ(d->string("Quorvel.workspaceTheme"), "light");
  EXPECT_EQ(readFile(outside), complete);
}

// Set in the copy of this program whose write is stopped partway: the file to write, and the
// descriptor that tells the test the write has stopped.
constexpr const char* stoppedWriteFile = "QUORVEL_STOPPED_WRITE_FILE";
constexpr const char* stoppedWriteSignal = "QUORVEL_STOPPED_WRITE_SIGNAL";

int stoppedWriteDescriptor = -1;

// Runs inside write(2) once the file would grow past the limit: says so, and waits there for
// good, with the temporary file written in part and not yet renamed.
void stopInsideTheWrite(int) {
  const char stopped = 's';
  (void)!::write(stoppedWriteDescriptor, &stopped, 1);
  for (;;) ::pause();
}

// kill -9 between the write and the rename: while the writer lives, a start beside it leaves its
// temporary file alone; once it is killed, the next start removes it and reads the old values.
TEST(FileUserDefaultsKilledWrite, AWriteKilledBeforeItsRenameLeavesNothingForLong) {
  if (const char* path = std::getenv(stoppedWriteFile)) {
    stoppedWriteDescriptor = std::atoi(std::getenv(stoppedWriteSignal));
    FileUserDefaults d{fs::path(path)};
    struct sigaction stop {};
    stop.sa_handler = stopInsideTheWrite;
    ::sigaction(SIGXFSZ, &stop, nullptr);
    rlimit small{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    d.setString("Quorvel.large", std::string(64 * 1024, 'x'));
    ADD_FAILURE() << "the write did not stop";
    return;
  }
  TemporaryFolder temporary;
  const auto folder = temporary.path() / "quorvel";
  const auto file = folder / "defaults.json";
  ASSERT_TRUE(FileUserDefaults(file).setString("Quorvel.workspaceTheme", "dark"));

  int signal[2];
  ASSERT_EQ(::pipe(signal), 0);
  ::fcntl(signal[0], F_SETFD, FD_CLOEXEC);
  const std::string filter =
      "--gtest_filter=FileUserDefaultsKilledWrite.AWriteKilledBeforeItsRenameLeavesNothingForLong";
  const std::string fileVariable = std::string(stoppedWriteFile) + "=" + file.string();
  const std::string signalVariable =
      std::string(stoppedWriteSignal) + "=" + std::to_string(signal[1]);
  std::vector<char*> args{const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                          nullptr};
  std::vector<char*> environment{const_cast<char*>(fileVariable.c_str()),
                                 const_cast<char*>(signalVariable.c_str())};
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(nullptr);
  pid_t writer = 0;
  ASSERT_EQ(
      ::posix_spawn(&writer, "/proc/self/exe", nullptr, nullptr, args.data(), environment.data()),
      0);
  ::close(signal[1]);
  char stopped = 0;
  const auto got = ::read(signal[0], &stopped, 1);
  ::close(signal[0]);
  if (got != 1) {
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    FAIL() << "the writer ended before its write stopped";
  }

  const auto names = namesIn(folder);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(isPrefix("defaults.json.tmp-", names[1])) << names[1];
  {
    // Another start while the write is under way.
    FileUserDefaults beside(file);
    EXPECT_EQ(namesIn(folder), names);
  }

  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_EQ(namesIn(folder), names);

  FileUserDefaults next(file);
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"defaults.json"}));
  EXPECT_EQ(next.string("Quorvel.workspaceTheme"), "dark");
  EXPECT_EQ(next.string("Quorvel.large"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Where the file lives

class Environment {
 public:
  explicit Environment(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~Environment() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(FileUserDefaultsPath, FollowsTheBaseDirectoryRules) {
  struct Case {
    const char* configHome;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/cfg", "/srv/cfg/quorvel/defaults.json"},
      {nullptr, "/home/ana/.config/quorvel/defaults.json"},
      {"", "/home/ana/.config/quorvel/defaults.json"},
      {"relative/cfg", "/home/ana/.config/quorvel/defaults.json"},  // must be absolute
  };
  Environment configHome("XDG_CONFIG_HOME");
  Environment home("HOME");
  home.set("/home/ana");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configHome ? c.configHome : "(unset)");
    configHome.set(c.configHome);
    EXPECT_EQ(FileUserDefaults::defaultPath(), fs::path(c.expected));
  }
}

}  // namespace
}  // namespace quorvel::core
