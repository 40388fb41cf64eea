/*
 * Drives DocumentScannerModel on a ManualExecutor with a scripted reader whose calls block on
 * worker threads until the test answers them by index, so each test decides when and how every
 * read ends. The fixture installs the executor as the main executor and builds a model whose
 * import step throws for one path and otherwise returns a fixed file. It records every completion
 * the model hands back. started() and settle() pump the main queue so that work posted back from
 * the workers is processed. The tests cover superseded reads, cancelling, confirming, failures,
 * the text limit, teardown, importing, capture, display texts and size formatting.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "core/executor.h"
#include "services/scanner/document_scanner_model.h"

namespace quorvel::services::scanner {
namespace {

using namespace std::chrono_literals;
using workspace::NativeScanResult;

// Both data and text carry the name, so a test can tell which read a result came from. For
// "dni.jpg", data is "bytes of dni.jpg", which is 16 characters.
NativeScanResult resultNamed(const std::string& name, int pages = 1) {
  NativeScanResult result;
  result.data = "bytes of " + name;
  result.mimeType = "application/pdf";
  result.fileName = name;
  result.text = "texto de " + name;
  result.pages = pages;
  return result;
}

// A reader whose calls wait until the test answers them, each with a result or an error text.
class ScriptedReader {
 public:
  using Answer = std::variant<NativeScanResult, std::string>;

  // The reader shares the script: a read may still be returning after the test ended.
  static DocumentScannerModel::Reader reader(std::shared_ptr<ScriptedReader> script) {
    // A read's index is its order in reaching the lock. It records the name and the cancel flag,
    // then waits up to 10 s for the answer stored under that index. An error text is thrown as
    // store::NativeError, the way a failing native read surfaces.
    return [script](const std::string&, const std::string& name, const std::string&,
                    const CancelFlag& cancel) {
      std::unique_lock lock(script->mutex_);
      const std::size_t index = script->names_.size();
      script->names_.push_back(name);
      script->cancels_.push_back(cancel);
      script->changed_.wait_for(lock, 10s, [&] { return script->answers_.count(index) > 0; });
      // Read under the lock. If the wait ran out with no answer for this index, at() throws
      // std::out_of_range from the read.
      const Answer answer = script->answers_.at(index);
      if (const auto* text = std::get_if<std::string>(&answer)) throw store::NativeError(*text);
      return std::get<NativeScanResult>(answer);
    };
  }

  // Number of reads that have reached the reader, which is also the index the next read will get.
  std::size_t startedCount() {
    std::lock_guard lock(mutex_);
    return names_.size();
  }
  // Answers are keyed by read index, so a test may answer a read before it starts. emplace keeps
  // the first answer for an index, so a later answer for the same index has no effect.
  void answer(std::size_t index, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.emplace(index, std::move(answer));
    changed_.notify_all();
  }
  // Throws std::out_of_range for an index whose read has not reached the reader.
  bool cancelled(std::size_t index) {
    std::lock_guard lock(mutex_);
    return cancels_.at(index).cancelled();
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  // Guards every field below and is the mutex that changed_ waits with.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::vector<CancelFlag> cancels_;
  // Entries may exist before their read starts, and entries are never removed.
  std::map<std::size_t, Answer> answers_;
};

class ScannerModelTest : public ::testing::Test {
 protected:
  // Answers indices 0 to 7 with an error text. The tests start at most three reads, indices 0 to
  // 2. Reads already answered keep their first answer because answer() uses emplace.
  ~ScannerModelTest() override {
    // Unblocks reads the test left waiting.
    for (std::size_t i = 0; i < 8; ++i) script->answer(i, "fin");
  }

  // The request's second field selects identity mode. Only the path "/falla" makes the import step
  // throw, with a size error. Every completion is appended to completions, whether a result or
  // nullopt.
  std::unique_ptr<DocumentScannerModel> makeModel(bool identity = false) {
    DocumentScannerModel::Steps steps{
        ScriptedReader::reader(script), [](const std::string& path) {
          if (path == "/falla") {
            throw store::NativeError("El archivo supera 15 MB.");
          }
          return ImportedFile{"datos", "elegido.pdf", "application/pdf"};
        }};
    return std::make_unique<DocumentScannerModel>(
        NativeScanRequest{"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", identity},
        [this](std::optional<NativeScanResult> result) {
          completions.push_back(std::move(result));
        },
        std::move(steps));
  }

  // Runs what the workers hand back for a while: long enough for an answered read to land.
  void settle() {
    // The predicate never holds, so runUntil keeps going until its 300 ms limit. That is time for
    // a result posted from a worker to be processed, after which tests check that it changed
    // nothing.
    executor->runUntil([] { return false; }, 300ms);
  }
  // Returns false if runUntil gave up while the model was still busy.
  bool runUntilIdleModel(DocumentScannerModel& model) {
    return executor->runUntil([&] { return !model.busy.get(); });
  }

  std::shared_ptr<core::ManualExecutor> executor = std::make_shared<core::ManualExecutor>();
  // Declared after executor so that it is initialised with it. While the fixture lives, the
  // model's main-thread work runs only when a test pumps the queue.
  core::ScopedMainExecutor installed{executor};
  // Runs the main queue until `count` reads have started on the workers.
  bool started(std::size_t count) {
    // Polls every 2 ms for up to 30 s. It pumps the main queue on each pass because that is where
    // reads are handed to the workers.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor->runUntilIdle();
      if (script->startedCount() >= count) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Shared with every reader lambda, so a read still returning after the fixture is gone keeps the
  // script alive.
  std::shared_ptr<ScriptedReader> script = std::make_shared<ScriptedReader>();
  std::vector<std::optional<NativeScanResult>> completions;
};

// A second read cancels the first read's flag. The first answer then lands but is ignored, and the
// model stays busy with no result until the second read is answered.
TEST_F(ScannerModelTest, OnlyTheLatestReadReachesTheSheet) {
  auto model = makeModel();
  model->readDocument("a", "primero.pdf", "application/pdf");
  ASSERT_TRUE(started(1));
  model->readDocument("b", "segundo.pdf", "application/pdf");
  ASSERT_TRUE(started(2));
  EXPECT_TRUE(script->cancelled(0));
  EXPECT_TRUE(model->busy.get());

  // The stale answer is processed during settle(). busy and the null result show that it was
  // dropped.
  script->answer(0, resultNamed("primero.pdf"));
  settle();
  EXPECT_TRUE(model->busy.get());
  EXPECT_EQ(model->result.get(), nullptr);

  script->answer(1, resultNamed("segundo.pdf"));
  ASSERT_TRUE(runUntilIdleModel(*model));
  ASSERT_TRUE(model->result.get());
  EXPECT_EQ(model->result.get()->fileName, "segundo.pdf");
  EXPECT_EQ(model->reviewedText.get(), "texto de segundo.pdf");
  EXPECT_EQ(model->error.get(), "");
}

// cancel() reports nullopt straight away, before any pumping. The read's later answer neither sets
// a result nor adds a second completion.
TEST_F(ScannerModelTest, CancelStopsTheReadAndAnswersNothing) {
  auto model = makeModel();
  model->readDocument("a", "a.pdf", "application/pdf");
  ASSERT_TRUE(started(1));
  model->cancel();
  EXPECT_TRUE(script->cancelled(0));
  // The completion is already there without running the executor, so cancel() calls back
  // synchronously.
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], std::nullopt);

  script->answer(0, resultNamed("a.pdf"));
  settle();
  EXPECT_EQ(model->result.get(), nullptr);
  EXPECT_EQ(completions.size(), 1u);
}

TEST_F(ScannerModelTest, ConfirmHandsOnTheReviewedTextEachTime) {
  auto model = makeModel();
  model->readDocument("a", "a.pdf", "application/pdf");
  // Answered before the read has started: the answer waits in the map under index 0 until the read
  // picks it up.
  script->answer(0, resultNamed("a.pdf", 3));
  ASSERT_TRUE(runUntilIdleModel(*model));
  model->reviewedText = "texto corregido";
  model->confirm();
  model->confirm();
  // Two confirms give two completions, each carrying the reviewed text in place of the text as
  // read.
  ASSERT_EQ(completions.size(), 2u);
  ASSERT_TRUE(completions[0]);
  auto expected = resultNamed("a.pdf", 3);
  expected.text = "texto corregido";
  EXPECT_EQ(*completions[0], expected);
  EXPECT_EQ(completions[1], completions[0]);
  // The document as read is kept apart from the review.
  EXPECT_EQ(model->result.get()->text, "texto de a.pdf");
}

// A failed read shows its error but keeps the earlier result and reviewed text. Confirming is
// blocked while a read is under way.
TEST_F(ScannerModelTest, AFailedReadKeepsThePreviousDocumentBesideTheError) {
  auto model = makeModel();
  model->readDocument("a", "a.pdf", "application/pdf");
  script->answer(0, resultNamed("a.pdf"));
  ASSERT_TRUE(runUntilIdleModel(*model));
  model->reviewedText = "revisado";

  model->readDocument("b", "b.pdf", "application/pdf");
  ASSERT_TRUE(started(2));
  EXPECT_FALSE(model->canConfirm());
  // A string answer makes the reader throw, which the model turns into its error line.
  script->answer(1, std::string("El texto supera 120.000 caracteres."));
  ASSERT_TRUE(runUntilIdleModel(*model));
  EXPECT_EQ(model->error.get(), "El texto supera 120.000 caracteres.");
  ASSERT_TRUE(model->result.get());
  EXPECT_EQ(model->result.get()->fileName, "a.pdf");
  EXPECT_EQ(model->reviewedText.get(), "revisado");

  // The next document clears the error when its read starts.
  model->readDocument("c", "c.pdf", "application/pdf");
  // Checked without pumping, so readDocument clears the error synchronously.
  EXPECT_EQ(model->error.get(), "");
  // Answered so that no read is left waiting when the test ends.
  script->answer(2, resultNamed("c.pdf"));
  ASSERT_TRUE(runUntilIdleModel(*model));
}

// The limit is counted in UTF-16 units. Before any read, canConfirm is false.
TEST_F(ScannerModelTest, TheReviewedTextMayNotPassTheLimit) {
  auto model = makeModel();
  EXPECT_FALSE(model->canConfirm());
  model->readDocument("a", "a.pdf", "application/pdf");
  script->answer(0, resultNamed("a.pdf"));
  ASSERT_TRUE(runUntilIdleModel(*model));
  // 120,000 ASCII characters are 120,000 units, exactly at the limit, which is allowed.
  model->reviewedText = std::string(120000, 'a');
  EXPECT_TRUE(model->canConfirm());
  // "ñ" is one UTF-16 unit, an emoji two.
  model->reviewedText = std::string(119998, 'a') + "\xF0\x9F\x93\x84";
  EXPECT_TRUE(model->canConfirm());
  // 119,999 plus 2 make 120,001, one unit over the limit: refused.
  model->reviewedText = std::string(119999, 'a') + "\xF0\x9F\x93\x84";
  EXPECT_FALSE(model->canConfirm());
  // A confirm while over the limit hands nothing on.
  model->confirm();
  EXPECT_TRUE(completions.empty());
}

// disappear() cancels the running read and clears both the result and the reviewed text. The
// read's later answer brings nothing back and completes nothing.
TEST_F(ScannerModelTest, TheSheetGoingAwayDropsTheDocumentAndTheRunningRead) {
  auto model = makeModel();
  model->readDocument("a", "a.pdf", "application/pdf");
  script->answer(0, resultNamed("a.pdf"));
  ASSERT_TRUE(runUntilIdleModel(*model));
  model->readDocument("b", "b.pdf", "application/pdf");
  ASSERT_TRUE(started(2));
  model->disappear();
  EXPECT_TRUE(script->cancelled(1));
  EXPECT_EQ(model->result.get(), nullptr);
  EXPECT_EQ(model->reviewedText.get(), "");
  script->answer(1, resultNamed("b.pdf"));
  settle();
  EXPECT_EQ(model->result.get(), nullptr);
  EXPECT_TRUE(completions.empty());

  // Destroyed with a read under way: its outcome finds nobody.
  model->readDocument("c", "c.pdf", "application/pdf");
  ASSERT_TRUE(started(3));
  // The model is destroyed while read 2 is blocked in the reader. Its answer and settle() then run
  // with no model left to receive the outcome.
  model.reset();
  script->answer(2, resultNamed("c.pdf"));
  settle();
}

TEST_F(ScannerModelTest, AnImportedFileIsReadOrItsErrorShown) {
  auto model = makeModel();
  // The import step throws for this path, so the error is shown and the reader is never called.
  model->importFile("/falla");
  ASSERT_TRUE(runUntilIdleModel(*model));
  EXPECT_EQ(model->error.get(), "El archivo supera 15 MB.");
  EXPECT_TRUE(script->names().empty());

  model->importFile("/carpeta/elegido.pdf");
  ASSERT_TRUE(started(1));
  // The reader gets the imported file's name, not the chosen path.
  EXPECT_EQ(script->names(), std::vector<std::string>{"elegido.pdf"});
  EXPECT_EQ(model->error.get(), "");
  script->answer(0, resultNamed("elegido.pdf"));
  ASSERT_TRUE(runUntilIdleModel(*model));
  EXPECT_TRUE(model->result.get());

  // importFailed only sets the error line and keeps the document already read.
  model->importFailed("No se pudo mostrar el selector de archivos.");
  EXPECT_EQ(model->error.get(), "No se pudo mostrar el selector de archivos.");
  EXPECT_TRUE(model->result.get());
}

// Offers only text/plain, and its read yields nullopt whatever type and size are asked for.
class EmptyClipboard final : public CaptureSource {
 public:
  std::vector<std::string> offeredTypes() const override { return {"text/plain"}; }
  core::Task<std::optional<std::string>> read(std::string, std::size_t) override {
    co_return std::nullopt;
  }
};

// A capture from a clipboard with nothing readable ends in the "nothing copied" error and no
// result.
TEST_F(ScannerModelTest, ARefusedCaptureShowsWhy) {
  auto model = makeModel();
  model->capture(std::make_shared<EmptyClipboard>());
  ASSERT_TRUE(runUntilIdleModel(*model));
  EXPECT_EQ(model->error.get(),
            "No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo.");
  EXPECT_EQ(model->result.get(), nullptr);
}

// The title, heading and introduction depend only on the request's identity flag.
TEST_F(ScannerModelTest, TextsFollowTheModeAndTheDocument) {
  auto document = makeModel(false);
  EXPECT_EQ(document->texts().title, "Escanear documento");
  EXPECT_EQ(document->texts().heading, "Del papel al expediente");
  EXPECT_EQ(document->texts().introduction,
            "Escanea varias páginas o abre una imagen o un PDF. Revisa el resultado antes de "
            "incorporarlo al despacho.");
  auto identity = makeModel(true);
  EXPECT_EQ(identity->texts().title, "Escanear identificación");
  EXPECT_EQ(identity->texts().heading, "DNI o NIE, sin copiar a mano");
  EXPECT_EQ(identity->texts().introduction,
            "Captura el documento y comprueba sus datos. El reconocimiento se realiza en este "
            "dispositivo; no verifica la identidad del titular.");

  identity->readDocument("a", "dni.jpg", "image/jpeg");
  script->answer(0, resultNamed("dni.jpg", 1));
  ASSERT_TRUE(runUntilIdleModel(*identity));
  EXPECT_EQ(identity->pageCountText(), "1 página");
  // The size counts the 16 bytes of "bytes of dni.jpg".
  EXPECT_EQ(identity->sizeText(), "16 bytes");
  // The text as read, "texto de dni.jpg", holds no identity number.
  EXPECT_EQ(identity->identityNumber(), std::nullopt);
  identity->reviewedText = "DNI 12345678-z";
  // The number is taken from the reviewed text: "DNI 12345678-z" becomes "12345678Z", without the
  // hyphen and with the letter upper-cased.
  EXPECT_EQ(identity->identityNumber(), "12345678Z");

  identity->readDocument("b", "b.pdf", "application/pdf");
  script->answer(1, resultNamed("b.pdf", 3));
  ASSERT_TRUE(runUntilIdleModel(*identity));
  // Three pages take the plural form.
  EXPECT_EQ(identity->pageCountText(), "3 páginas");
  // A new document replaces the edits.
  EXPECT_EQ(identity->reviewedText.get(), "texto de b.pdf");
}

// Sizes use 1000 as the unit step and a comma for the decimal separator. 999,499 bytes round to
// 999 KB, while 999,999 round up to 1000 KB and are written as 1 MB. 15,728,640 bytes give 15,7
// MB, and 2,000,000 give 2 MB with no ",0".
TEST(FileSizeTextTest, WritesSizesAsFilesAreShown) {
  const struct {
    std::size_t bytes;
    const char* text;
  } cases[] = {{1, "1 byte"},         {870, "870 bytes"},  {1000, "1 KB"},
               {12'400, "12 KB"},     {999'499, "999 KB"}, {999'999, "1 MB"},
               {1'200'000, "1,2 MB"}, {2'000'000, "2 MB"}, {15'728'640, "15,7 MB"}};
  // Streaming c.bytes names the failing case in the failure message.
  for (const auto& c : cases) EXPECT_EQ(fileSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace quorvel::services::scanner
