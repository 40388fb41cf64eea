/*
 * Turns the bytes of a picture into a GdkPixbuf whose sides fit within maxSide. It also makes grey
 * and RGBA copies of such pixbufs. decodeUprightImage picks a decoder from the sniffed media type.
 * For JPEG and GIF it first reads the declared size and frame count from the headers, so oversized
 * or animated pictures are turned away before decoding. PNG and TIFF rows go into an
 * ImageDownscaler. HEIC planes are averaged by planeAt, and the other formats are scaled by
 * fittingSize. Every failure comes back as a null pixbuf rather than an error.
 */
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <mutex>

#include "services/scanner/image_downscaler.h"
#include "services/scanner/media_type.h"
#include "services/scanner/reading_support.h"

// Pictures are read at the size they are needed: a JPEG decodes straight at a smaller scale, PNG
// and TIFF pictures are shrunk row by row while they are decoded, and HEIC pictures, which the
// library gives only whole, are shrunk from the planes it gives without a copy of their own.

namespace quorvel::services::scanner {

namespace {

// Size and frame count read from a header without decoding. Only exactly one frame is accepted,
// and GIF counting starts at zero, so a file with no image is refused.
struct Declared {
  std::int64_t width = 0;
  std::int64_t height = 0;
  int frames = 0;
};

// No bounds check here; every caller first makes sure at + 3 lies inside data.
std::uint32_t bigEndian32(std::string_view data, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(data[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(data[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(data[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(data[at + 3])};
}
std::uint16_t bigEndian16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(data[at]) << 8) |
                                    static_cast<unsigned char>(data[at + 1]));
}
// GIF stores its sizes low byte first.
std::uint16_t littleEndian16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    (static_cast<unsigned char>(data[at + 1]) << 8));
}

// Size from the header chunk; an animation control chunk before the image data makes it an
// animated PNG, whose frames we would not read.
std::optional<Declared> declaredPng(std::string_view data) {
  // 33 bytes is the 8-byte signature plus the first chunk: length (4), type (4), 13 bytes of
  // header data and CRC (4). So the type sits at 12, the width at 16 and the height at 20.
  if (data.size() < 33 || data.substr(12, 4) != "IHDR") return std::nullopt;
  Declared declared{bigEndian32(data, 16), bigEndian32(data, 20), 1};
  // Each chunk costs 12 bytes besides its data (length, type, CRC). Only chunks before the first
  // IDAT are looked at.
  for (std::size_t at = 8; at + 12 <= data.size();) {
    const std::uint32_t length = bigEndian32(data, at);
    const auto type = data.substr(at + 4, 4);
    if (type == "IDAT") break;
    if (type == "acTL" && length >= 8 && at + 16 <= data.size()) {
      // Capped so the cast to int stays positive. Any count other than 1 makes the picture
      // unacceptable, while an animation control chunk declaring a single frame still passes.
      declared.frames = static_cast<int>(std::min<std::uint32_t>(bigEndian32(data, at + 8), 1000));
    }
    // A length larger than the whole file ends the walk before it can push at past the end; a
    // smaller overrun simply fails the loop test.
    if (length > data.size()) break;
    at += 12 + static_cast<std::size_t>(length);
  }
  return declared;
}

// Size from the first start-of-frame segment.
std::optional<Declared> declaredJpeg(std::string_view data) {
  // Starts after the two-byte start-of-image marker.
  std::size_t at = 2;
  while (at + 4 <= data.size()) {
    if (static_cast<unsigned char>(data[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(data[at + 1]);
    // Fill bytes: a run of 0xFF before a marker is skipped one byte at a time.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // Markers that carry no length field (start of image, restart markers, TEM) are stepped over
    // by their two bytes.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    // The segment length counts its own two bytes but not the marker, so the next marker is at at
    // + 2 + length.
    const std::uint16_t length = bigEndian16(data, at + 2);
    // Frame headers are C0 to CF except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning).
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      if (at + 9 > data.size()) return std::nullopt;
      // In the frame header the length is followed by one precision byte, then the height at at +
      // 5 and the width at at + 7, so nine bytes must be present.
      return Declared{bigEndian16(data, at + 7), bigEndian16(data, at + 5), 1};
    }
    // Reaching the start of scan or the end of image means there was no frame header. A length
    // below 2 would never move forward.
    if (marker == 0xDA || marker == 0xD9 || length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// Logical screen size and the number of images, walking the blocks without decoding them.
std::optional<Declared> declaredGif(std::string_view data) {
  // 13 bytes is the signature, the screen width at 6, the height at 8, the packed flags at 10 and
  // two more bytes.
  if (data.size() < 13) return std::nullopt;
  Declared declared{littleEndian16(data, 6), littleEndian16(data, 8), 0};
  const auto flags = static_cast<unsigned char>(data[10]);
  std::size_t at = 13;
  // A global colour table of 2^(n+1) entries of three bytes follows. For example, flags 0x87 mean
  // 3 × 256 = 768 bytes.
  if (flags & 0x80) at += 3u * (1u << ((flags & 0x07) + 1));
  // Skips data sub-blocks, each led by its size byte, up to the zero-size terminator. It returns
  // false if the data ends first.
  const auto skipSubBlocks = [&data](std::size_t& position) {
    while (position < data.size()) {
      const auto size = static_cast<unsigned char>(data[position]);
      position += 1 + size;
      if (size == 0) return true;
    }
    return false;
  };
  while (at < data.size()) {
    const auto block = static_cast<unsigned char>(data[at]);
    // 0x3B is the trailer. 0x21 starts an extension whose label byte is skipped with it. 0x2C is a
    // 10-byte image descriptor with the frame width at +5, the height at +7 and the packed flags
    // at +9.
    if (block == 0x3B) break;
    if (block == 0x21) {
      at += 2;
      if (!skipSubBlocks(at)) break;
    } else if (block == 0x2C) {
      if (at + 10 > data.size()) break;
      ++declared.frames;
      // The declared size is the largest of the logical screen and every frame, so a frame larger
      // than the screen still counts against the pixel limit.
      declared.width = std::max<std::int64_t>(declared.width, littleEndian16(data, at + 5));
      declared.height = std::max<std::int64_t>(declared.height, littleEndian16(data, at + 7));
      const auto local = static_cast<unsigned char>(data[at + 9]);
      at += 10;
      if (local & 0x80) at += 3u * (1u << ((local & 0x07) + 1));
      at += 1;  // LZW minimum code size
      if (!skipSubBlocks(at)) break;
    } else {
      // An unknown block stops the walk; the frames counted so far stand.
      break;
    }
  }
  return declared;
}

// An in-memory file for libtiff's client I/O. A seek may leave position past the end, and reads
// then return 0 bytes.
struct MemoryFile {
  std::string_view data;
  toff_t position = 0;
};

// Copies at most what remains after position, so a short read tells libtiff the data ended.
tsize_t tiffRead(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (file->position >= file->data.size()) return 0;
  const auto count =
      std::min<toff_t>(static_cast<toff_t>(size), file->data.size() - file->position);
  std::memcpy(buffer, file->data.data() + file->position, count);
  file->position += count;
  return static_cast<tsize_t>(count);
}
// The file is opened read-only, and any write is refused.
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) {
  return -1;
}
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->data.size();
  file->position = base + offset;
  return file->position;
}
int tiffClose(thandle_t) {
  return 0;
}
toff_t tiffSize(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->data.size();
}
// The bytes are in memory already: the library reads them in place. (Read through the calls
// above instead, libtiff 4.5 refuses small uncompressed tiles.)
int tiffMap(thandle_t handle, tdata_t* base, toff_t* size) {
  auto* file = static_cast<MemoryFile*>(handle);
  *base = const_cast<char*>(file->data.data());
  *size = file->data.size();
  return 1;
}
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// The TIFF library reports on stderr by default; a bad file is an answer here, not a message.
void quietTiff() {
  // The handlers are process-wide in libtiff, so this silences TIFF messages for the whole
  // program, once, even when first called from several threads.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// The product is taken in 64 bits, so 65535 × 65535 cannot overflow before it is compared. Zero or
// negative sides are refused.
bool acceptable(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width * height <= maxImagePixels;
}

// An absent declaration (an unknown type or an unreadable header) is refused, as is any frame
// count other than 1.
bool acceptable(const std::optional<Declared>& declared) {
  return declared && declared->frames == 1 && acceptable(declared->width, declared->height);
}

// Turned upright by an orientation in the EXIF sense (1 to 8), as the file declares it.
PixbufPtr upright(PixbufPtr image, int orientation) {
  // Values outside 2 to 8 return the picture unchanged. Otherwise the orientation is stored as the
  // pixbuf option that gdk_pixbuf_apply_embedded_orientation reads, and the turned copy replaces
  // image, which is released on return.
  if (!image || orientation <= 1 || orientation > 8) return image;
  gdk_pixbuf_set_option(image.get(), "orientation", std::to_string(orientation).c_str());
  return PixbufPtr(gdk_pixbuf_apply_embedded_orientation(image.get()));
}

// Returns the same pixbuf when it already has the fitting size; otherwise it returns a bilinear
// copy.
PixbufPtr scaledToFit(PixbufPtr image, int maxSide) {
  if (!image) return nullptr;
  const auto [width, height] =
      fittingSize(gdk_pixbuf_get_width(image.get()), gdk_pixbuf_get_height(image.get()), maxSide);
  if (width == gdk_pixbuf_get_width(image.get()) && height == gdk_pixbuf_get_height(image.get())) {
    return image;
  }
  return PixbufPtr(gdk_pixbuf_scale_simple(image.get(), width, height, GDK_INTERP_BILINEAR));
}

// Runs once the loader knows the full size. Asking for a smaller size here lets the JPEG loader
// decode at reduced scale. data points to decodeWithPixbuf's maxSide, which outlives the loader.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  const auto [fitWidth, fitHeight] = fittingSize(width, height, *static_cast<int*>(data));
  if (fitWidth != width || fitHeight != height) {
    gdk_pixbuf_loader_set_size(loader, fitWidth, fitHeight);
  }
}

// JPEG decodes straight at the smaller size; GIF, which is rarely large, is scaled once decoded.
PixbufPtr decodeWithPixbuf(std::string_view data, const char* mimeType, int maxSide) {
  GError* error = nullptr;
  PixbufPtr none;
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(
      gdk_pixbuf_loader_new_with_mime_type(mimeType, &error));
  if (!loader) {
    g_clear_error(&error);
    return none;
  }
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &maxSide);
  // All bytes are written in one call. The loader is closed even when the write failed, so it is
  // always finished before it is released, and either failure gives null.
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(data.data()), data.size(), &error);
  g_clear_error(&error);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  if (!written || !closed) return none;
  // The loader keeps ownership of this pixbuf; the orientation call below returns a new reference
  // that PixbufPtr owns.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return none;
  // Turned upright by the orientation the file declares (EXIF).
  PixbufPtr turned(gdk_pixbuf_apply_embedded_orientation(decoded));
  // Scaled again for loaders that ignored the requested size; a picture that already fits comes
  // back as it is.
  return scaledToFit(std::move(turned), maxSide);
}

// PNG, read row by row (pass by pass when interlaced) into the downscaler.

struct PngInput {
  std::string_view data;
  std::size_t at = 0;
};

void readPngBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // at never passes the size, so the subtraction cannot wrap. A short read raises a libpng error,
  // which jumps back to readPngInto and returns false.
  if (length > input->data.size() - input->at) png_error(png, "truncated");
  std::memcpy(out, input->data.data() + input->at, length);
  input->at += length;
}

// libpng requires an error handler that does not return, so control goes back to the setjmp in
// readPngInto.
[[noreturn]] void onPngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
// Warnings are dropped; only errors end the read.
void onPngWarning(png_structp, png_const_charp) {}

// What the read leaves behind; it lives outside the frame that a decoding error jumps back to.
struct PngWork {
  int maxSide = 0;
  std::unique_ptr<ImageDownscaler> scaler;
  std::vector<png_byte> row;
};

// False when the library gave up on the data.
bool readPngInto(png_structp png, png_infop info, PngWork& work) {
  // Nonzero when an error jumps back here, after which nothing read so far is used.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Checked again on the size libpng read; decodePng's header check looked at the same IHDR
  // values.
  if (!acceptable(width, height)) return false;
  // Eight bits a sample; palettes, low bit depths and transparency keys as RGB(A) or grey.
  png_set_expand(png);
  png_set_strip_16(png);
  // Makes the channel count and row size reflect the transformations. For example, a 4-bit palette
  // picture becomes 3 channels and 3 × width bytes a row.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  work.scaler = std::make_unique<ImageDownscaler>(static_cast<int>(width), static_cast<int>(height),
                                                  work.maxSide, !interlaced);
  work.row.resize(png_get_rowbytes(png, info));
  if (!interlaced) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, work.row.data(), nullptr);
      work.scaler->add(static_cast<int>(y), 0, 1, work.row.data(), static_cast<int>(width),
                       channels);
    }
  } else {
    // Each pass is a small picture of its own whose pixels sit at fixed steps in the whole.
    for (int pass = 0; pass < 7; ++pass) {
      // Adam7 passes can be empty for small pictures, and libpng gives no rows for them. For a
      // picture one pixel wide, pass 1 starts at column 4 and has 0 columns.
      const png_uint_32 columns = PNG_PASS_COLS(width, pass);
      const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
      if (columns == 0 || rows == 0) continue;
      for (png_uint_32 r = 0; r < rows; ++r) {
        png_read_row(png, work.row.data(), nullptr);
        // Each pass row lands on its row of the whole picture, starting at the pass's first column
        // and stepping by its column spacing. Pass 0 covers rows 0, 8 and 16 at columns 0, 8 and
        // 16.
        work.scaler->add(static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)), PNG_PASS_START_COL(pass),
                         PNG_PASS_COL_OFFSET(pass), work.row.data(), static_cast<int>(columns),
                         channels);
      }
    }
  }
  // Reads the chunks after the image data; an error there still fails the whole read.
  png_read_end(png, nullptr);
  return true;
}

