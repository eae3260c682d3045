#include "util/image.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "util/check.h"

namespace {

// Bytes of a width x height RGBA block; false when the dimensions are negative or the size does not fit.
bool blockBytes(int width, int height, std::size_t& bytes) {
  if (width < 0 || height < 0) return false;
  if (height > 0 && static_cast<std::size_t>(width) > std::numeric_limits<std::size_t>::max() / 4 / height)
    return false;
  bytes = static_cast<std::size_t>(width) * height * 4;
  return true;
}

// A block for the given dimensions, or null when it cannot be obtained.
unsigned char* allocateBlock(int width, int height) {
  std::size_t bytes = 0;
  return blockBytes(width, height, bytes) ? new (std::nothrow) unsigned char[bytes] : nullptr;
}

}  // namespace

Image::Image(int width, int height) : width(width), height(height), pixels(allocateBlock(width, height)) {
  FATAL_CHECK(pixels);
}

Image::Image(const Image& other) : width(other.width), height(other.height), pixels(allocateBlock(width, height)) {
  FATAL_CHECK(pixels);
  std::memcpy(pixels, other.pixels, static_cast<std::size_t>(width) * height * 4);
}

Image::~Image() {
  delete[] pixels;
  pixels = nullptr;
}

unsigned char* Image::pixel(int x, int y) {
  return const_cast<unsigned char*>(static_cast<const Image*>(this)->pixel(x, y));
}

const unsigned char* Image::pixel(int x, int y) const {
  const int w = width;
  const int h = height;
  // clang-format off
  FATAL_CHECK(x>=0 && x<w && y>=0 &&y<h);
  // clang-format on
  return pixels + 4 * (static_cast<std::size_t>(x) * h + y);
}

namespace {

// The standard error manager, except that a failed write of the output returns to writeJpeg instead of
// ending the process; the library's other errors still print its message and end it with status 1.
struct JpegErrors {
  jpeg_error_mgr standard;
  std::jmp_buf writeFailed;
};

[[noreturn]] void onJpegError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (cinfo->err->msg_code == JERR_FILE_WRITE) std::longjmp(errors->writeFailed, 1);
  (*cinfo->err->output_message)(cinfo);
  jpeg_destroy(cinfo);
  std::exit(1);
}

// Compresses into `stream` with `errors` installed; longjmps out of a failed write. Kept apart from
// the setjmp so that no object with a destructor lives between the two.
void compress(jpeg_compress_struct& cinfo, const Image& image, std::FILE* stream, int quality, JSAMPLE* row) {
  jpeg_stdio_dest(&cinfo, stream);
  const int width = image.getWidth();
  const int height = image.getHeight();
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = image.pixel(x, y);
      row[3 * x + 0] = p[0];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[2];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
}

}  // namespace

int writeJpeg(const Image& image, std::FILE* stream, int quality) {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.standard);
  errors.standard.error_exit = onJpegError;
  JSAMPLE* row = new (std::nothrow) JSAMPLE[static_cast<std::size_t>(image.getWidth()) * 3];
  if (!row) return 1;  // without a row buffer nothing is written, and the caller is not told
  jpeg_create_compress(&cinfo);
  volatile bool written = false;  // set after the setjmp, read after a longjmp
  if (setjmp(errors.writeFailed) == 0) {
    compress(cinfo, image, stream, quality, row);
    written = true;
  }
  jpeg_destroy_compress(&cinfo);
  delete[] row;
  return written ? 1 : 0;
}
