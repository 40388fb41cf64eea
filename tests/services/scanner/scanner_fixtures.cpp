/*
 * Builds the byte contents of small sample documents in memory for the scanner tests: PDFs drawn
 * with cairo, PNG and JPEG through gdk-pixbuf or libpng, HEIC through libheif, and TIFF through
 * libtiff. libtiff writes only to files, so TIFF makers write into a ScratchFolder and read the
 * file back before the folder is removed. The layout makers draw their pixels from the same
 * opaqueColour and alphaAt functions that patternColour uses, so a test can compare any decoded
 * pixel against patternColour. imageSize reads a result back with gdk-pixbuf.
 */
#include "services/scanner/scanner_fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>

#include <array>
#include <csetjmp>
#include <cstdint>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace quorvel::testing {

namespace {

// Stream callback for cairo: the closure is the std::string being filled, and each chunk is
// appended in order. It never reports an error.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The first baseline sits one font size below `top`, and each later line is 1.6 font sizes lower.
// For size 14 and top 56, the baselines fall at 70, 92.4, 114.8 and so on.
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

// The height leaves 1.6 sizes per line plus two sizes of margin. For three lines at size 40 that
// is 192 + 80 = 272 pixels. The caller owns the returned surface and must destroy it.
cairo_surface_t* textPicture(const std::vector<std::string>& lines, int width, double size) {
  const int height = static_cast<int>(size * 1.6 * lines.size() + size * 2);
  auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* cairo = cairo_create(surface);
  // An RGB24 surface has no alpha, so it is painted white before the black text goes on.
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);
  // The left margin is one font size and the top is half of one. With size 40, the first baseline
  // is at 20 + 40 = 60.
  drawLines(cairo, lines, size, size, size * 0.5);
  cairo_destroy(cairo);
  return surface;
}

// Deleter for std::unique_ptr around GObjects, so each early return or exception drops the
// reference.
struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};

GdkPixbuf* plainPixbuf(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height);
  // gdk_pixbuf_fill reads the value as RGBA. The pixbuf has no alpha channel, so only the three
  // colour bytes land in every pixel.
  gdk_pixbuf_fill(pixbuf, 0x3366aaff);
  return pixbuf;
}

// Encodes with the gdk-pixbuf saver named by `type` and copies the result into a string. The
// buffer gdk-pixbuf allocated is then freed with g_free. A failed save throws instead of returning
// an empty string.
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
  // 595 by 842 points is A4. Every page of the stream uses this size, and each one is appended to
  // `pdf` through appendTo.
  auto* surface = cairo_pdf_surface_create_for_stream(appendTo, &pdf, 595, 842);
  auto* cairo = cairo_create(surface);
  for (const auto& page : pages) {
    if (page.asText) {
      drawLines(cairo, page.lines, page.fontSize, 56, 56);
    } else {
      // Pages without their own text get a 1600-pixel-wide raster of the lines at size 40. At
      // scale 0.32 it is 512 points wide, placed 40 points from the left and 60 from the top.
      auto* picture = textPicture(page.lines, 1600, 40);
      // save/restore keeps the translate and scale on this page only. Without them, every later
      // page would be shifted and shrunk again.
      cairo_save(cairo);
      cairo_translate(cairo, 40, 60);
      cairo_scale(cairo, 0.32, 0.32);
      cairo_set_source_surface(cairo, picture, 0, 0);
      cairo_paint(cairo);
      cairo_restore(cairo);
      cairo_surface_destroy(picture);
    }
    // Each spec ends its page here, so the PDF has one page per entry in `pages`.
    cairo_show_page(cairo);
  }
  cairo_destroy(cairo);
  // Finishing flushes the rest of the PDF, including its trailer, through appendTo. `pdf` is
  // complete only after this call.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

std::string makeTextPng(const std::vector<std::string>& lines, int width) {
  auto* picture = textPicture(lines, width, 40);
  std::string png;
  // cairo writes the PNG through the same append callback, so the string holds the whole file when
  // the call returns.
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
  // Only the low eight bits of `orientation` survive the char cast.
  exif += static_cast<char>(orientation);
  exif += std::string(
      "\x00\x00\x00"
      "\x00\x00\x00\x00",
      7);
  // The new segment goes right after the two-byte JPEG start-of-image marker, ahead of every
  // segment the encoder wrote. A decoder therefore meets it first.
  return jpeg.substr(0, 2) + exif + jpeg.substr(2);
}

