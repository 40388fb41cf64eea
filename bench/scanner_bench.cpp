// The scanner's reading on this device, one core for text recognition (OMP_THREAD_LIMIT=1).
//
// BM_RecognizeA4PageAt300Dpi: an A4 page of typed text rendered at 300 dpi (2,480 x 3,508),
// recognised in Spanish and English. Goal: at most 3 s. The engine is started before timing.
//
// BM_ReadTwentyPageTextPdf: a 20-page PDF with its own text on every page: no render, no
// recognition.
//
// BM_PrepareLargePhoto: a JPEG photo of 13 to 15 MB (6,000 x 4,000) made ready for recognition
// and conversion: decoded at scale and upright (2,400 pixels), its grey bitmap and its JPEG.
// `peak_growth_MiB` is how far resident memory rose above where it stood before. (Recognition
// itself is measured on a page above; on camera grain it takes far longer, whatever the size.)
//
// BM_MainLoopWhileReading: the GLib main loop runs a 5 ms timer while the sheet's model reads a
// PDF of picture-only pages; `longest_stall_ms` is the longest gap between two ticks. Goal: the
// main loop never stalls more than 50 ms.

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "core/executor.h"
#include "services/scanner/document_scanner_model.h"
#include "services/scanner/reading_support.h"
#include "services/scanner/scanner_fixtures.h"

namespace quorvel::services::scanner {
namespace {

std::int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::vector<std::string> pageOfText() {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    lines.push_back("Cláusula " + std::to_string(i + 1) +
                    ". El arrendatario abonará la renta dentro de los siete primeros días.");
  }
  return lines;
}

void BM_RecognizeA4PageAt300Dpi(benchmark::State& state) {
  const auto pdf = testing::makePdf({{pageOfText(), true, 10}});
  PdfDocument document(pdf);
  int dpi = 0;
  auto render = document.renderPage(0, 2480, 3508, &dpi);
  if (!render) {
    state.SkipWithError("no render");
    return;
  }
  auto bitmap = grayBitmap(*render);
  bitmap.dpi = dpi;
  const CancelFlag cancel;
  recognizeText(bitmap, cancel);
  std::size_t characters = 0;
  for (auto _ : state) characters = recognizeText(bitmap, cancel).size();
  state.counters["text_bytes"] = static_cast<double>(characters);
}
BENCHMARK(BM_RecognizeA4PageAt300Dpi)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadTwentyPageTextPdf(benchmark::State& state) {
  const auto pdf =
      testing::makePdf(std::vector<testing::PdfPageSpec>(20, {pageOfText(), true, 10}));
  for (auto _ : state) {
    auto result = processDocument(pdf, "largo.pdf", "application/pdf", CancelFlag{});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ReadTwentyPageTextPdf)->Unit(benchmark::kMillisecond);

std::string largePhoto() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 6000, 4000);
  std::mt19937 random(7);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 4000; ++y) {
    // A light sheet with colour grain of even brightness: the bytes of a detailed photo, and
    // a flat page for the recogniser.
    for (int x = 0; x < 6000; ++x) {
      const int grain = static_cast<int>(random() & 0x3F);
      guchar* pixel = pixels + y * stride + x * 3;
      pixel[0] = static_cast<guchar>(190 + grain);
      pixel[1] = static_cast<guchar>(220 - grain / 2);
      pixel[2] = static_cast<guchar>(200 + (random() & 0x0F));
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "100", nullptr);
  g_object_unref(pixbuf);
  std::string data(buffer, std::min<gsize>(size, maxDocumentBytes));
  g_free(buffer);
  return data;
}

void BM_PrepareLargePhoto(benchmark::State& state) {
  const auto photo = largePhoto();
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const auto before = statusKiB("VmHWM");
    state.ResumeTiming();
    auto render = decodeUprightImage(photo, imageRenderSide);
    if (!render) {
      state.SkipWithError("not decoded");
      return;
    }
    auto bitmap = grayBitmap(render.get());
    auto jpeg = encodeJpeg(render.get(), 90);
    benchmark::DoNotOptimize(bitmap);
    benchmark::DoNotOptimize(jpeg);
    state.PauseTiming();
    growth = std::max(growth, static_cast<double>(statusKiB("VmHWM") - before) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["photo_MiB"] = static_cast<double>(photo.size()) / (1024.0 * 1024.0);
  state.counters["peak_growth_MiB"] = growth;
}
BENCHMARK(BM_PrepareLargePhoto)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MainLoopWhileReading(benchmark::State& state) {
  std::vector<testing::PdfPageSpec> pages(4, {{"Acta de la junta", "Segunda línea"}, false});
  const auto pdf = testing::makePdf(pages);
  core::ScopedMainExecutor installed(std::make_shared<core::GLibMainExecutor>());
  double longest = 0;
  for (auto _ : state) {
    DocumentScannerModel model({"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", false}, [](auto) {});
    model.readDocument(pdf, "acta.pdf", "application/pdf");
    auto last = std::chrono::steady_clock::now();
    while (model.busy.get()) {
      g_main_context_iteration(nullptr, FALSE);
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      g_usleep(5000);
    }
  }
  // The sleep between ticks is part of every gap.
  state.counters["longest_stall_ms"] = longest - 5;
}
BENCHMARK(BM_MainLoopWhileReading)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace quorvel::services::scanner

int main(int argc, char** argv) {
  // Recognition on one core, as the goal is stated. The OpenMP runtime reads its limit when it
  // is loaded, before main: start again with the limit in the environment.
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
