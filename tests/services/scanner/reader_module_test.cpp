#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include "core/executor.h"
#include "services/scanner/document_scanner_model.h"
#include "services/scanner/reader_module.h"
#include "services/scanner/scanner_fixtures.h"

namespace quorvel::services::scanner {
namespace {

using namespace std::chrono_literals;

// How a call through the module ended: a result, or the kind of failure and its text.
struct Ending {
  std::optional<NativeScanResult> result;
  std::string failure;  // "native", "cancelled", "other" or empty
  std::string text;
};

Ending readThrough(const ReaderModule& module, const std::string& data, const std::string& mimeType,
                   const CancelFlag& cancel = CancelFlag{}) {
  Ending ending;
  try {
    ending.result = module.processDocument(data, "acta.png", mimeType, cancel);
  } catch (const store::NativeError& error) {
    ending.failure = "native";
    ending.text = error.text();
  } catch (const ReadCancelled&) {
    ending.failure = "cancelled";
  } catch (const std::exception&) {
    ending.failure = "other";
  }
  return ending;
}

TEST(ReaderModuleTest, TheProgramsModuleReadsAsTheLinkedReaders) {
  const auto& module = ReaderModule::installed();
  ASSERT_TRUE(module.available());

  const auto png = testing::makeTextPng({"CONTRATO DE ARRENDAMIENTO"});
  auto linked = processDocument(png, "acta.png", "image/png", CancelFlag{});
  auto loaded = readThrough(module, png, "image/png");
  ASSERT_TRUE(loaded.result) << loaded.failure << " " << loaded.text;
  EXPECT_EQ(*loaded.result, linked);

  // The reader's own failures and a cancellation come through as the reader raises them.
  auto empty = readThrough(module, "", "image/png");
  EXPECT_EQ(empty.failure, "native");
  EXPECT_EQ(empty.text, "El archivo debe ocupar menos de 15 MB.");
  CancelFlag cancelled;
  cancelled.cancel();
  const auto pdf = testing::makePdf({{{"Acta"}, false}});
  EXPECT_EQ(readThrough(module, pdf, "application/pdf", cancelled).failure, "cancelled");

  const auto jpeg = module.captureJpeg(testing::makePlainPng(300, 200));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(testing::imageSize(*jpeg), std::make_pair(300, 200));
  EXPECT_EQ(module.renderPreviewPages(pdf, "application/pdf", 120).size(), 1u);
}

// A module that is missing, or a file that is no module: nothing can be read, nothing crashes.
TEST(ReaderModuleTest, AnUnavailableModuleFailsEveryRead) {
  const testing::ScratchFolder folder;
  const std::vector<std::filesystem::path> files = {
      folder.path() / "quorvel-readers.so",
      folder.write("quorvel-readers.so", "not a shared object"),
  };
  const auto png = testing::makeTextPng({"ACTA"});
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const ReaderModule module(file);
    EXPECT_FALSE(module.available());
    // Not a NativeError: the sheet shows its general text, as for any unforeseen failure.
    EXPECT_EQ(readThrough(module, png, "image/png").failure, "other");
    EXPECT_FALSE(module.captureJpeg(png));
    EXPECT_TRUE(module.renderPreviewPages(png, "image/png", 120).empty());
  }
}

TEST(ReaderModuleTest, AScanWithoutTheModuleShowsTheGeneralFailure) {
  auto executor = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor installed{executor};
  const testing::ScratchFolder folder;
  const ReaderModule missing(folder.path() / "quorvel-readers.so");
  DocumentScannerModel::Steps steps{
      [&missing](const std::string& data, const std::string& name, const std::string& mimeType,
                 const CancelFlag& cancel) {
        return missing.processDocument(data, name, mimeType, cancel);
      },
      readImportedFile};
  DocumentScannerModel model(
      NativeScanRequest{"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", false},
      [](std::optional<NativeScanResult>) {}, std::move(steps));
  model.readDocument(testing::makeTextPng({"ACTA"}), "acta.png", "image/png");
  ASSERT_TRUE(executor->runUntil([&] { return !model.busy.get(); }));
  EXPECT_EQ(model.error.get(), "No se pudo leer el documento.");
  EXPECT_EQ(model.result.get(), nullptr);
}

// Recognition runs on at most two threads unless the user set a limit of their own, which stays.
TEST(ReaderModuleTest, TheProgramLimitsRecognitionThreadsUnlessTheUserDid) {
  const char* before = std::getenv("OMP_THREAD_LIMIT");
  const std::optional<std::string> kept =
      before ? std::optional<std::string>(before) : std::nullopt;
  const struct {
    const char* user;  // null: not set
    const char* after;
  } cases[] = {{nullptr, "2"}, {"1", "1"}, {"8", "8"}};
  for (const auto& c : cases) {
    if (c.user) {
      setenv("OMP_THREAD_LIMIT", c.user, 1);
    } else {
      unsetenv("OMP_THREAD_LIMIT");
    }
    limitRecognitionThreads();
    const char* now = std::getenv("OMP_THREAD_LIMIT");
    ASSERT_NE(now, nullptr);
    EXPECT_STREQ(now, c.after) << (c.user ? c.user : "(not set)");
  }
  if (kept) {
    setenv("OMP_THREAD_LIMIT", kept->c_str(), 1);
  } else {
    unsetenv("OMP_THREAD_LIMIT");
  }
}

}  // namespace
}  // namespace quorvel::services::scanner
