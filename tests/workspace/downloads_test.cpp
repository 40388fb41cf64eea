#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "window_fixture.h"

namespace quorvel::workspace::testing {
namespace {

namespace fs = std::filesystem;

const std::string tooLarge = "El archivo supera 50 MB. Puedes descargarlo desde la web.";
const std::string folderFailed = "No se pudo preparar la descarga protegida.";
const std::string prepareFailed =
    "No se pudo preparar la descarga. Vuelve a intentarlo desde el documento.";
const std::string incomplete =
    "No se pudo completar la descarga. El documento original permanece en el despacho.";

std::size_t foldersIn(const fs::path& root) {
  if (!fs::exists(root)) return 0;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(root), fs::directory_iterator()));
}

// The process's resident memory.
std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

std::string contentOf(const fs::path& file) {
  std::ifstream read(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
}

// What the save dialog offers now: its file's bytes, or none when nothing is offered.
std::optional<std::string> offeredBytes(const FullWorkspaceModel& model) {
  if (!model.showExport.get() || !model.exportFile.get()) return std::nullopt;
  return contentOf(*model.exportFile.get());
}

class DownloadsTest : public ::testing::Test {
 protected:
  WindowFixture fx;
};

TEST_F(DownloadsTest, AFinishedDownloadIsOfferedAsItsFileWhoseFolderGoesWhenTheDialogEnds) {
  auto& model = fx.open();
  auto download = fx.web().startDownload();
  ASSERT_TRUE(download);
  EXPECT_EQ(model.activeDownloads.size(), 1u);
  const auto destination = download->decideDestination(11, "informes/acta final.pdf");
  ASSERT_TRUE(destination);
  const fs::path file(*destination);
  EXPECT_EQ(file.filename(), "acta final.pdf");
  // Its own folder, owner-only, named with a new upper-case UUID.
  EXPECT_EQ(file.parent_path().parent_path(), fx.h.downloadsRoot);
  const auto folderName = file.parent_path().filename().string();
  ASSERT_GE(folderName.size(), 36u);
  EXPECT_TRUE(core::Uuid::parse(folderName.substr(folderName.size() - 36)));
  EXPECT_EQ(folderName.substr(folderName.size() - 36),
            core::Uuid::parse(folderName.substr(folderName.size() - 36))->upper());
  struct stat info {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  download->receive("hola mundo!");
  download->finish();
  // Offered as the file the engine wrote, which waits in its private folder.
  EXPECT_EQ(model.exportFile.get(), std::optional<fs::path>(file));
  EXPECT_EQ(offeredBytes(model), std::optional<std::string>("hola mundo!"));
  EXPECT_EQ(model.exportName.get(), "acta final.pdf");
  EXPECT_TRUE(model.showExport.get());
  EXPECT_TRUE(model.activeDownloads.empty());
  EXPECT_TRUE(model.downloads.empty());
  EXPECT_EQ(model.message.get(), "");

  model.endExport();
  EXPECT_FALSE(model.showExport.get());
  EXPECT_FALSE(model.exportFile.get());
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(DownloadsTest, TheSuggestedNameNeverNamesAnotherFolder) {
  struct Case {
    std::string suggested;
    std::string offered;
  };
  const Case cases[] = {
      {"contrato.pdf", "contrato.pdf"},
      {"a/b/c.txt", "c.txt"},
      {"/etc/passwd", "passwd"},
      {"", "Documento"},
      {".", "Documento"},
      {"..", "Documento"},
      {"x/..", "Documento"},
      {"carpeta/", "Documento"},
      {std::string("a\0b", 3), "Documento"},
  };
  auto& model = fx.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    auto download = fx.web().startDownload();
    const auto destination = download->decideDestination(std::nullopt, c.suggested);
    ASSERT_TRUE(destination);
    const fs::path file(*destination);
    EXPECT_EQ(file.filename(), c.offered);
    EXPECT_EQ(file.parent_path().parent_path(), fx.h.downloadsRoot);
    download->receive("x");
    download->finish();
    EXPECT_EQ(model.exportName.get(), c.offered);
    EXPECT_EQ(model.exportFile.get(), std::optional<fs::path>(file));
    model.endExport();
    EXPECT_EQ(foldersIn(fx.h.downloadsRoot), 0u);
  }
  // The folder that holds every download's folder is still there.
  EXPECT_TRUE(fs::is_directory(fx.h.downloadsRoot));
}

TEST_F(DownloadsTest, TheAnnouncedLengthIsLimited) {
  struct Case {
    std::optional<std::int64_t> length;
    bool accepted;
  };
  for (const auto& c :
       {Case{52'428'800, true}, Case{52'428'801, false}, Case{std::nullopt, true}}) {
    SCOPED_TRACE(c.length.value_or(-1));
    WindowFixture local;
    auto& model = local.open();
    auto download = local.web().startDownload();
    const auto destination = download->decideDestination(c.length, "a.pdf");
    EXPECT_EQ(destination.has_value(), c.accepted);
    EXPECT_EQ(model.message.get(), c.accepted ? "" : tooLarge);
    if (!c.accepted) {
      // The failure that follows the refusal adds nothing.
      EXPECT_TRUE(download->ended());
      EXPECT_TRUE(model.activeDownloads.empty());
      EXPECT_EQ(model.message.get(), tooLarge);
    }
  }
}

TEST_F(DownloadsTest, AnUnannouncedDownloadIsCancelledAsSoonAsItPassesTheLimit) {
  auto& model = fx.open();
  auto download = fx.web().startDownload();
  const auto destination = download->decideDestination(std::nullopt, "grande.zip");
  ASSERT_TRUE(destination);
  const std::string chunk(1024 * 1024, 'x');
  for (int i = 0; i < 50; ++i) download->receive(chunk);
  EXPECT_EQ(download->cancels(), 0);
  download->receive("y");
  EXPECT_EQ(download->cancels(), 1);
  EXPECT_EQ(model.message.get(), tooLarge);
  EXPECT_FALSE(fs::exists(fs::path(*destination).parent_path()));
  EXPECT_TRUE(model.downloads.empty());
  EXPECT_TRUE(model.activeDownloads.empty());
  EXPECT_FALSE(model.showExport.get());
}

TEST_F(DownloadsTest, AFinishedFileOverTheLimitUnreadableOrNotAFileIsNotOffered) {
  struct Case {
    const char* name;
    // Done behind the engine's back to what it wrote at `destination`.
    std::function<void(const fs::path& destination)> written;
  };
  const fs::path elsewhere = fx.h.downloadsRoot.parent_path() / "otro.txt";
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << "fuera de la carpeta";
  const Case cases[] = {
      {"one byte over the limit, not reported",
       [](const fs::path& destination) {
         std::ofstream file(destination, std::ios::binary);
         file.seekp(52'428'800);
         file.put('x');
       }},
      {"nothing ever written", [](const fs::path&) {}},
      {"a link to another file",
       [&](const fs::path& destination) { fs::create_symlink(elsewhere, destination); }},
      {"a folder", [](const fs::path& destination) { fs::create_directory(destination); }},
  };
  auto& model = fx.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.message = std::string();
    auto download = fx.web().startDownload();
    const auto destination = download->decideDestination(std::nullopt, "a.bin");
    ASSERT_TRUE(destination);
    c.written(*destination);
    download->finish();
    EXPECT_EQ(model.message.get(), prepareFailed);
    EXPECT_FALSE(model.showExport.get());
    EXPECT_FALSE(fs::exists(fs::path(*destination).parent_path()));
  }
  EXPECT_EQ(contentOf(elsewhere), "fuera de la carpeta");
}

TEST_F(DownloadsTest, AFolderThatCannotBeMadeRefusesTheDownload) {
  fs::create_directories(fx.h.downloadsRoot.parent_path());
  std::ofstream(fx.h.downloadsRoot) << "a file where the folder should be";
  auto& model = fx.open();
  auto download = fx.web().startDownload();
  EXPECT_FALSE(download->decideDestination(10, "a.pdf"));
  EXPECT_EQ(model.message.get(), folderFailed);
  EXPECT_TRUE(model.activeDownloads.empty());
}

TEST_F(DownloadsTest, AFailureIsToldOnlyUnderTheSameSignIn) {
  auto& model = fx.open();
  auto download = fx.web().startDownload();
  const auto destination = download->decideDestination(10, "a.pdf");
  download->fail();
  EXPECT_EQ(model.message.get(), incomplete);
  EXPECT_FALSE(fs::exists(fs::path(*destination).parent_path()));

  model.message = std::string();
  auto stale = fx.web().startDownload();
  const auto staleDestination = stale->decideDestination(10, "b.pdf");
  ++model.cookieEpoch;
  stale->fail();
  EXPECT_EQ(model.message.get(), "");
  EXPECT_FALSE(fs::exists(fs::path(*staleDestination).parent_path()));

  auto finished = fx.web().startDownload();
  finished->decideDestination(10, "c.pdf");
  finished->receive("abc");
  ++model.cookieEpoch;
  finished->finish();
  EXPECT_FALSE(model.showExport.get());
  EXPECT_EQ(model.message.get(), "");
  EXPECT_EQ(foldersIn(fx.h.downloadsRoot), 0u);
}

TEST_F(DownloadsTest, ADownloadThatFinishesBehindTheShieldIsOfferedOnceUsable) {
  auto& model = fx.open();
  auto download = fx.web().startDownload();
  download->decideDestination(3, "a.pdf");
  download->receive("abc");
  model.sceneBecameInactive();
  download->finish();
  EXPECT_FALSE(model.showExport.get());
  EXPECT_FALSE(model.exportFile.get());
  EXPECT_EQ(foldersIn(fx.h.downloadsRoot), 1u) << "it waits as its file";

  model.sceneBecameActive();
  EXPECT_TRUE(model.showExport.get());
  EXPECT_EQ(offeredBytes(model), std::optional<std::string>("abc"));
  EXPECT_EQ(model.exportName.get(), "a.pdf");
}

TEST_F(DownloadsTest, AHeldDownloadIsDroppedWithItsFileWhenTheSignInChanged) {
  auto& model = fx.open();
  auto download = fx.web().startDownload();
  download->decideDestination(3, "a.pdf");
  download->receive("abc");
  fx.lockCommand();
  download->finish();
  ++model.cookieEpoch;
  model.locked = false;
  EXPECT_FALSE(model.showExport.get());
  EXPECT_FALSE(model.exportFile.get());
  EXPECT_EQ(foldersIn(fx.h.downloadsRoot), 0u);
}

TEST_F(DownloadsTest, TwoDownloadsHaveTwoFoldersAndAreOfferedInTheOrderTheyFinished) {
  auto& model = fx.open();
  auto first = fx.web().startDownload();
  auto second = fx.web().startDownload();
  const auto a = first->decideDestination(1, "a.txt");
  const auto b = second->decideDestination(1, "b.txt");
  ASSERT_TRUE(a && b);
  EXPECT_NE(fs::path(*a).parent_path(), fs::path(*b).parent_path());
  second->receive("B");
  second->finish();
  EXPECT_TRUE(fs::exists(fs::path(*a).parent_path()));
  first->receive("A");
  first->finish();
  EXPECT_EQ(model.exportName.get(), "b.txt");
  EXPECT_EQ(offeredBytes(model), std::optional<std::string>("B"));
  model.endExport();
  EXPECT_FALSE(fs::exists(fs::path(*b).parent_path()));
  EXPECT_TRUE(model.showExport.get());
  EXPECT_EQ(model.exportName.get(), "a.txt");
  EXPECT_EQ(offeredBytes(model), std::optional<std::string>("A"));
  model.endExport();
  EXPECT_EQ(foldersIn(fx.h.downloadsRoot), 0u);
}

// Downloads that finish while a save dialog is open, or behind the protection, wait their turn:
// each is offered with its own name and bytes, one after the other, in the order they finished;
// one whose dialog the lock closed comes again first; those of an ended web sign-in are dropped
// without a word.
TEST_F(DownloadsTest, DownloadsFinishedCloseTogetherAreEachOfferedInTurn) {
  struct Step {
    std::string name;
    std::string bytes;
  };
  auto& model = fx.open();
  const auto finish = [&](const Step& step) {
    auto download = fx.web().startDownload();
    ASSERT_TRUE(download->decideDestination(std::nullopt, step.name));
    download->receive(step.bytes);
    download->finish();
  };
  const auto offered = [&] {
    return model.showExport.get()
               ? std::optional<Step>(Step{model.exportName.get(), offeredBytes(model).value_or("")})
               : std::nullopt;
  };

  finish({"uno.pdf", "1"});
  finish({"dos.txt", "22"});
  model.sceneBecameInactive();
  finish({"tres.zip", "333"});
  ASSERT_TRUE(offered());
  EXPECT_EQ(offered()->name, "uno.pdf");
  EXPECT_EQ(offered()->bytes, "1");

  // The first dialog ends behind the shield: the next waits until the window is usable.
  model.endExport();
  EXPECT_FALSE(offered());
  model.sceneBecameActive();
  ASSERT_TRUE(offered());
  EXPECT_EQ(offered()->name, "dos.txt");
  EXPECT_EQ(offered()->bytes, "22");

  // Closed by the window's lock: offered again once the window is usable, before the next.
  fx.lockCommand();
  model.dismissTransientState();
  EXPECT_FALSE(offered());
  model.locked = false;
  ASSERT_TRUE(offered());
  EXPECT_EQ(offered()->name, "dos.txt");
  EXPECT_EQ(offered()->bytes, "22");
  model.endExport();
  ASSERT_TRUE(offered());
  EXPECT_EQ(offered()->name, "tres.zip");
  EXPECT_EQ(offered()->bytes, "333");

  finish({"cuatro.pdf", "4444"});
  ++model.cookieEpoch;
  finish({"cinco.pdf", "55555"});
  model.endExport();
  ASSERT_TRUE(offered());
  EXPECT_EQ(offered()->name, "cinco.pdf");
  EXPECT_EQ(offered()->bytes, "55555");
  model.endExport();
  EXPECT_FALSE(offered());
  EXPECT_EQ(model.message.get(), "");
  EXPECT_EQ(foldersIn(fx.h.downloadsRoot), 0u);
}

// Finished downloads wait as their files, never as bytes in memory: a dozen of 6 MiB waiting
// behind one save dialog leave the process's memory about as it was. Each waiting file goes
// when its dialog is cancelled, and every one left, running downloads' too, at quit.
TEST_F(DownloadsTest, WaitingDownloadsHoldNoBytesInMemoryAndTheirFilesGoAtCancelAndQuit) {
  constexpr int count = 12;
  constexpr std::int64_t mebibyte = 1024 * 1024;
  const std::string chunk(mebibyte, 'q');
  auto& model = fx.open();
  std::vector<fs::path> files;
  const auto before = residentBytes();
  for (int i = 0; i < count; ++i) {
    auto download = fx.web().startDownload();
    const auto destination =
        download->decideDestination(std::nullopt, "escrito-" + std::to_string(i) + ".pdf");
    ASSERT_TRUE(destination);
    for (int part = 0; part < 6; ++part) download->receive(chunk);
    download->finish();
    files.emplace_back(*destination);
  }
  const auto grown = residentBytes() - before;
  EXPECT_LT(grown, 16 * mebibyte) << count
                                  << " downloads of 6 MiB waiting for the save dialog grew "
                                  << "the process by " << grown / mebibyte << " MiB";
  EXPECT_EQ(foldersIn(fx.h.downloadsRoot), static_cast<std::size_t>(count));

  // The first is offered as the file the engine wrote; cancelled, it goes.
  ASSERT_TRUE(model.showExport.get());
  EXPECT_EQ(model.exportFile.get(), std::optional<fs::path>(files[0]));
  EXPECT_EQ(fs::file_size(files[0]), static_cast<std::uintmax_t>(6 * mebibyte));
  model.endExport();
  EXPECT_FALSE(fs::exists(files[0].parent_path()));
  EXPECT_EQ(model.exportFile.get(), std::optional<fs::path>(files[1]));

  // Quitting with the rest waiting and one more still running leaves nothing behind.
  auto running = fx.web().startDownload();
  ASSERT_TRUE(running->decideDestination(std::nullopt, "en curso.pdf"));
  running->receive("a medias");
  fx.h.model.reset();
  EXPECT_EQ(foldersIn(fx.h.downloadsRoot), 0u);
}

// A save dialog closed because the window went away (the desktop session locked, the machine
// went to sleep, the window was minimised or locked) loses nothing: its download is offered
// again, first, once the window is unlocked and active. One of a web sign-in that ended
// meanwhile goes without a word, with its file.
TEST_F(DownloadsTest, AnOfferedDownloadClosedByTheWindowGoingAwayIsOfferedAgainFirst) {
  struct Case {
    const char* name;
    std::function<void(WindowFixture&)> away;
    std::function<void(WindowFixture&)> back;
    bool kept;
  };
  const auto background = [](WindowFixture& f) {
    // As the window's shell does when the scene goes to the background.
    f.model().sceneEnteredBackground();
    f.model().dismissTransientState();
  };
  const auto active = [](WindowFixture& f) { f.model().sceneBecameActive(); };
  const Case cases[] = {
      {"background for a moment", background, active, true},
      {"background for over a minute", background,
       [](WindowFixture& f) {
         f.h.clock->advance(std::chrono::seconds(61));
         f.model().sceneBecameActive();
         ASSERT_TRUE(f.model().locked.get());
         f.model().locked = false;
       },
       true},
      {"the lock command",
       [](WindowFixture& f) {
         f.lockCommand();
         f.model().dismissTransientState();
       },
       [](WindowFixture& f) { f.model().locked = false; }, true},
      // Another application had the focus for over a minute: the lock comes on return, with
      // the dialog still open.
      {"inactive for over a minute",
       [](WindowFixture& f) {
         f.model().sceneBecameInactive();
         f.h.clock->advance(std::chrono::seconds(61));
         f.model().sceneBecameActive();
         ASSERT_TRUE(f.model().locked.get());
       },
       [](WindowFixture& f) { f.model().locked = false; }, true},
      {"the web sign-in ended meanwhile",
       [&](WindowFixture& f) {
         background(f);
         // As the model and the shell do at the end of the web session.
         ++f.model().cookieEpoch;
         f.model().dismissTransientState();
       },
       active, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture local;
    auto& model = local.open();
    const auto finish = [&](const std::string& name, const std::string& bytes) {
      auto download = local.web().startDownload();
      const auto destination = download->decideDestination(std::nullopt, name);
      download->receive(bytes);
      download->finish();
      return fs::path(destination.value_or(""));
    };
    const auto shown = finish("demanda.pdf", "D");
    finish("anexo.pdf", "AA");
    ASSERT_EQ(model.exportName.get(), "demanda.pdf");

    c.away(local);
    EXPECT_FALSE(model.showExport.get()) << "the save dialog stayed open";
    EXPECT_EQ(fs::exists(shown), c.kept);
    c.back(local);
    if (c.kept) {
      ASSERT_TRUE(model.showExport.get());
      EXPECT_EQ(model.exportName.get(), "demanda.pdf");
      EXPECT_EQ(offeredBytes(model), std::optional<std::string>("D"));
      model.endExport();
      EXPECT_EQ(model.exportName.get(), "anexo.pdf");
      EXPECT_EQ(offeredBytes(model), std::optional<std::string>("AA"));
      model.endExport();
    }
    EXPECT_FALSE(model.showExport.get());
    EXPECT_EQ(model.message.get(), "");
    EXPECT_EQ(foldersIn(local.h.downloadsRoot), 0u);
  }
}

}  // namespace
}  // namespace quorvel::workspace::testing
