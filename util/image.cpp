#include "util/image.h"

#include <jpeglib.h>

#include <cstddef>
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

void writeJpeg(const Image& image, std::FILE* stream, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The standard error manager prints the library's message and exits with status 1.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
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

  JSAMPLE* row = new (std::nothrow) JSAMPLE[static_cast<std::size_t>(width) * 3];
  if (!row) {
    // Without a row buffer no image data can be written; release the compressor and give up quietly.
    jpeg_destroy_compress(&cinfo);
    return;
  }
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
  delete[] row;

  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}
