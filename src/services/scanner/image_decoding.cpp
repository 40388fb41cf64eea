#include <libheif/heif.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "services/scanner/media_type.h"
#include "services/scanner/reading_support.h"

namespace quorvel::services::scanner {

namespace {

struct Declared {
  std::int64_t width = 0;
  std::int64_t height = 0;
  int frames = 0;
};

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
std::uint16_t littleEndian16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    (static_cast<unsigned char>(data[at + 1]) << 8));
}

// Size from the header chunk; an animation control chunk before the image data makes it an
// animated PNG, whose frames we would not read.
std::optional<Declared> declaredPng(std::string_view data) {
  if (data.size() < 33 || data.substr(12, 4) != "IHDR") return std::nullopt;
  Declared declared{bigEndian32(data, 16), bigEndian32(data, 20), 1};
  for (std::size_t at = 8; at + 12 <= data.size();) {
    const std::uint32_t length = bigEndian32(data, at);
    const auto type = data.substr(at + 4, 4);
    if (type == "IDAT") break;
    if (type == "acTL" && length >= 8 && at + 16 <= data.size()) {
      declared.frames = static_cast<int>(std::min<std::uint32_t>(bigEndian32(data, at + 8), 1000));
    }
    if (length > data.size()) break;
    at += 12 + static_cast<std::size_t>(length);
  }
  return declared;
}

// Size from the first start-of-frame segment.
std::optional<Declared> declaredJpeg(std::string_view data) {
  std::size_t at = 2;
  while (at + 4 <= data.size()) {
    if (static_cast<unsigned char>(data[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(data[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const std::uint16_t length = bigEndian16(data, at + 2);
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      if (at + 9 > data.size()) return std::nullopt;
      return Declared{bigEndian16(data, at + 7), bigEndian16(data, at + 5), 1};
    }
    if (marker == 0xDA || marker == 0xD9 || length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// Logical screen size and the number of images, walking the blocks without decoding them.
std::optional<Declared> declaredGif(std::string_view data) {
  if (data.size() < 13) return std::nullopt;
  Declared declared{littleEndian16(data, 6), littleEndian16(data, 8), 0};
  const auto flags = static_cast<unsigned char>(data[10]);
  std::size_t at = 13;
  if (flags & 0x80) at += 3u * (1u << ((flags & 0x07) + 1));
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
    if (block == 0x3B) break;
    if (block == 0x21) {
      at += 2;
      if (!skipSubBlocks(at)) break;
    } else if (block == 0x2C) {
      if (at + 10 > data.size()) break;
      ++declared.frames;
      declared.width = std::max<std::int64_t>(declared.width, littleEndian16(data, at + 5));
      declared.height = std::max<std::int64_t>(declared.height, littleEndian16(data, at + 7));
      const auto local = static_cast<unsigned char>(data[at + 9]);
      at += 10;
      if (local & 0x80) at += 3u * (1u << ((local & 0x07) + 1));
      at += 1;  // LZW minimum code size
      if (!skipSubBlocks(at)) break;
    } else {
      break;
    }
  }
  return declared;
}

struct MemoryFile {
  std::string_view data;
  toff_t position = 0;
};

tsize_t tiffRead(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (file->position >= file->data.size()) return 0;
  const auto count =
      std::min<toff_t>(static_cast<toff_t>(size), file->data.size() - file->position);
  std::memcpy(buffer, file->data.data() + file->position, count);
  file->position += count;
  return static_cast<tsize_t>(count);
}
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
int tiffMap(thandle_t, tdata_t*, toff_t*) {
  return 0;
}
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

std::optional<Declared> declaredTiff(std::string_view data) {
  static std::once_flag quiet;
  // The library reports on stderr by default; a bad file is an answer here, not a message.
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  MemoryFile file{data};
  TIFF* tiff = TIFFClientOpen("document", "rm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose,
                              tiffSize, tiffMap, tiffUnmap);
  if (!tiff) return std::nullopt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  const int frames = TIFFNumberOfDirectories(tiff);
  TIFFClose(tiff);
  return Declared{width, height, frames};
}

bool acceptable(const std::optional<Declared>& declared) {
  return declared && declared->frames == 1 && declared->width > 0 && declared->height > 0 &&
         declared->width * declared->height <= maxImagePixels;
}

std::pair<int, int> fitting(int width, int height, int maxSide) {
  const int longest = std::max(width, height);
  if (longest <= maxSide) return {width, height};
  const double scale = static_cast<double>(maxSide) / longest;
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

PixbufPtr scaledToFit(PixbufPtr image, int maxSide) {
  if (!image) return nullptr;
  const auto [width, height] =
      fitting(gdk_pixbuf_get_width(image.get()), gdk_pixbuf_get_height(image.get()), maxSide);
  if (width == gdk_pixbuf_get_width(image.get()) && height == gdk_pixbuf_get_height(image.get())) {
    return image;
  }
  return PixbufPtr(gdk_pixbuf_scale_simple(image.get(), width, height, GDK_INTERP_BILINEAR));
}

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  const auto [fitWidth, fitHeight] = fitting(width, height, *static_cast<int*>(data));
  if (fitWidth != width || fitHeight != height) {
    gdk_pixbuf_loader_set_size(loader, fitWidth, fitHeight);
  }
}

PixbufPtr decodeWithPixbuf(std::string_view data, const char* mimeType, int maxSide) {
  GError* error = nullptr;
  PixbufPtr none;
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(
      gdk_pixbuf_loader_new_with_mime_type(mimeType, &error));
  if (!loader) {
    g_clear_error(&error);
    return none;
  }
  // JPEG decodes straight at the smaller size; the others are scaled once decoded.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &maxSide);
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(data.data()), data.size(), &error);
  g_clear_error(&error);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  if (!written || !closed) return none;
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return none;
  // Turned upright by the orientation the file declares (EXIF or TIFF tag).
  PixbufPtr upright(gdk_pixbuf_apply_embedded_orientation(decoded));
  return scaledToFit(std::move(upright), maxSide);
}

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

PixbufPtr decodeHeic(std::string_view data, int maxSide) {
  std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
  if (!context) return nullptr;
  heif_context_set_maximum_image_size_limit(context.get(), 65535);
  if (heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr)
          .code != heif_error_Ok) {
    return nullptr;
  }
  if (heif_context_get_number_of_top_level_images(context.get()) != 1) return nullptr;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
    return nullptr;
  }
  std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
  const std::int64_t width = heif_image_handle_get_width(handle.get());
  const std::int64_t height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0 || width * height > maxImagePixels) return nullptr;
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  // Rotation and mirroring stored in the file are applied while decoding.
  std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        options.get())
          .code != heif_error_Ok) {
    return nullptr;
  }
  std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int decodedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int decodedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || decodedWidth <= 0 || decodedHeight <= 0) return nullptr;
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, decodedWidth, decodedHeight));
  if (!pixbuf) return nullptr;
  const int rowBytes = decodedWidth * (alpha ? 4 : 3);
  guchar* target = gdk_pixbuf_get_pixels(pixbuf.get());
  const int targetStride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < decodedHeight; ++y) {
    std::memcpy(target + static_cast<std::size_t>(y) * targetStride,
                plane + static_cast<std::size_t>(y) * stride, rowBytes);
  }
  image.reset();
  return scaledToFit(std::move(pixbuf), maxSide);
}

}  // namespace