PixbufPtr decodePng(std::string_view data, int maxSide) {
  // An animated PNG's other frames would go unread.
  if (!acceptable(declaredPng(data))) return nullptr;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  // Destroys both structures on every return, including after a failed read; info may still be
  // null.
  struct Release {
    png_structp& png;
    png_infop& info;
    ~Release() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
  } release{png, info};
  if (!info) return nullptr;
  PngInput input{data};
  png_set_read_fn(png, &input, readPngBytes);
  PngWork work;
  work.maxSide = maxSide;
  if (!readPngInto(png, info, work)) return nullptr;
  return work.scaler->finish();
}

// TIFF: row by row for the usual layouts, in bands of strips or tiles for the others.

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

// libtiff reads through file for the whole life of the handle. In decodeTiff, file is declared
// before tiff and is therefore destroyed after it.
TiffPtr openTiff(MemoryFile& file) {
  quietTiff();
  return TiffPtr(TIFFClientOpen("document", "r", &file, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, tiffMap, tiffUnmap));
}

// How a strip's rows are laid out when they can be turned into pixels here.
struct TiffRows {
  int bits = 0;     // a sample: 1, 2, 4, 8 or 16
  int samples = 0;  // a pixel
  int colours = 0;  // 1 grey (or palette index), 3 RGB
  bool whiteIsZero = false;
  bool palette = false;
  int alphaSample = -1;  // the sample holding alpha, if any
  bool premultiplied = false;
};

