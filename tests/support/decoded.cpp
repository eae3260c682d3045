/*
 * Runs stb_image over a file or a byte string, asking for three channels whatever the source has,
 * and hands the resulting buffer to one helper that copies and frees it.
 */
#include "support/decoded.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

namespace testsupport {

namespace {
DecodedImage fromStb(unsigned char* data, int w, int h) {
  DecodedImage out;
  // A failed decode leaves the 0 by 0 default, for which ok() is false.
  if (!data) return out;
  out.width = w;
  out.height = h;
  out.rgb.assign(data, data + static_cast<std::size_t>(w) * h * 3);
  stbi_image_free(data);
  return out;
}
}  // namespace

DecodedImage decodeImageFile(const std::string& path) {
  int w = 0, h = 0, n = 0;
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &n, 3);  // before reading w and h
  return fromStb(data, w, h);
}

DecodedImage decodeImageBytes(const std::string& bytes) {
  int w = 0, h = 0, n = 0;
  auto* p = reinterpret_cast<const stbi_uc*>(bytes.data());
  stbi_uc* data = stbi_load_from_memory(p, static_cast<int>(bytes.size()), &w, &h, &n, 3);  // before reading w and h
  return fromStb(data, w, h);
}

}  // namespace testsupport
