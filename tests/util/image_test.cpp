#include "util/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/files.h"
#include "support/decoded.h"

namespace {

using testsupport::decodeImageFile;
using testsupport::TempDir;

void setPixel(Image& image, int x, int y, int r, int g, int b) {
  unsigned char* p = image.pixel(x, y);
  p[0] = static_cast<unsigned char>(r);
  p[1] = static_cast<unsigned char>(g);
  p[2] = static_cast<unsigned char>(b);
  p[3] = 255;
}

TEST(ImageTest, PixelsAreColumnMajorWithFourBytesEach) {
  Image image(2, 3);
  EXPECT_EQ(image.getWidth(), 2);
  EXPECT_EQ(image.getHeight(), 3);
  const unsigned char* base = image.pixel(0, 0);
  EXPECT_EQ(image.pixel(1, 0) - base, 12);
  EXPECT_EQ(image.pixel(0, 1) - base, 4);
  EXPECT_EQ(image.pixel(0, 2) - base, 8);
  EXPECT_EQ(image.pixel(1, 2) - base, 20);  // the last four bytes of the 24-byte block
  const Image& constant = image;
  EXPECT_EQ(constant.pixel(1, 1), image.pixel(1, 1));
}

TEST(ImageTest, CopyIsIndependent) {
  Image original(3, 2);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 2; ++y) setPixel(original, x, y, x, y, 7);
  Image copy(original);
  ASSERT_EQ(copy.getWidth(), 3);
  ASSERT_EQ(copy.getHeight(), 2);
  EXPECT_NE(copy.pixel(0, 0), original.pixel(0, 0));
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 2; ++y)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(copy.pixel(x, y)[c], original.pixel(x, y)[c]);
  setPixel(copy, 2, 1, 99, 98, 97);
  EXPECT_EQ(original.pixel(2, 1)[0], 2);
  EXPECT_EQ(original.pixel(2, 1)[1], 1);
  EXPECT_EQ(original.pixel(2, 1)[2], 7);
}

TEST(ImageDeathTest, PixelOutsideTheImageIsFatal) {
  const char* message = "Assertion failed: x>=0 && x<w && y>=0 &&y<h, file util/image\\.cpp, line [0-9]+";
  Image image(4, 3);
  const Image& constant = image;
  EXPECT_DEATH(image.pixel(4, 0), message);
  EXPECT_DEATH(image.pixel(0, -1), message);
  EXPECT_DEATH(image.pixel(-1, 0), message);
  EXPECT_DEATH(image.pixel(0, 3), message);
  EXPECT_DEATH(constant.pixel(4, 2), message);
}

TEST(ImageDeathTest, ImpossibleSizeIsFatal) {
  EXPECT_DEATH(Image(-1, 5), "Assertion failed: pixels, file util/image\\.cpp, line [0-9]+");
}

// Writes the image as JPEG at quality 100 into a temporary file and decodes it independently.
testsupport::DecodedImage jpegRoundTrip(const Image& image) {
  TempDir dir;
  const std::string name = dir.file("frame.jpg");
  std::FILE* f = std::fopen(name.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  writeJpeg(image, f, 100);
  EXPECT_EQ(std::fclose(f), 0);
  return decodeImageFile(name);
}

// Largest channel difference between the decoded picture and the image.
int maxError(const testsupport::DecodedImage& decoded, const Image& image) {
  int worst = 0;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(decoded.at(x, y)[c] - image.pixel(x, y)[c]));
  return worst;
}

TEST(JpegTest, SinglePixel) {
  Image image(1, 1);
  setPixel(image, 0, 0, 200, 120, 40);
  auto decoded = jpegRoundTrip(image);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.width, 1);
  EXPECT_EQ(decoded.height, 1);
  EXPECT_LE(maxError(decoded, image), 3);
}

TEST(JpegTest, TopRowComesFirst) {
  Image image(16, 16);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y) {
      const int v = y < 8 ? 255 : 0;
      setPixel(image, x, y, v, v, v);
    }
  auto decoded = jpegRoundTrip(image);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded.width, 16);
  ASSERT_EQ(decoded.height, 16);
  EXPECT_LE(maxError(decoded, image), 3);
  EXPECT_GE(decoded.at(5, 0)[0], 250);
  EXPECT_LE(decoded.at(5, 15)[0], 5);
}

TEST(JpegTest, AsymmetricColourPatternOfOddSize) {
  // Red grows to the right, green downwards, blue falls along both: any flip, transpose or channel swap
  // shows as a large error.
  const int w = 37, h = 23;
  Image image(w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) setPixel(image, x, y, 40 + 5 * x, 30 + 8 * y, 200 - 3 * x - 2 * y);
  auto decoded = jpegRoundTrip(image);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded.width, w);
  ASSERT_EQ(decoded.height, h);
  EXPECT_LE(maxError(decoded, image), 10);
}


// A picture of noise, which compresses poorly: its JPEG is far larger than a stream's buffer.
Image noise(int width, int height) {
  Image image(width, height);
  unsigned state = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      setPixel(image, x, y, state >> 24, (state >> 16) & 255, (state >> 8) & 255);
    }
  return image;
}

// A stream that cannot take the bytes returns to the caller: the process goes on.
TEST(JpegTest, WriteThatFailsIsReportedAndTheProcessGoesOn) {
  const Image image = noise(300, 300);
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(writeJpeg(image, full, 100), 0);
  std::fclose(full);

  // The same writer still works afterwards.
  TempDir dir;
  std::FILE* f = std::fopen(dir.file("ok.jpg").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(writeJpeg(image, f, 100), 1);
  EXPECT_EQ(std::fclose(f), 0);
  const auto decoded = decodeImageFile(dir.file("ok.jpg"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.width, 300);
}

// Errors of the library other than a failed write still end the process with its message.
TEST(JpegDeathTest, OtherLibraryErrorsEndTheProcessWithStatusOne) {
  TempDir dir;
  const std::string name = dir.file("empty.jpg");
  EXPECT_EXIT(
      {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        writeJpeg(Image(0, 4), f, 100);
        std::fclose(f);
        std::exit(0);
      },
      testing::ExitedWithCode(1), "Empty JPEG image");
}

}  // namespace
