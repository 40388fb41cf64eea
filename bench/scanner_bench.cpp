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
// BM_PrepareLargeImage/<format>: a page of 49 megapixels (7,000 x 7,000: lines of black marks on
// white, as a scan at 600 dpi looks) in each format the reader accepts, made ready as the reader
// does: decoded straight to 2,400 pixels, its grey bitmap and its JPEG. `peak_growth_MiB` as
// above, `file_MiB` the file's size. BM_FullSizeReference/<format> reads the same file through
// gdk-pixbuf at full size and then scales it, as PNG and TIFF were read before: the figure to
// compare with.
//
// BM_MainLoopWhileReading: the GLib main loop runs a 5 ms timer while the sheet's model reads a
// PDF of picture-only pages; `longest_stall_ms` is the longest gap between two ticks. Goal: the
// main loop never stalls more than 50 ms.

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <libheif/heif.h>
#include <tiffio.h>

#include <map>
#include <memory>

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

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

// A white page with lines of black marks of random lengths.
std::unique_ptr<GdkPixbuf, PixbufUnref> largePage(int width, int height) {
  std::unique_ptr<GdkPixbuf, PixbufUnref> page(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height));
  gdk_pixbuf_fill(page.get(), 0xffffffff);
  guchar* pixels = gdk_pixbuf_get_pixels(page.get());
  const int stride = gdk_pixbuf_get_rowstride(page.get());
  std::mt19937 random(11);
  for (int top = 200; top + 40 < height - 200; top += 70) {
    for (int x = 300; x < width - 300;) {
      const int mark = 20 + static_cast<int>(random() % 60);
      for (int y = top; y < top + 36; ++y) {
        std::memset(pixels + static_cast<std::size_t>(y) * stride + x * 3, 0x10,
                    static_cast<std::size_t>(std::min(mark, width - 300 - x)) * 3);
      }
      x += mark + 14 + static_cast<int>(random() % 20);
    }
  }
  return page;
}

std::string savedAs(GdkPixbuf* page, const char* type, const char* key, const char* value) {
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(page, &buffer, &size, type, nullptr, key, value, nullptr);
  std::string data(buffer, size);
  g_free(buffer);
  return data;
}

std::string tiffOf(GdkPixbuf* page, int rowsPerStrip) {
  testing::ScratchFolder folder;
  const auto path = folder.path() / "page.tiff";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  const int width = gdk_pixbuf_get_width(page);
  const int height = gdk_pixbuf_get_height(page);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  for (int y = 0; y < height; ++y) {
    TIFFWriteScanline(
        tiff,
        gdk_pixbuf_get_pixels(page) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(page),
        static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string heicOf(GdkPixbuf* page) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code !=
      heif_error_Ok) {
    return {};
  }
  heif_encoder_set_lossy_quality(encoder, 60);
  heif_encoder_set_parameter(encoder, "preset", "ultrafast");
  const int width = gdk_pixbuf_get_width(page);
  const int height = gdk_pixbuf_get_height(page);
  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) {
    std::memcpy(
        plane + static_cast<std::size_t>(y) * stride,
        gdk_pixbuf_get_pixels(page) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(page),
        static_cast<std::size_t>(width) * 3);
  }
  const auto encoded = heif_context_encode_image(context.get(), image, encoder, nullptr, nullptr);
  heif_image_release(image);
  heif_encoder_release(encoder);
  if (encoded.code != heif_error_Ok) return {};
  std::string data;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* bytes, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
  };
  heif_context_write(context.get(), &writer, &data);
  return data;
}

const char* const largeFormats[] = {"JPEG", "PNG", "TIFF, 16-row strips", "TIFF, one strip",
                                    "HEIC"};

// The page in format `index`, made once.
const std::string& largeImage(int index) {
  static std::map<int, std::string> made;
  if (auto found = made.find(index); found != made.end()) return found->second;
  auto page = largePage(7000, 7000);
  std::string data;
  switch (index) {
    case 0:
      data = savedAs(page.get(), "jpeg", "quality", "90");
      break;
    case 1:
      data = savedAs(page.get(), "png", "compression", "6");
      break;
    case 2:
      data = tiffOf(page.get(), 16);
      break;
    case 3:
      data = tiffOf(page.get(), 7000);
      break;
    default:
      data = heicOf(page.get());
      break;
  }
  return made.emplace(index, std::move(data)).first->second;
}

// The way PNG and TIFF were read before: the whole picture, then scaled.
PixbufPtr fullSizeThenScaled(const std::string& data) {
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(data.data()), data.size(),
                          nullptr);
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!full) return nullptr;
  const int width = gdk_pixbuf_get_width(full);
  const int height = gdk_pixbuf_get_height(full);
  const double scale = static_cast<double>(imageRenderSide) / std::max(width, height);
  return PixbufPtr(gdk_pixbuf_scale_simple(full, static_cast<int>(width * scale),
                                           static_cast<int>(height * scale), GDK_INTERP_BILINEAR));
}

template <typename Decode>
void measurePreparing(benchmark::State& state, Decode decode) {
  const int index = static_cast<int>(state.range(0));
  const auto& data = largeImage(index);
  state.SetLabel(largeFormats[index]);
  if (data.empty()) {
    state.SkipWithError("cannot be made here");
    return;
  }
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const auto before = statusKiB("VmHWM");
    state.ResumeTiming();
    auto render = decode(data);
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
  state.counters["file_MiB"] = static_cast<double>(data.size()) / (1024.0 * 1024.0);
  state.counters["peak_growth_MiB"] = growth;
}

void BM_PrepareLargeImage(benchmark::State& state) {
  measurePreparing(
      state, [](const std::string& data) { return decodeUprightImage(data, imageRenderSide); });
}
BENCHMARK(BM_PrepareLargeImage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FullSizeReference(benchmark::State& state) {
  measurePreparing(state, fullSizeThenScaled);
}
BENCHMARK(BM_FullSizeReference)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->Iterations(2);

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
  // Large blocks are mapped and handed back when freed, so that resident memory follows what a
  // step holds: otherwise malloc raises its threshold after the first large free and keeps the
  // pages, and a later step's peak hides in them.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
