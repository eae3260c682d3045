#include "util/bmp.h"

#include <cstdint>

namespace {

// Emits little-endian numbers byte by byte, so the file is the same on any host, and remembers whether
// every byte was accepted by the stream.
class ByteWriter {
 public:
  explicit ByteWriter(std::FILE* stream) : stream_(stream) {}

  void byte(std::uint32_t v) {
    if (std::putc(static_cast<int>(v & 0xFFu), stream_) == EOF) ok_ = false;
  }
  void u16(std::uint32_t v) {
    byte(v);
    byte(v >> 8);
  }
  void u32(std::uint32_t v) {
    byte(v);
    byte(v >> 8);
    byte(v >> 16);
    byte(v >> 24);
  }
  bool ok() const { return ok_ && !std::ferror(stream_); }

 private:
  std::FILE* stream_;
  bool ok_ = true;
};

}  // namespace

int writeBmp(const Image& image, std::FILE* stream) {
  const int width = image.getWidth();
  const int height = image.getHeight();
  const std::uint32_t lineLength = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
  const std::uint32_t imageSize = lineLength * static_cast<std::uint32_t>(height);

  ByteWriter out(stream);
  // File header.
  out.u16(BMP_BF_TYPE);
  out.u32(imageSize + BMP_BF_OFF_BITS);  // bfSize
  out.u16(0);                            // bfReserved1
  out.u16(0);                            // bfReserved2
  out.u32(BMP_BF_OFF_BITS);
  // Information header.
  out.u32(BMP_BI_SIZE);
  out.u32(static_cast<std::uint32_t>(width));
  out.u32(static_cast<std::uint32_t>(height));  // positive: rows stored bottom-up
  out.u16(1);                                   // biPlanes
  out.u16(24);                                  // biBitCount
  out.u32(0);                                   // biCompression: uncompressed RGB
  out.u32(imageSize);                           // biSizeImage
  out.u32(2925);                                // biXPelsPerMeter (about 74.3 dpi)
  out.u32(2925);                                // biYPelsPerMeter
  out.u32(0);                                   // biClrUsed
  out.u32(0);                                   // biClrImportant

  for (int i = 0; i < height; ++i) {
    const int y = height - 1 - i;
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = image.pixel(x, y);
      out.byte(p[2]);
      out.byte(p[1]);
      out.byte(p[0]);
    }
    for (std::uint32_t n = static_cast<std::uint32_t>(width) * 3; n < lineLength; ++n) out.byte(0);
  }
  return out.ok() ? 1 : 0;
}