std::string makeHeic(int width, int height) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_encoder* encoder = nullptr;
  // Builds of libheif without an HEVC encoder end here with an empty string, which callers can
  // take as a sign to skip.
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
    // Bytes are filled across width*3 per row. `stride` may be larger than that, and the padding
    // past it stays untouched. Values wrap at 256: x = 300, y = 10 gives 310, stored as 54.
    for (int x = 0; x < width * 3; ++x) plane[y * stride + x] = static_cast<std::uint8_t>(x + y);
  }
  heif_image_handle* handle = nullptr;
  const auto encoded = heif_context_encode_image(context.get(), image, encoder, nullptr, &handle);
  // The image and encoder are released before the error check, so they are not leaked on either
  // path.
  heif_image_release(image);
  heif_encoder_release(encoder);
  if (encoded.code != heif_error_Ok) return {};
  // Only the handle is dropped; the encoded image stays in the context, which heif_context_write
  // serialises below.
  heif_image_handle_release(handle);
  std::string data;
  heif_writer writer{};
  writer.writer_api_version = 1;
  // A capture-less lambda converts to the plain function pointer heif_writer needs. `out` is the
  // `data` string passed to heif_context_write.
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
  // Every pixel of every frame is the same mid-grey, 0x80 in each channel.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3, 0x80);
  for (int frame = 0; frame < frames; ++frame) {
    // The tags are set again on each pass because TIFFWriteDirectory closes the current directory
    // and starts an empty one for the next frame.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // All rows go into a single strip per frame.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file back before `folder`'s destructor deletes it.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

int rising(int at, int size) {
  // Maps 0..size-1 linearly onto 0..255 with integer division. For size 64, at 63 gives 255 and at
  // 32 gives 8160 / 63 = 129. A size of 0 or 1 gives 0 rather than dividing by zero.
  return size > 1 ? at * 255 / (size - 1) : 0;
}

Rgb paletteEntry(int index) {
  // Index 15 gives {255, 0, 795 % 256 = 27}. The TIFF colormap and the PNG PLTE both take their 16
  // entries from here, so the two formats share one palette.
  return {index * 17, 255 - index * 17, (index * 53) % 256};
}

int paletteIndex(int x, int y) {
  // Diagonal bands two pixels wide that wrap after 16 indices. For x = 5, y = 7 the index is 2 + 3
  // = 5.
  return (x / 2 + y / 2) % 16;
}

int alphaAt(Pattern pattern, int x, int width) {
  // Only the translucent pattern has alpha below 255, and only for x < width / 2. With width 5
  // that means columns 0 and 1.
  return pattern == Pattern::translucent && x < width / 2 ? 128 : 255;
}

// The colour before transparency is laid on white.
Rgb opaqueColour(Pattern pattern, int x, int y, int width, int height) {
  switch (pattern) {
    case Pattern::colour:
    case Pattern::translucent: {
      const int red = rising(x, width);
      return {red, rising(y, height), 255 - red};
    }
    case Pattern::grey: {
      const int grey = rising(x, width);
      return {grey, grey, grey};
    }
    case Pattern::checker: {
      // Squares of 4 by 4 pixels, black where (x/4 + y/4) is even, so the top-left square is
      // black.
      const int value = (x / 4 + y / 4) % 2 == 0 ? 0 : 255;
      return {value, value, value};
    }
    case Pattern::palette:
      return paletteEntry(paletteIndex(x, y));
  }
  // Reached only for a value outside the listed patterns; it gives black.
  return {};
}

}  // namespace

Rgb patternColour(Pattern pattern, int x, int y, int width, int height) {
  const Rgb colour = opaqueColour(pattern, x, y, width, height);
  const int alpha = alphaAt(pattern, x, width);
  // Composites over white with integer rounding down. For c = 0 and alpha 128 it gives 255 * 127 /
  // 255 = 127. Opaque pixels (alpha 255) come back unchanged.
  const auto onWhite = [alpha](int c) { return (c * alpha + 255 * (255 - alpha)) / 255; };
  return {onWhite(colour.red), onWhite(colour.green), onWhite(colour.blue)};
}

Pattern patternOf(TiffLayout layout) {
  switch (layout) {
    case TiffLayout::rgbaUnassociated:
    case TiffLayout::rgbaAssociated:
      return Pattern::translucent;
    case TiffLayout::grey16:
      return Pattern::grey;
    case TiffLayout::bilevelG4:
      return Pattern::checker;
    case TiffLayout::palette4Bit:
      return Pattern::palette;
    default:
      return Pattern::colour;
  }
}

