#pragma once
// Decoding of image files by an independent reader (stb_image), for checking what the writers and
// captures produce.

#include <string>
#include <vector>

namespace testsupport {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // row-major, row 0 at the top, 3 bytes per pixel

  bool ok() const { return width > 0 && height > 0; }
  const unsigned char* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

// Decodes a BMP, JPEG, PNG or PNM file; an empty result when it cannot.
DecodedImage decodeImageFile(const std::string& path);
DecodedImage decodeImageBytes(const std::string& bytes);

}  // namespace testsupport