// Describes the layout only for strip pictures with interleaved unsigned samples at a depth that
// rawSample reads. Any other layout returns empty and goes through readTiffBands instead.
std::optional<TiffRows> simpleRows(TIFF* tiff) {
  if (TIFFIsTiled(tiff)) return std::nullopt;
  std::uint16_t planar = PLANARCONFIG_CONTIG, bits = 1, samples = 1, photometric = 0,
                format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  // Photometric interpretation has no default, so a file without it takes the band reader.
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  if (planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT) return std::nullopt;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;
  TiffRows rows;
  rows.bits = bits;
  rows.samples = samples;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      rows.whiteIsZero = true;
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
      rows.colours = 1;
      break;
    case PHOTOMETRIC_PALETTE:
      // Palettes deeper than 8 bits go to the band reader.
      if (bits > 8) return std::nullopt;
      rows.colours = 1;
      rows.palette = true;
      break;
    case PHOTOMETRIC_YCBCR:
      // The JPEG codec hands such pictures over as RGB when asked to.
      if (compression != COMPRESSION_JPEG || bits != 8 || samples != 3) return std::nullopt;
      // Set before any scanline is read, so the codec upsamples and converts to three 8-bit RGB
      // samples a pixel.
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      rows.colours = 3;
      break;
    case PHOTOMETRIC_RGB:
      // RGB below 8 bits a sample goes to the band reader.
      if (bits < 8) return std::nullopt;
      rows.colours = 3;
      break;
    default:
      return std::nullopt;
  }
  if (samples < rows.colours) return std::nullopt;
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  // Only the first extra sample is looked at, and it is taken to follow the colour samples. An
  // unspecified extra sample is read as no alpha at all.
  if (samples > rows.colours && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) &&
      extraCount > 0 && extra != nullptr && extra[0] != EXTRASAMPLE_UNSPECIFIED) {
    rows.alphaSample = rows.colours;
    rows.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  return rows;
}

