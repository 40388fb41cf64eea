#include "core/state_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

namespace quorvel::core {
namespace {

namespace fs = std::filesystem;

void putStateText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` bytes that takes no room on disk.
void sparseFile(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

fs::path newTemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "quorvel-state-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  return made ? fs::path(made) : fs::path();
}

class StateFileTest : public ::testing::Test {
 protected:
  StateFileTest() {
    EXPECT_TRUE(root_.is_absolute());
    fs::create_directories(folder_);
    fs::create_directories(outside_);
  }
  ~StateFileTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_ = newTemporaryFolder();  // first: the paths below are made from it
  fs::path folder_ = root_ / "config" / "quorvel";
  fs::path outside_ = root_ / "elsewhere";
  fs::path file_ = folder_ / "defaults.json";
};

// What sits at the path decides what is read; nothing but a regular file of ours within the
// cap (4 MiB) is ever read, and nothing blocks.
TEST_F(StateFileTest, OnlyARegularFileWithinTheCapIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& outside)> make;
    StateFileStatus status;
    std::string contents;
  };
  const Case cases[] = {
      {"regular file", [](const fs::path& f, const fs::path&) { putStateText(f, "{\"a\":1}"); },
       StateFileStatus::read, "{\"a\":1}"},
      {"empty file", [](const fs::path& f, const fs::path&) { putStateText(f, ""); },
       StateFileStatus::read, ""},
      {"nothing there", [](const fs::path&, const fs::path&) {}, StateFileStatus::missing, ""},
      {"link to a file outside the folder",
       [](const fs::path& f, const fs::path& o) {
         putStateText(o / "other.txt", "21 bytes of elsewhere");
         fs::create_symlink(o / "other.txt", f);
       },
       StateFileStatus::notRegularFile, ""},
      {"link to a file beside it",
       [](const fs::path& f, const fs::path&) {
         putStateText(f.parent_path() / "beside.json", "{}");
         fs::create_symlink("beside.json", f);
       },
       StateFileStatus::notRegularFile, ""},
      {"dangling link",
       [](const fs::path& f, const fs::path& o) { fs::create_symlink(o / "gone.json", f); },
       StateFileStatus::notRegularFile, ""},
      {"FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       StateFileStatus::notRegularFile, ""},
      {"folder", [](const fs::path& f, const fs::path&) { fs::create_directories(f / "keep"); },
       StateFileStatus::notRegularFile, ""},
      {"exactly the cap",
       [](const fs::path& f, const fs::path&) { sparseFile(f, 4 * 1024 * 1024); },
       StateFileStatus::read, std::string(4 * 1024 * 1024, '\0')},
      {"one byte over the cap",
       [](const fs::path& f, const fs::path&) { sparseFile(f, 4 * 1024 * 1024 + 1); },
       StateFileStatus::tooLarge, ""},
      {"a gigabyte", [](const fs::path& f, const fs::path&) { sparseFile(f, off_t{1} << 30); },
       StateFileStatus::tooLarge, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file_);
    c.make(file_, outside_);

    auto reading = std::async(std::launch::async, [&] { return readStateFile(file_); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "reading blocked";
      ::close(::open(file_.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked reader go
    }
    const auto result = reading.get();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.contents.size(), c.contents.size());
    EXPECT_TRUE(result.contents == c.contents);
  }
}

TEST_F(StateFileTest, TheCapIsTheCallersWhenGiven) {
  putStateText(file_, "12345");
  EXPECT_EQ(readStateFile(file_, 5).status, StateFileStatus::read);
  const auto over = readStateFile(file_, 4);
  EXPECT_EQ(over.status, StateFileStatus::tooLarge);
  EXPECT_EQ(over.contents, "");
}

}  // namespace
}  // namespace quorvel::core
