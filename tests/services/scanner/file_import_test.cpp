/*
 * Checks that readImportedFile returns a file's bytes, its own name and a MIME type judged from
 * its content. It also checks that files over the size limit and paths that are not regular files
 * are refused with a store::NativeError whose text the user sees. failureOf turns each call into
 * that error text, or "(read)" when it returns, so every refusal is compared as a plain string.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "services/scanner/document_reader.h"
#include "services/scanner/file_import.h"
#include "services/scanner/scanner_fixtures.h"

namespace quorvel::services::scanner {
namespace {

std::string failureOf(const std::string& path) {
  try {
    readImportedFile(path);
  } catch (const store::NativeError& error) {
    return error.text();
  }
  // "(read)" marks a call that returned, so a file wrongly accepted shows up as a mismatched text
  // instead of passing unnoticed.
  return "(read)";
}

TEST(FileImportTest, ReadsARegularFileAndNamesItsTypeByItsBytes) {
  testing::ScratchFolder folder;
  const auto png = testing::makePlainPng(10, 10);
  // A photo of another kind named as a PNG is not taken for one.
  const auto tiff = testing::makeTiff(10, 10, 1);
  const auto named = folder.write("foto.png", tiff);
  const auto imported = readImportedFile(named);
  EXPECT_EQ(imported.name, "foto.png");
  EXPECT_EQ(imported.mimeType, "image/tiff");
  EXPECT_EQ(imported.data, tiff);
  EXPECT_EQ(readImportedFile(folder.write("sin nombre", png)).mimeType, "image/png");
}

TEST(FileImportTest, TakesAtMostTheLimitAndRefusesOneByteMore) {
  testing::ScratchFolder folder;
  // 15'728'640 is 15 × 1024 × 1024, the 15 MB the message names; exactly that many bytes are taken
  // and one byte more is refused.
  const std::string exact(15'728'640, 'a');
  EXPECT_EQ(readImportedFile(folder.write("exacto.pdf", exact)).data.size(), 15'728'640u);
  EXPECT_EQ(failureOf(folder.write("grande.pdf", exact + "a")), "El archivo supera 15 MB.");
}

TEST(FileImportTest, RefusesWhatIsNotARegularFileWithoutWaitingOnIt) {
  testing::ScratchFolder folder;
  const auto fifo = folder.path() / "tubo.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = folder.path() / "cero.pdf";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto inner = folder.path() / "carpeta.pdf";
  std::filesystem::create_directory(inner);
  // Said to be unopenable, as a missing file is: their size says nothing.
  for (const auto& path : {fifo, zero, inner}) {
    EXPECT_EQ(failureOf(path), "No se pudo abrir el archivo «" + path.filename().string() + "».")
        << path;
  }
  EXPECT_EQ(failureOf((folder.path() / "no existe.pdf").string()),
            "No se pudo abrir el archivo «no existe.pdf».");
  // A link to a regular file is the file.
  const auto target = folder.write("real.png", testing::makePlainPng(4, 4));
  const auto link = folder.path() / "enlace.png";
  std::filesystem::create_symlink(target, link);
  // The name given back is the link's own, not its target's "real.png".
  EXPECT_EQ(readImportedFile(link).name, "enlace.png");
}

}  // namespace
}  // namespace quorvel::services::scanner