// Sample `index` of a row of `bits`-bit samples, as stored.
int rawSample(const std::uint8_t* row, std::size_t index, int bits) {
  if (bits == 8) return row[index];
  if (bits == 16) {
    std::uint16_t value = 0;
    std::memcpy(&value, row + index * 2, sizeof value);
    return value;
  }
  const std::size_t bit = index * static_cast<std::size_t>(bits);
  const int shift = 8 - bits - static_cast<int>(bit % 8);
  return (row[bit / 8] >> shift) & ((1 << bits) - 1);
}

// Sixteen bits keep their high byte, and narrower samples are stretched to 0 to 255. For example,
// 4-bit 10 becomes 10 × 255 / 15 = 170, and 1-bit 1 becomes 255.
std::uint8_t eightBits(int value, int bits) {
  if (bits == 8) return static_cast<std::uint8_t>(value);
  if (bits == 16) return static_cast<std::uint8_t>(value >> 8);
  return static_cast<std::uint8_t>(value * 255 / ((1 << bits) - 1));
}

// Rows are read in order, one scanline each, turned into 8-bit grey or RGB, with alpha only when
// it is not premultiplied, and passed to the scaler one at a time. A palette becomes three
// channels from the top byte of each 16-bit colour map entry.
bool readTiffRows(TIFF* tiff, const TiffRows& layout, int width, int height,
                  ImageDownscaler& scaler) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (layout.palette && !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
  const tmsize_t size = TIFFScanlineSize(tiff);
  if (size <= 0) return false;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(size));
  const int channels = layout.palette ? 3 : layout.colours;
  const int outChannels = channels + (layout.alphaSample >= 0 && !layout.premultiplied ? 1 : 0);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * outChannels);
  for (int y = 0; y < height; ++y) {
    // Scanlines are asked for in increasing order, as compressed strips need.
    if (TIFFReadScanline(tiff, raw.data(), static_cast<std::uint32_t>(y), 0) < 0) return false;
    std::uint8_t* out = pixels.data();
    for (int x = 0; x < width; ++x) {
      const std::size_t first = static_cast<std::size_t>(x) * layout.samples;
      std::uint8_t colour[3];
      if (layout.palette) {
        const int entry = rawSample(raw.data(), first, layout.bits);
        colour[0] = static_cast<std::uint8_t>(red[entry] >> 8);
        colour[1] = static_cast<std::uint8_t>(green[entry] >> 8);
        colour[2] = static_cast<std::uint8_t>(blue[entry] >> 8);
      } else {
        for (int c = 0; c < layout.colours; ++c) {
          colour[c] = eightBits(
              rawSample(raw.data(), first + static_cast<std::size_t>(c), layout.bits), layout.bits);
          // MinIsWhite is inverted after the stretch to eight bits, so 0 reads as white.
          if (layout.whiteIsZero) colour[c] = static_cast<std::uint8_t>(255 - colour[c]);
        }
      }
      const std::uint8_t alpha =
          layout.alphaSample >= 0
              ? eightBits(
                    rawSample(raw.data(), first + static_cast<std::size_t>(layout.alphaSample),
                              layout.bits),
                    layout.bits)
              : 255;
      for (int c = 0; c < channels; ++c) {
        // Colours already multiplied by their alpha are laid on white here.
        *out++ = layout.premultiplied
                     ? static_cast<std::uint8_t>(std::min(255, colour[c] + 255 - alpha))
                     : colour[c];
      }
      if (outChannels > channels) *out++ = alpha;
    }
    scaler.add(y, 0, 1, pixels.data(), width, outChannels);
  }
  return true;
}