std::string makeLayoutTiff(TiffLayout layout, int width, int height, int orientation) {
  ScratchFolder folder;
  const auto path = folder.path() / "layout.tiff";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("could not write a fixture TIFF");
  // The pattern follows the layout, so a test can call patternOf with the same layout to learn
  // what to expect.
  const Pattern pattern = patternOf(layout);
  // These defaults describe 8-bit contiguous RGB. They hold for rgbOneStrip, rgbLzwStrips,
  // rgbTiles and rgbPlanes, and the switch only overrides the other layouts.
  int samples = 3;
  int bits = 8;
  int photometric = PHOTOMETRIC_RGB;
  switch (layout) {
    case TiffLayout::rgbaUnassociated:
    case TiffLayout::rgbaAssociated:
      samples = 4;
      break;
    case TiffLayout::rgb16:
      bits = 16;
      break;
    case TiffLayout::grey16:
      samples = 1;
      bits = 16;
      photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case TiffLayout::bilevelG4:
      samples = 1;
      bits = 1;
      photometric = PHOTOMETRIC_MINISWHITE;
      break;
    case TiffLayout::palette4Bit:
      samples = 1;
      bits = 4;
      photometric = PHOTOMETRIC_PALETTE;
      break;
    case TiffLayout::ycbcrJpeg:
      photometric = PHOTOMETRIC_YCBCR;
      break;
    default:
      break;
  }
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
               layout == TiffLayout::rgbPlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  // Four samples occur only for the two RGBA layouts. The extra-sample tag tells readers whether
  // the fourth sample is premultiplied.
  if (samples == 4) {
    const std::uint16_t extra =
        layout == TiffLayout::rgbaAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::array<std::uint16_t, 16> red{}, green{}, blue{};
  if (layout == TiffLayout::palette4Bit) {
    for (int i = 0; i < 16; ++i) {
      const Rgb entry = paletteEntry(i);
      // Multiplying by 257 stretches 0..255 over the colormap's 16-bit range, so 255 becomes
      // 65535.
      red[i] = static_cast<std::uint16_t>(entry.red * 257);
      green[i] = static_cast<std::uint16_t>(entry.green * 257);
      blue[i] = static_cast<std::uint16_t>(entry.blue * 257);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  if (layout == TiffLayout::rgbLzwStrips) TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (layout == TiffLayout::bilevelG4) {
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  }
  if (layout == TiffLayout::ycbcrJpeg) {
    // The JPEG pseudo-tags exist only once JPEG compression is selected, so quality and colour
    // mode must be set after this line. JPEGCOLORMODE_RGB lets the scanlines below stay RGB while
    // libtiff converts them to YCbCr.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  const bool fewRows = layout == TiffLayout::rgbLzwStrips || layout == TiffLayout::ycbcrJpeg;
  // Tiled files carry no strips, so the tile layout skips ROWSPERSTRIP. The tile tags are set
  // further down, before any tile is written.
  if (layout != TiffLayout::rgbTiles) {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, fewRows ? 16 : height);
  }

  // The sample values of one pixel, as stored.
  const auto samplesAt = [&](int x, int y) {
    std::array<int, 4> values{};
    const Rgb colour = opaqueColour(pattern, x, y, width, height);
    const int alpha = alphaAt(pattern, x, width);
    switch (layout) {
      case TiffLayout::grey16:
        // The grey pattern has equal channels, so red alone gives the grey level, scaled by 257 to
        // 16 bits.
        values[0] = colour.red * 257;
        break;
      case TiffLayout::bilevelG4:
        // With MINISWHITE a set bit is black, so black pixels store 1 and white pixels store 0.
        values[0] = colour.red == 0 ? 1 : 0;
        break;
      case TiffLayout::palette4Bit:
        values[0] = paletteIndex(x, y);
        break;
      case TiffLayout::rgb16:
        values = {colour.red * 257, colour.green * 257, colour.blue * 257, 0};
        break;
      case TiffLayout::rgbaAssociated:
        // Premultiplied: red 200 at alpha 128 is stored as 200 * 128 / 255 = 100.
        values = {colour.red * alpha / 255, colour.green * alpha / 255, colour.blue * alpha / 255,
                  alpha};
        break;
      default:
        values = {colour.red, colour.green, colour.blue, alpha};
        break;
    }
    return values;
  };
  // One row (or one plane's row) packed as the file stores it.
  const auto packed = [&](int y, int x0, int count, int onlySample) {
    // onlySample >= 0 picks a single channel per pixel for one plane of the planar layout. -1
    // packs all `samples` channels.
    const int perPixel = onlySample >= 0 ? 1 : samples;
    // Rounds the bit count up to whole bytes. Five 4-bit pixels need (20 + 7) / 8 = 3 bytes, and
    // the zero fill matters because sub-byte samples are OR-ed in.
    std::vector<std::uint8_t> row((static_cast<std::size_t>(count) * perPixel * bits + 7) / 8);
    for (int i = 0; i < count; ++i) {
      const auto values = samplesAt(x0 + i, y);
      for (int s = 0; s < perPixel; ++s) {
        const int value = values[static_cast<std::size_t>(onlySample >= 0 ? onlySample : s)];
        const std::size_t index = static_cast<std::size_t>(i) * perPixel + s;
        if (bits == 16) {
          const auto sample = static_cast<std::uint16_t>(value);
          // memcpy stores host byte order, which is the order libtiff writes files in by default.
          std::memcpy(row.data() + index * 2, &sample, 2);
        } else if (bits == 8) {
          row[index] = static_cast<std::uint8_t>(value);
        } else {
          const std::size_t bit = index * bits;
          // Packs samples from the most significant bit down. At 4 bits, index 0 shifts by 4 and
          // index 1 by 0. At 1 bit, index 3 shifts by 8 - 1 - 3 = 4.
          row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - bits - bit % 8));
        }
      }
    }
    return row;
  };
  if (layout == TiffLayout::rgbTiles) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    for (int top = 0; top < height; top += 16) {
      for (int left = 0; left < width; left += 16) {
        // Edge tiles are padded with zeros, since libtiff always takes a full 16 by 16 tile. Each
        // pixel row of the tile starts at y * 48 bytes, because only 8-bit RGB is tiled here.
        std::vector<std::uint8_t> tile(16 * 16 * 3, 0);
        for (int y = 0; y < 16 && top + y < height; ++y) {
          const auto row = packed(top + y, left, std::min(16, width - left), -1);
          std::memcpy(tile.data() + y * 16 * 3, row.data(), row.size());
        }
        TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(left),
                      static_cast<std::uint32_t>(top), 0, 0);
      }
    }
  } else if (layout == TiffLayout::rgbPlanes) {
    // Separate planes are written one channel at a time, with every row of plane 0 before plane 1.
    // The sample number tells libtiff which plane a scanline belongs to.
    for (int sample = 0; sample < 3; ++sample) {
      for (int y = 0; y < height; ++y) {
        auto row = packed(y, 0, width, sample);
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y),
                          static_cast<std::uint16_t>(sample));
      }
    }
  } else {
    for (int y = 0; y < height; ++y) {
      auto row = packed(y, 0, width, -1);
      TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
  }
  // Closes the single directory, so the file holds one page.
  TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Pattern patternOf(PngLayout layout) {
  switch (layout) {
    case PngLayout::rgba16Interlaced:
      return Pattern::translucent;
    case PngLayout::grey1:
      return Pattern::checker;
    case PngLayout::palette:
      return Pattern::palette;
    default:
      return Pattern::colour;
  }
}

namespace {

// libpng write callback; the io pointer is the std::string given to png_set_write_fn.
void writePngBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

struct PngPicture {
  // Held by reference, so the rows must outlive the PngPicture. The row pointers handed to libpng
  // point into them.
  const std::vector<std::vector<png_byte>>& rows;
  int width;
  int height;
  int bits;
  int type;
  bool interlaced;
  bool palette;
};

std::string encodedPng(const PngPicture& picture) {
  std::string png;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  // libpng reports errors by longjmp back here. The structs are destroyed and the failure becomes
  // an exception.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    throw std::runtime_error("could not write a fixture PNG");
  }
  png_set_write_fn(writer, &png, writePngBytes, nullptr);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), picture.bits, picture.type,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::array<png_color, 16> palette{};
  if (picture.palette) {
    for (int i = 0; i < 16; ++i) {
      const Rgb entry = paletteEntry(i);
      palette[static_cast<std::size_t>(i)] = {static_cast<png_byte>(entry.red),
                                              static_cast<png_byte>(entry.green),
                                              static_cast<png_byte>(entry.blue)};
    }
    // The PLTE chunk is set before the rows are written, as palette images require.
    png_set_PLTE(writer, info, palette.data(), 16);
  }
  std::vector<png_bytep> pointers;
  for (const auto& row : picture.rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  png_set_rows(writer, info, pointers.data());
  // The rows are written as given (identity transform), so the byte layout built by makeLayoutPng
  // is what lands in the file.
  png_write_png(writer, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&writer, &info);
  return png;
}

}  // namespace

