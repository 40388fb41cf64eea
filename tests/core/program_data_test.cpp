// Where the program finds its shared data: beside itself as installed, so that every version of
// a self-updating installation uses its own icons.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/program_module.h"

namespace quorvel::core {
namespace {

namespace fs = std::filesystem;

TEST(ProgramData, IsFoundBesideTheProgramAsInstalled) {
  char pattern[] = "/tmp/quorvel-program-data.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path version = root / "versions" / "0.2.0-2";
  fs::create_directories(version / "bin");
  fs::create_directories(version / "share" / "icons");

  EXPECT_EQ(programDataPath(version / "bin" / "quorvel", "icons"), version / "share" / "icons");
  // Without a data folder beside it, the program looks where it was installed.
  const auto elsewhere = programDataPath(root / "bin" / "quorvel", "icons");
  EXPECT_NE(elsewhere, root / "share" / "icons");
  EXPECT_EQ(elsewhere.filename(), "icons");
  // The build tree has none.
  EXPECT_EQ(programDataPath("icons"), fs::path());

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace quorvel::core