// Any other layout, through the library's RGBA reader, a band of strips or tiles at a time.
bool readTiffBands(TIFF* tiff, int width, int height, ImageDownscaler& scaler) {
  char message[1024];
  if (!TIFFRGBAImageOK(tiff, message)) return false;
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) return false;
  struct End {
    TIFFRGBAImage& image;
    ~End() { TIFFRGBAImageEnd(&image); }
  } end{image};
  // Rows in the file's own order: the orientation is applied to the small picture.
  image.req_orientation = image.orientation;
  std::uint32_t band = 0;
  if (TIFFIsTiled(tiff)) {
    // A band is one tile row or one strip.
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
  }
  // Clamped to 1 through height. Rows per strip defaults to the largest 32-bit value, so a
  // single-strip file becomes one band as tall as the picture.
  band = std::clamp<std::uint32_t>(band, 1, static_cast<std::uint32_t>(height));
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * band);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 4);
  for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(height); top += band) {
    const std::uint32_t rows = std::min(band, static_cast<std::uint32_t>(height) - top);
    image.row_offset = static_cast<int>(top);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, raster.data(), static_cast<std::uint32_t>(width), rows)) {
      return false;
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t* in = raster.data() + static_cast<std::size_t>(r) * width;
      for (int x = 0; x < width; ++x) {
        // TIFFGetR, G, B and A take the bytes out of each packed 32-bit raster pixel.
        pixels[x * 4] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
        pixels[x * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
        pixels[x * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
        pixels[x * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(in[x]));
      }
      scaler.add(static_cast<int>(top + r), 0, 1, pixels.data(), width, 4);
    }
  }
  return true;
}

PixbufPtr decodeTiff(std::string_view data, int maxSide) {
  MemoryFile file{data};
  auto tiff = openTiff(file);
  // Only a single-directory file is read, so multi-page TIFFs are refused.
  if (!tiff || TIFFNumberOfDirectories(tiff.get()) != 1) return nullptr;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  // Missing size tags leave 0, which is refused here.
  if (!acceptable(width, height)) return nullptr;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
  const auto rows = simpleRows(tiff.get());
  ImageDownscaler scaler(static_cast<int>(width), static_cast<int>(height), maxSide, true);
  const bool read =
      rows ? readTiffRows(tiff.get(), *rows, static_cast<int>(width), static_cast<int>(height),
                          scaler)
           : readTiffBands(tiff.get(), static_cast<int>(width), static_cast<int>(height), scaler);
  if (!read) return nullptr;
  // The TIFF orientation tag uses the same values 1 to 8 as EXIF, so upright turns the small
  // result.
  return upright(scaler.finish(), orientation);
}

