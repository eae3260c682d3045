/*
 * Checks writeBmp from three sides: header fields and row padding read byte by byte, the picture
 * as stb_image decodes it, and the behaviour on streams that already hold data or refuse writes.
 * The tests share a patterned image whose colours tell its pixels apart, and two of them capture
 * the output as a string through a temporary file. Expected colours are taken from that same
 * image, so a swapped channel or flipped row shows as a mismatch.
 */
#include "util/bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/files.h"
#include "support/decoded.h"

namespace {

using testsupport::decodeImageFile;
using testsupport::readFile;
using testsupport::TempDir;

// An image whose every pixel has its own non-zero colour, so any misplaced byte shows.
Image patterned(int width, int height) {
  Image image(width, height);
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      unsigned char* p = image.pixel(x, y);
      // The sums stay within a byte for the sizes used here: at 5 by 3 the last pixel gets 172,
      // 144 and 116, so the casts wrap nothing.
      p[0] = static_cast<unsigned char>(10 + 40 * x + y);
      p[1] = static_cast<unsigned char>(100 + 20 * y + x);
      p[2] = static_cast<unsigned char>(250 - 30 * x - 7 * y);
      p[3] = 77;  // never written
    }
  return image;
}

std::string bmpBytes(const Image& image, int* result = nullptr) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  const int r = writeBmp(image, f);
  if (result) *result = r;
  std::string out;
  // Back to the start, which also lets the stream go from writing to reading.
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::uint32_t le(const std::string& bytes, std::size_t offset, int size) {
  std::uint32_t v = 0;
  // Goes from the last byte down, so the first ends up lowest: hex 46 00 00 00 gives 0x46, or 70.
  // A short string makes at() throw.
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

TEST(BmpTest, HeaderAndRowPaddingForSmallWidths) {
  struct Case {
    int width;
    // Three bytes per pixel, rounded up to a multiple of 4: width 3 has 9 and 3 of padding, width
    // 4 fills 12 with none.
    std::uint32_t lineLength;
  } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}};
  const int height = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width);
    Image image = patterned(c.width, height);
    int result = 0;
    const std::string b = bmpBytes(image, &result);
    EXPECT_EQ(result, 1);
    const std::uint32_t imageSize = c.lineLength * height;
    // Fatal, as the operator[] reads below rely on this length.
    ASSERT_EQ(b.size(), 54 + imageSize);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(le(b, 2, 4), 54 + imageSize);  // bfSize
    EXPECT_EQ(le(b, 6, 2), 0u);
    EXPECT_EQ(le(b, 8, 2), 0u);
    EXPECT_EQ(le(b, 10, 4), 54u);  // bfOffBits
    EXPECT_EQ(le(b, 14, 4), 40u);  // biSize
    EXPECT_EQ(le(b, 18, 4), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(le(b, 22, 4), static_cast<std::uint32_t>(height));
    EXPECT_EQ(le(b, 26, 2), 1u);   // planes
    EXPECT_EQ(le(b, 28, 2), 24u);  // bits per pixel
    EXPECT_EQ(le(b, 30, 4), 0u);   // uncompressed
    EXPECT_EQ(le(b, 34, 4), imageSize);
    EXPECT_EQ(le(b, 38, 4), 2925u);
    EXPECT_EQ(le(b, 42, 4), 2925u);
    EXPECT_EQ(le(b, 46, 4), 0u);
    EXPECT_EQ(le(b, 50, 4), 0u);
    // The first pixel in the file is the bottom-left one, blue first.
    const unsigned char* bottomLeft = image.pixel(0, height - 1);
    EXPECT_EQ(static_cast<unsigned char>(b[54]), bottomLeft[2]);
    EXPECT_EQ(static_cast<unsigned char>(b[55]), bottomLeft[1]);
    EXPECT_EQ(static_cast<unsigned char>(b[56]), bottomLeft[0]);
    for (int row = 0; row < height; ++row)
      for (std::uint32_t k = 3 * c.width; k < c.lineLength; ++k)
        EXPECT_EQ(b[54 + row * c.lineLength + k], '\0') << "row " << row << " byte " << k;
  }
  // 54 bytes of headers and two rows of 8.
  EXPECT_EQ(bmpBytes(patterned(2, 2)).size(), 70u);
}

TEST(BmpTest, StandardReaderSeesThePictureUpright) {
  TempDir dir;
  const std::string name = dir.file("snap.bmp");
  const int w = 5, h = 3;
  Image image = patterned(w, h);
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(writeBmp(image, f), 1);
  // Closing flushes the buffered bytes, so it has to come before the decoder opens the file by
  // name.
  ASSERT_EQ(std::fclose(f), 0);

  auto decoded = decodeImageFile(name);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded.width, w);
  ASSERT_EQ(decoded.height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(decoded.at(x, y)[c], image.pixel(x, y)[c]) << x << "," << y << " ch " << c;
}

TEST(BmpTest, WritesAtTheCurrentPositionAndLeavesTheStreamOpen) {
  Image image = patterned(3, 2);
  const std::string alone = bmpBytes(image);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("head", f);
  EXPECT_EQ(writeBmp(image, f), 1);
  EXPECT_GE(std::fputs("tail", f), 0);
  std::rewind(f);
  std::string all;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(all, "head" + alone + "tail");
}

TEST(BmpTest, StreamErrorsAreReported) {
  Image image = patterned(4, 4);
  {
    SCOPED_TRACE("full device, unbuffered");
    std::FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    // Without a buffer the failure reaches writeBmp itself; the 102 bytes of a 4 by 4 image could
    // otherwise wait in the buffer until fclose.
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(writeBmp(image, f), 0);
    std::fclose(f);
  }
  {
    SCOPED_TRACE("stream opened for reading");
    TempDir dir;
    // Opening with "rb" needs an existing file.
    testsupport::writeFile(dir.file("r.bmp"), "");
    std::FILE* f = std::fopen(dir.file("r.bmp").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(writeBmp(image, f), 0);
    std::fclose(f);
    EXPECT_EQ(readFile(dir.file("r.bmp")), "");
  }
}

}  // namespace