std::string makeLayoutPng(PngLayout layout, int width, int height) {
  const Pattern pattern = patternOf(layout);
  int bits = 8;
  int type = PNG_COLOR_TYPE_RGB;
  int bytesPerPixel = 3;
  switch (layout) {
    case PngLayout::rgba16Interlaced:
      bits = 16;
      type = PNG_COLOR_TYPE_RGB_ALPHA;
      bytesPerPixel = 8;
      break;
    case PngLayout::grey1:
      bits = 1;
      type = PNG_COLOR_TYPE_GRAY;
      break;
    case PngLayout::palette:
      type = PNG_COLOR_TYPE_PALETTE;
      bytesPerPixel = 1;
      break;
    default:
      break;
  }
  const bool interlaced =
      layout == PngLayout::rgbInterlaced || layout == PngLayout::rgba16Interlaced;
  // The whole picture as rows, as libpng takes it for an interlaced file.
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    auto& row = rows[static_cast<std::size_t>(y)];
    // One-bit grey packs eight pixels a byte, rounded up: width 10 needs 2 bytes. The zero fill
    // makes every pixel black until a bit is set.
    row.assign(bits == 1 ? (static_cast<std::size_t>(width) + 7) / 8
                         : static_cast<std::size_t>(width) * bytesPerPixel,
               0);
    for (int x = 0; x < width; ++x) {
      const Rgb colour = opaqueColour(pattern, x, y, width, height);
      if (layout == PngLayout::grey1) {
        // Most significant bit first, with 1 meaning white in 1-bit greyscale. For x = 9 the bit
        // is 0x40 in byte 1.
        if (colour.red != 0) row[x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));
      } else if (layout == PngLayout::palette) {
        row[x] = static_cast<png_byte>(paletteIndex(x, y));
      } else if (bits == 16) {
        const int values[4] = {colour.red, colour.green, colour.blue, alphaAt(pattern, x, width)};
        for (int c = 0; c < 4; ++c) {
          // Big-endian, both bytes the same: the eight-bit value times 257.
          row[x * 8 + c * 2] = static_cast<png_byte>(values[c]);
          row[x * 8 + c * 2 + 1] = static_cast<png_byte>(values[c]);
        }
      } else {
        row[x * 3] = static_cast<png_byte>(colour.red);
        row[x * 3 + 1] = static_cast<png_byte>(colour.green);
        row[x * 3 + 2] = static_cast<png_byte>(colour.blue);
      }
    }
  }
  return encodedPng({rows, width, height, bits, type, interlaced, layout == PngLayout::palette});
}

