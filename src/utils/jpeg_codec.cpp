/*
 * Converts between JPEG bytes and 8-bit libvips pictures by calling libjpeg directly. Decoding
 * reads the header, picks a reduction and fills one RGB buffer, which the returned picture then
 * owns; encoding compresses a picture's memory into a string. In both directions a fatal libjpeg
 * error jumps back to the setjmp branch of the running call, which tears down the codec and
 * returns a failure. All state is local to a call.
 */
#include "utils/jpeg_codec.hpp"

#include <glib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace tavlo::utils::jpeg {
namespace {

// mgr has to stay the first member: libjpeg hands back only a pointer to it, and onError casts
// that to the whole struct.
struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires this handler not to return, and its default one exits the process. The message
// is formatted before the jump, while the codec still exists.
void onError(j_common_ptr info) {
  auto* e = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

// Corrupt data is reported as a warning; the decoder goes on as the general one does.
void onMessage(j_common_ptr, int) {}

void freeBuffer(VipsImage*, void* buffer) { g_free(buffer); }

}  // namespace

// An empty optional means the colour space (CMYK, for example) is not handled here; a failed
// Result means that decoding itself went wrong.
std::optional<Result<vips::VImage>> Decode(std::string_view bytes, const MinimumSize& minimum) {
  jpeg_decompress_struct d{};
  ErrorManager err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onError;
  err.mgr.emit_message = onMessage;
  // Assigned after setjmp, so without volatile its value would be indeterminate after a jump.
  // While it is still null, g_free does nothing.
  uint8_t* volatile buffer = nullptr;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&d);
    g_free(buffer);
    return Result<vips::VImage>(Fail(std::string("jpeg: ") + err.message));
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  if (d.jpeg_color_space != JCS_YCbCr && d.jpeg_color_space != JCS_GRAYSCALE && d.jpeg_color_space != JCS_RGB) {
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  d.out_color_space = JCS_RGB;
  d.scale_num = 1;
  d.scale_denom = 1;
  auto [min_width, min_height] = minimum ? minimum(static_cast<int>(d.image_width), static_cast<int>(d.image_height))
                                         : std::pair<int, int>{0, 0};
  if (min_width > 0 && min_height > 0) {
    // Tries the strongest reduction first and keeps the first that covers both minimum sides. For
    // 4000 x 3000 with a minimum of 900 x 675, 1/8 gives 500 x 375, too small, and 1/4 gives 1000
    // x 750, so 4 is used.
    for (unsigned denom : {8u, 4u, 2u}) {
      // The scaled size rounds up, as the decoder does.
      unsigned w = (d.image_width + denom - 1) / denom, h = (d.image_height + denom - 1) / denom;
      if (w >= static_cast<unsigned>(min_width) && h >= static_cast<unsigned>(min_height)) {
        d.scale_denom = denom;
        break;
      }
    }
  }
  d.dct_method = JDCT_ISLOW;
  // Fixes output_width and output_height from the scale, so the buffer can be sized only after
  // this call.
  jpeg_start_decompress(&d);
  const size_t stride = static_cast<size_t>(d.output_width) * 3;
  const size_t size = stride * d.output_height;
  // A picture too large for the memory left fails alone instead of ending the process.
  buffer = static_cast<uint8_t*>(g_try_malloc(size));
  if (buffer == nullptr) {
    std::string message = "jpeg: out of memory for a picture of " + std::to_string(d.output_width) + " x " +
                          std::to_string(d.output_height);
    jpeg_destroy_decompress(&d);
    return Result<vips::VImage>(Fail(message));
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = buffer + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  int width = static_cast<int>(d.output_width), height = static_cast<int>(d.output_height);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  // libvips uses the buffer without copying it, so it must live as long as the picture; the
  // postclose handler frees it.
  VipsImage* im = vips_image_new_from_memory(buffer, size, width, height, 3, VIPS_FORMAT_UCHAR);
  if (im == nullptr) {
    g_free(buffer);
    return Result<vips::VImage>(Fail("jpeg: could not make an image in memory"));
  }
  g_signal_connect(im, "postclose", G_CALLBACK(freeBuffer), buffer);
  im->Type = VIPS_INTERPRETATION_sRGB;
  // The VImage takes over the reference to im, so no unref follows.
  return Result<vips::VImage>(vips::VImage(im));
}

Result<std::string> Encode(const vips::VImage& in, int quality, bool fast_dct) {
  vips::VImage img = in;
  if (img.format() != VIPS_FORMAT_UCHAR || (img.bands() != 3 && img.bands() != 1)) {
    return Fail("jpeg: needs 8-bit RGB or grey");
  }
  // The rows are read straight from memory below, so a picture that is not already a memory buffer
  // is rendered into one first.
  if (img.get_image()->dtype != VIPS_IMAGE_SETBUF && img.get_image()->dtype != VIPS_IMAGE_SETBUF_FOREIGN) {
    img = img.copy_memory();
  }
  const auto* pixels = static_cast<const uint8_t*>(vips_image_get_data(img.get_image()));
  jpeg_compress_struct c{};
  ErrorManager err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onError;
  err.mgr.emit_message = onMessage;
  // libjpeg writes the output buffer's address after setjmp: it lives outside
  // this frame so that it is still known after an error jumps back.
  struct Output {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates with malloc, hence free.
    ~Output() { std::free(data); }
  };
  auto output = std::make_unique<Output>();
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&c);
    return Fail(std::string("jpeg: ") + err.message);
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &output->data, &output->size);
  c.image_width = static_cast<JDIMENSION>(img.width());
  c.image_height = static_cast<JDIMENSION>(img.height());
  c.input_components = img.bands();
  c.in_color_space = img.bands() == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // Needs in_color_space set beforehand, and resets quality and DCT method, so those two follow
  // it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.dct_method = fast_dct ? JDCT_IFAST : JDCT_ISLOW;
  jpeg_start_compress(&c, TRUE);
  const size_t stride = static_cast<size_t>(img.width()) * img.bands();
  while (c.next_scanline < c.image_height) {
    auto row = const_cast<JSAMPROW>(pixels + stride * c.next_scanline);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::string(reinterpret_cast<const char*>(output->data), output->size);
}

}  // namespace tavlo::utils::jpeg