PixbufPtr decodeUprightImage(std::string_view data, int maxSide) {
  const std::string type = sniffMediaType(data);
  if (type == "image/heic") return decodeHeic(data, maxSide);
  std::optional<Declared> declared;
  if (type == "image/jpeg") {
    declared = declaredJpeg(data);
  } else if (type == "image/png") {
    declared = declaredPng(data);
  } else if (type == "image/gif") {
    declared = declaredGif(data);
  } else if (type == "image/tiff") {
    declared = declaredTiff(data);
  }
  // Checked before anything is decoded: a small file may declare billions of pixels.
  if (!acceptable(declared)) return nullptr;
  return decodeWithPixbuf(data, type.c_str(), maxSide);
}

std::optional<std::string> encodeJpeg(GdkPixbuf* image, int quality) {
  if (!image || gdk_pixbuf_get_bits_per_sample(image) != 8) return std::nullopt;
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  PixbufPtr opaque(gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height));
  if (!opaque) return std::nullopt;
  const guchar* source = gdk_pixbuf_read_pixels(image);
  const int sourceStride = gdk_pixbuf_get_rowstride(image);
  guchar* target = gdk_pixbuf_get_pixels(opaque.get());
  const int targetStride = gdk_pixbuf_get_rowstride(opaque.get());
  for (int y = 0; y < height; ++y) {
    const guchar* in = source + static_cast<std::size_t>(y) * sourceStride;
    guchar* out = target + static_cast<std::size_t>(y) * targetStride;
    for (int x = 0; x < width; ++x, in += channels, out += 3) {
      const int a = alpha ? in[3] : 255;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<guchar>((in[c] * a + 255 * (255 - a)) / 255);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const std::string qualityText = std::to_string(std::clamp(quality, 0, 100));
  char* keys[] = {const_cast<char*>("quality"), nullptr};
  char* values[] = {const_cast<char*>(qualityText.c_str()), nullptr};
  const bool saved =
      gdk_pixbuf_save_to_bufferv(opaque.get(), &buffer, &size, "jpeg", keys, values, &error);
  g_clear_error(&error);
  if (!saved) {
    g_free(buffer);
    return std::nullopt;
  }
  std::string jpeg(buffer, size);
  g_free(buffer);
  return jpeg;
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