std::string makeDeclaredPng(unsigned width, unsigned height) {
  // Starts from a real 8 by 8 PNG and replaces only the declared size. Bytes 16 to 23 are the IHDR
  // width and height that follow the 8-byte signature and the chunk's length and type.
  std::string png = makePlainPng(8, 8);
  for (int i = 0; i < 4; ++i) {
    // Stored big-endian: width 65536 becomes the bytes 00 01 00 00.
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
  // The body's length so far becomes the number after startxref, the byte offset at which the
  // trailer text begins.
  const std::size_t xref = body.size();
  body +=
      "trailer << /Root 1 0 R /Size 5 /Encrypt 4 0 R "
      "/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>] >>\n"
      "startxref\n" +
      std::to_string(xref) + "\n%%EOF\n";
  return body;
}

std::pair<int, int> imageSize(const std::string& data) {
  // The loader picks the format from the bytes. Write and close errors are ignored, and any
  // failure shows up as no pixbuf.
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(data.data()), data.size(),
                          nullptr);
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // {0, 0} stands for data gdk-pixbuf could not decode. The pixbuf returned by the loader belongs
  // to the loader and is not unreferenced here.
  if (!pixbuf) return {0, 0};
  return {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanner-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's writable buffer. The folder is
  // created fresh under the system temp directory.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& name, const std::string& data) const {
  const auto file = path_ / name;
  // Binary mode writes the bytes unchanged and replaces any file with the same name.
  std::ofstream out(file, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return file;
}

}  // namespace quorvel::testing
