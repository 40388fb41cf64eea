#include "services/scanner/scanner_fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>
#include <stdlib.h>
#include <tiffio.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace quorvel::testing {

namespace {

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void drawLines(cairo_t* cairo, const std::vector<std::string>& lines, double size, double left,
               double top) {
  cairo_set_source_rgb(cairo, 0, 0, 0);
  cairo_select_font_face(cairo, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo, size);
  double y = top + size;
  for (const auto& line : lines) {
    cairo_move_to(cairo, left, y);
    cairo_show_text(cairo, line.c_str());
    y += size * 1.6;
  }
}

cairo_surface_t* textPicture(const std::vector<std::string>& lines, int width, double size) {
  const int height = static_cast<int>(size * 1.6 * lines.size() + size * 2);
  auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* cairo = cairo_create(surface);
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);
  drawLines(cairo, lines, size, size, size * 0.5);
  cairo_destroy(cairo);
  return surface;
}

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};

GdkPixbuf* plainPixbuf(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366aaff);
  return pixbuf;
}

std::string saved(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr)) {
    throw std::runtime_error("could not save a fixture image");
  }
  std::string data(buffer, size);
  g_free(buffer);
  return data;
}

}  // namespace

std::string makePdf(const std::vector<PdfPageSpec>& pages) {
  std::string pdf;
  auto* surface = cairo_pdf_surface_create_for_stream(appendTo, &pdf, 595, 842);
  auto* cairo = cairo_create(surface);
  for (const auto& page : pages) {
    if (page.asText) {
      drawLines(cairo, page.lines, page.fontSize, 56, 56);
    } else {
      auto* picture = textPicture(page.lines, 1600, 40);
      cairo_save(cairo);
      cairo_translate(cairo, 40, 60);
      cairo_scale(cairo, 0.32, 0.32);
      cairo_set_source_surface(cairo, picture, 0, 0);
      cairo_paint(cairo);
      cairo_restore(cairo);
      cairo_surface_destroy(picture);
    }
    cairo_show_page(cairo);
  }
  cairo_destroy(cairo);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

std::string makeTextPng(const std::vector<std::string>& lines, int width) {
  auto* picture = textPicture(lines, width, 40);
  std::string png;
  cairo_surface_write_to_png_stream(picture, appendTo, &png);
  cairo_surface_destroy(picture);
  return png;
}

std::string makePlainPng(int width, int height) {
  std::unique_ptr<GdkPixbuf, Unref> pixbuf(plainPixbuf(width, height));
  return saved(pixbuf.get(), "png");
}

std::string makePlainJpeg(int width, int height) {
  std::unique_ptr<GdkPixbuf, Unref> pixbuf(plainPixbuf(width, height));
  return saved(pixbuf.get(), "jpeg");
}

std::string withExifOrientation(const std::string& jpeg, int orientation) {
  // APP1 "Exif" with a little-endian TIFF holding one entry: Orientation (0x0112), SHORT.
  std::string exif(
      "\xFF\xE1\x00\x22"
      "Exif\0\0"
      "II\x2A\x00\x08\x00\x00\x00"
      "\x01\x00"
      "\x12\x01\x03\x00\x01\x00\x00\x00",
      28);
  exif += static_cast<char>(orientation);
  exif += std::string(
      "\x00\x00\x00"
      "\x00\x00\x00\x00",
      7);
  return jpeg.substr(0, 2) + exif + jpeg.substr(2);
}

std::string makeHeic(int width, int height) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code !=
      heif_error_Ok) {
    return {};
  }
  heif_encoder_set_lossy_quality(encoder, 50);
  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) plane[y * stride + x] = static_cast<std::uint8_t>(x + y);
  }
  heif_image_handle* handle = nullptr;
  const auto encoded = heif_context_encode_image(context.get(), image, encoder, nullptr, &handle);
  heif_image_release(image);
  heif_encoder_release(encoder);
  if (encoded.code != heif_error_Ok) return {};
  heif_image_handle_release(handle);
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

std::string makeTiff(int width, int height, int frames) {
  ScratchFolder folder;
  const auto path = folder.path() / "pages.tiff";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("could not write a fixture TIFF");
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3, 0x80);
  for (int frame = 0; frame < frames; ++frame) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string makeDeclaredPng(unsigned width, unsigned height) {
  std::string png = makePlainPng(8, 8);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  return png;
}

std::string makeLockedPdf() {
  std::string body =
      "%PDF-1.4\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\n"
      "4 0 obj << /Filter /Standard /V 2 /R 3 /Length 128 /P -44\n"
      "/O <0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef>\n"
      "/U <fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210> >> endobj\n";
  const std::size_t xref = body.size();
  body +=
      "trailer << /Root 1 0 R /Size 5 /Encrypt 4 0 R "
      "/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>] >>\n"
      "startxref\n" +
      std::to_string(xref) + "\n%%EOF\n";
  return body;
}

std::pair<int, int> imageSize(const std::string& data) {
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(data.data()), data.size(),
                          nullptr);
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return {0, 0};
  return {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanner-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& name, const std::string& data) const {
  const auto file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return file;
}

}  // namespace quorvel::testing