// HEIC: the library gives the picture whole, in planes (luma and chroma, or red, green and blue:
// libheif 1.15 turns even a 4:2:0 picture into full-size RGB planes); each plane is shrunk on its
// own and the small planes are made RGB.

struct HeifContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HeifOptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// A plane at `width` x `height`, eight bits a sample: averaged over the samples each target
// sample covers, or repeated where the plane is the smaller one.
std::vector<std::uint8_t> planeAt(const heif_image* image, heif_channel channel, int width,
                                  int height) {
  // Each output column x averages plane columns [from[x], to[x]); to is at least from + 1, so
  // every sample reads something. With plane width 4000 and width 1000, x = 3 averages columns 12
  // to 15. With a plane 500 wide, x = 2 and x = 3 both read column 1.
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, channel, &stride);
  const int planeWidth = heif_image_get_width(image, channel);
  const int planeHeight = heif_image_get_height(image, channel);
  const int storage = heif_image_get_bits_per_pixel(image, channel);
  const int bits = heif_image_get_bits_per_pixel_range(image, channel);
  if (!plane || planeWidth <= 0 || planeHeight <= 0 || (storage != 8 && storage != 16) ||
      bits < 1 || bits > 16) {
    return {};
  }
  std::vector<int> from(static_cast<std::size_t>(width)), to(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    from[x] = static_cast<int>(std::int64_t{x} * planeWidth / width);
    to[x] = std::max(from[x] + 1, static_cast<int>(std::int64_t{x + 1} * planeWidth / width));
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    const int top = static_cast<int>(std::int64_t{y} * planeHeight / height);
    const int bottom =
        std::max(top + 1, static_cast<int>(std::int64_t{y + 1} * planeHeight / height));
    std::fill(sums.begin(), sums.end(), 0);
    for (int row = top; row < bottom; ++row) {
      const std::uint8_t* line = plane + static_cast<std::size_t>(row) * stride;
      for (int x = 0; x < width; ++x) {
        for (int column = from[x]; column < to[x]; ++column) {
          if (storage == 8) {
            sums[x] += line[column];
          } else {
            std::uint16_t value = 0;
            std::memcpy(&value, line + column * 2, sizeof value);
            sums[x] += value;
          }
        }
      }
    }
    for (int x = 0; x < width; ++x) {
      const std::uint32_t n = static_cast<std::uint32_t>((bottom - top) * (to[x] - from[x]));
      // The sum is rounded to the nearest value by adding n / 2 before the division.
      const std::uint32_t mean = (sums[x] + n / 2) / n;
      // Deeper samples are shifted down, and shallower ones stretched. For example, a 10-bit 1023
      // becomes 1023 >> 2 = 255.
      out[static_cast<std::size_t>(y) * width + x] =
          bits >= 8 ? static_cast<std::uint8_t>(std::min<std::uint32_t>(255, mean >> (bits - 8)))
                    : static_cast<std::uint8_t>(mean * 255 / ((1u << bits) - 1));
    }
  }
  return out;
}

// How luma and chroma make RGB, as the file (or the decoder's default) says.
struct ColourMatrix {
  // Rec. 601 weights and full range when no colour profile is found.
  double kr = 0.299;
  double kb = 0.114;
  bool fullRange = true;
  bool identity = false;  // the planes hold G, B and R
};

ColourMatrix colourMatrix(const heif_image* image, const heif_image_handle* handle) {
  ColourMatrix matrix;
  heif_color_profile_nclx* nclx = nullptr;
  // The decoded image's profile is preferred, then the one stored with the handle.
  if (heif_image_get_nclx_color_profile(image, &nclx).code != heif_error_Ok) nclx = nullptr;
  if (!nclx && heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok) {
    nclx = nullptr;
  }
  if (!nclx) return matrix;
  // kr and kb are the red and blue weights of each standard's luma; the other coefficients keep
  // 601.
  switch (nclx->matrix_coefficients) {
    case heif_matrix_coefficients_RGB_GBR:
      matrix.identity = true;
      break;
    case heif_matrix_coefficients_ITU_R_BT_709_5:
      matrix.kr = 0.2126;
      matrix.kb = 0.0722;
      break;
    case heif_matrix_coefficients_SMPTE_240M:
      matrix.kr = 0.212;
      matrix.kb = 0.087;
      break;
    case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
    case heif_matrix_coefficients_ITU_R_BT_2020_2_constant_luminance:
      matrix.kr = 0.2627;
      matrix.kb = 0.0593;
      break;
    default:
      break;
  }
  matrix.fullRange = nclx->full_range_flag != 0;
  heif_nclx_color_profile_free(nclx);
  return matrix;
}

