// JPEG files made from the pictures the readers prepared, with libjpeg.

#include <cstddef>
#include <cstdio>
// The two above first: jpeglib.h uses them without including them.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include "services/scanner/reading_support.h"

namespace quorvel::services::scanner {

namespace {

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void onJpegError(j_common_ptr codec) {
  std::longjmp(reinterpret_cast<ErrorJump*>(codec->err)->jump, 1);
}
void onJpegMessage(j_common_ptr) {}

// What the encoding leaves behind; it lives outside the frame that an error jumps back to.
struct JpegWork {
  GdkPixbuf* image = nullptr;
  int quality = 0;
  jpeg_compress_struct codec{};
  ErrorJump errors{};
  bool started = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<JSAMPLE> row;
};

// False when libjpeg gave up; `work.started` says whether it had taken the picture by then.
bool encodeInto(JpegWork& work) {
  if (setjmp(work.errors.jump)) return false;
  jpeg_create_compress(&work.codec);
  jpeg_mem_dest(&work.codec, &work.buffer, &work.size);
  const int width = gdk_pixbuf_get_width(work.image);
  const int height = gdk_pixbuf_get_height(work.image);
  work.codec.image_width = static_cast<JDIMENSION>(width);
  work.codec.image_height = static_cast<JDIMENSION>(height);
  work.codec.input_components = 3;
  work.codec.in_color_space = JCS_RGB;
  jpeg_set_defaults(&work.codec);
  jpeg_set_quality(&work.codec, std::clamp(work.quality, 0, 100), TRUE);
  jpeg_start_compress(&work.codec, TRUE);
  work.started = true;
  const int channels = gdk_pixbuf_get_n_channels(work.image);
  const bool alpha = gdk_pixbuf_get_has_alpha(work.image);
  const guchar* pixels = gdk_pixbuf_read_pixels(work.image);
  const int stride = gdk_pixbuf_get_rowstride(work.image);
  work.row.resize(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    const guchar* in = pixels + static_cast<std::size_t>(y) * stride;
    JSAMPLE* out = work.row.data();
    // Transparency laid on white.
    for (int x = 0; x < width; ++x, in += channels, out += 3) {
      const int a = alpha ? in[3] : 255;
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<JSAMPLE>((in[c] * a + 255 * (255 - a)) / 255);
    }
    JSAMPROW rows[] = {work.row.data()};
    jpeg_write_scanlines(&work.codec, rows, 1);
  }
  jpeg_finish_compress(&work.codec);
  return true;
}

}  // namespace

JpegEncoding encodeJpeg(GdkPixbuf* image, int quality) {
  JpegEncoding encoding;
  if (!image || gdk_pixbuf_get_bits_per_sample(image) != 8 ||
      gdk_pixbuf_get_colorspace(image) != GDK_COLORSPACE_RGB) {
    encoding.failure = JpegEncoding::Failure::noEncoder;
    return encoding;
  }
  JpegWork work;
  work.image = image;
  work.quality = quality;
  work.codec.err = jpeg_std_error(&work.errors.manager);
  work.errors.manager.error_exit = onJpegError;
  work.errors.manager.output_message = onJpegMessage;
  const bool encoded = encodeInto(work);
  // Safe on a codec that was never created: it starts zeroed.
  jpeg_destroy_compress(&work.codec);
  if (encoded && work.buffer != nullptr) {
    encoding.jpeg.assign(reinterpret_cast<const char*>(work.buffer), work.size);
  } else {
    // Before the picture was taken in, no encoder could be made for it.
    encoding.failure =
        work.started ? JpegEncoding::Failure::encoding : JpegEncoding::Failure::noEncoder;
  }
  std::free(work.buffer);
  return encoding;
}

}  // namespace quorvel::services::scanner