std::uint8_t clampedByte(double value) {
  // Rounds to the nearest whole number, then clamps. For example, -3.2 becomes 0 and 255.6 becomes
  // 255.
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Whether the decoder gave planes this reader turns into RGB: luma and chroma, luma alone, or one
// plane for each of red, green and blue.
bool planesKnown(const heif_image* image) {
  const auto has = [image](heif_channel channel) { return heif_image_has_channel(image, channel); };
  switch (heif_image_get_colorspace(image)) {
    case heif_colorspace_YCbCr:
      return has(heif_channel_Y) && has(heif_channel_Cb) && has(heif_channel_Cr);
    case heif_colorspace_monochrome:
      return has(heif_channel_Y);
    case heif_colorspace_RGB:
      return has(heif_channel_R) && has(heif_channel_G) && has(heif_channel_B);
    default:
      return false;
  }
}

// Every plane is resampled to width × height first, so subsampled chroma needs no special
// handling. A grey picture uses its luma for all three colours.
PixbufPtr heifPlanesToRgb(const heif_image* image, const heif_image_handle* handle, int width,
                          int height) {
  const auto space = heif_image_get_colorspace(image);
  const bool grey = space == heif_colorspace_monochrome;
  const bool rgb = space == heif_colorspace_RGB;
  // Named for luma and chroma; for RGB planes they hold green, blue and red, as the identity
  // matrix has them.
  const auto luma = planeAt(image, rgb ? heif_channel_G : heif_channel_Y, width, height);
  const auto blueDifference =
      grey ? luma : planeAt(image, rgb ? heif_channel_B : heif_channel_Cb, width, height);
  const auto redDifference =
      grey ? luma : planeAt(image, rgb ? heif_channel_R : heif_channel_Cr, width, height);
  if (luma.empty() || blueDifference.empty() || redDifference.empty()) return nullptr;
  std::vector<std::uint8_t> alpha;
  if (heif_image_has_channel(image, heif_channel_Alpha)) {
    alpha = planeAt(image, heif_channel_Alpha, width, height);
  }
  auto matrix = colourMatrix(image, handle);
  // RGB planes are read as identity whatever the profile says.
  if (rgb) matrix.identity = true;
  PixbufPtr out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height));
  if (!out) return nullptr;
  guchar* pixels = gdk_pixbuf_get_pixels(out.get());
  const int stride = gdk_pixbuf_get_rowstride(out.get());
  for (int y = 0; y < height; ++y) {
    guchar* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      double red, green, blue;
      if (grey) {
        red = green = blue = luma[i];
      } else if (matrix.identity) {
        green = luma[i];
        blue = blueDifference[i];
        red = redDifference[i];
      } else {
        // Limited range is expanded: luma 16 to 235 maps to 0 to 255, and chroma is scaled by 255
        // / 224 around 128. For example, luma 235 gives 255.
        const double l = matrix.fullRange ? luma[i] : (luma[i] - 16.0) * 255.0 / 219.0;
        const double scale = matrix.fullRange ? 1.0 : 255.0 / 224.0;
        const double cb = (blueDifference[i] - 128.0) * scale;
        const double cr = (redDifference[i] - 128.0) * scale;
        // R and B come straight from their differences, and G is solved from luma = kr·R + kg·G +
        // kb·B with kg = 1 − kr − kb. With cb = cr = 0, all three equal l.
        red = l + 2 * (1 - matrix.kr) * cr;
        blue = l + 2 * (1 - matrix.kb) * cb;
        green = (l - matrix.kr * red - matrix.kb * blue) / (1 - matrix.kr - matrix.kb);
      }
      // Alpha 0 gives white, and 255 leaves the colour as is.
      const double a = alpha.empty() ? 255.0 : alpha[i];
      // Transparency laid on white.
      row[x * 3] = clampedByte((red * a + 255.0 * (255.0 - a)) / 255.0);
      row[x * 3 + 1] = clampedByte((green * a + 255.0 * (255.0 - a)) / 255.0);
      row[x * 3 + 2] = clampedByte((blue * a + 255.0 * (255.0 - a)) / 255.0);
    }
  }
  return out;
}

PixbufPtr decodeHeic(std::string_view data, int maxSide) {
  std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
  if (!context) return nullptr;
  // A size limit is given to libheif before reading, besides the pixel check below.
  heif_context_set_maximum_image_size_limit(context.get(), 65535);
  // Reads in place without a copy, so data must outlive context, which this function frees before
  // it returns.
  if (heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr)
          .code != heif_error_Ok) {
    return nullptr;
  }
  // Files holding several top-level images are refused.
  if (heif_context_get_number_of_top_level_images(context.get()) != 1) return nullptr;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
    return nullptr;
  }
  std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
  const std::int64_t width = heif_image_handle_get_width(handle.get());
  const std::int64_t height = heif_image_handle_get_height(handle.get());
  if (!acceptable(width, height)) return nullptr;
  // Rotation and mirroring stored in the file are applied while decoding. Planes as the library
  // has them: asking for interleaved RGB would add a full-size conversion and copy.
  std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_undefined, heif_chroma_undefined,
                        options.get())
          .code != heif_error_Ok) {
    return nullptr;
  }
  std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
  if (!planesKnown(image.get())) {
    // Another layout (interleaved, say): asked again as planes of red, green and blue.
    image.reset();
    rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_444,
                          options.get())
            .code != heif_error_Ok) {
      return nullptr;
    }
    image.reset(rawImage);
    if (!planesKnown(image.get())) return nullptr;
  }
  const auto first = heif_image_get_colorspace(image.get()) == heif_colorspace_RGB ? heif_channel_G
                                                                                   : heif_channel_Y;
  // The size is taken from the decoded plane, which is the picture planeAt samples.
  const int decodedWidth = heif_image_get_width(image.get(), first);
  const int decodedHeight = heif_image_get_height(image.get(), first);
  if (decodedWidth <= 0 || decodedHeight <= 0) return nullptr;
  const auto [fitWidth, fitHeight] = fittingSize(decodedWidth, decodedHeight, maxSide);
  return heifPlanesToRgb(image.get(), handle.get(), fitWidth, fitHeight);
}

}  // namespace

// HEIC, PNG and TIFF check their own sizes. JPEG and GIF are checked here from their headers. Any
// other sniffed type leaves declared empty and returns null.
PixbufPtr decodeUprightImage(std::string_view data, int maxSide) {
  const std::string type = sniffMediaType(data);
  if (type == "image/heic") return decodeHeic(data, maxSide);
  if (type == "image/png") return decodePng(data, maxSide);
  if (type == "image/tiff") return decodeTiff(data, maxSide);
  std::optional<Declared> declared;
  if (type == "image/jpeg") {
    declared = declaredJpeg(data);
  } else if (type == "image/gif") {
    declared = declaredGif(data);
  }
  // Checked before anything is decoded: a small file may declare billions of pixels.
  if (!acceptable(declared)) return nullptr;
  return decodeWithPixbuf(data, type.c_str(), maxSide);
}

namespace {

// Rec. 601 weights, in whole numbers.
int luma(int red, int green, int blue) {
  return (red * 299 + green * 587 + blue * 114) / 1000;
}

// Calls `visit(index, red, green, blue, alpha)` for each pixel of `image` in row order; a picture
// without an alpha channel is opaque.
template <typename Visit>
void forEachPixel(GdkPixbuf* image, Visit visit) {
  // The visitor is given a dense index, y × width + x, although source rows may be padded to
  // stride. At least three channels are read, and the fourth is alpha when present.
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  const guchar* source = gdk_pixbuf_read_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < height; ++y) {
    const guchar* in = source + static_cast<std::size_t>(y) * stride;
    const std::size_t row = static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x, in += channels) {
      visit(row + x, in[0], in[1], in[2], alpha ? in[3] : 0xFF);
    }
  }
}

}  // namespace

// Alpha 0 gives 255 and alpha 255 gives the plain luma.
GrayBitmap grayBitmap(GdkPixbuf* image) {
  GrayBitmap bitmap;
  bitmap.width = gdk_pixbuf_get_width(image);
  bitmap.height = gdk_pixbuf_get_height(image);
  bitmap.pixels.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height);
  forEachPixel(image, [&](std::size_t i, int red, int green, int blue, int alpha) {
    // Transparent parts read as white paper.
    bitmap.pixels[i] =
        static_cast<std::uint8_t>((luma(red, green, blue) * alpha + 255 * (255 - alpha)) / 255);
  });
  return bitmap;
}

// Alpha is ignored here, unlike the pixbuf version.
GrayBitmap grayBitmap(const RgbaImage& image) {
  GrayBitmap bitmap;
  bitmap.width = image.width;
  bitmap.height = image.height;
  bitmap.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) {
    const auto* in = image.pixels.data() + i * 4;
    bitmap.pixels[i] = static_cast<std::uint8_t>(luma(in[0], in[1], in[2]));
  }
  return bitmap;
}

// Packed tightly, four bytes a pixel; a pixbuf without alpha gives 255 in the fourth byte.
RgbaImage rgbaImage(GdkPixbuf* image) {
  RgbaImage out;
  out.width = gdk_pixbuf_get_width(image);
  out.height = gdk_pixbuf_get_height(image);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  forEachPixel(image, [&](std::size_t i, int red, int green, int blue, int alpha) {
    auto* pixel = out.pixels.data() + i * 4;
    pixel[0] = static_cast<std::uint8_t>(red);
    pixel[1] = static_cast<std::uint8_t>(green);
    pixel[2] = static_cast<std::uint8_t>(blue);
    pixel[3] = static_cast<std::uint8_t>(alpha);
  });
  return out;
}

}  // namespace quorvel::services::scanner
