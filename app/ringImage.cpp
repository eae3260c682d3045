#include "app/ringImage.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double OUTER = 5.0, INNER = 2.0;  // panel pixels
constexpr int PHASES = 4;                   // sub-pixel placements of a stamp per axis
constexpr int SAMPLES = 4;                  // coverage samples per image pixel and axis

// The coverage (0 ... 255) of one ring for each sub-pixel phase of its centre: stamp (px, py) is a
// ring centred at (origin + px / PHASES, origin + py / PHASES) image pixels from the stamp's corner.
struct Stamps {
  int size = 0;    // rows and columns of a stamp
  int origin = 0;  // the stamp pixel whose corner holds the centre of phase 0
  std::vector<std::uint8_t> coverage;

  explicit Stamps(double scale) {
    const double outer = OUTER * scale, inner = INNER * scale;
    origin = static_cast<int>(std::ceil(outer)) + 1;
    size = 2 * origin + 1;
    coverage.resize(static_cast<std::size_t>(PHASES) * PHASES * size * size);
    for (int py = 0; py < PHASES; ++py)
      for (int px = 0; px < PHASES; ++px) {
        const double cx = origin + static_cast<double>(px) / PHASES, cy = origin + static_cast<double>(py) / PHASES;
        std::uint8_t* stamp = at(px, py);
        for (int row = 0; row < size; ++row)
          for (int column = 0; column < size; ++column) {
            int inside = 0;
            for (int sy = 0; sy < SAMPLES; ++sy)
              for (int sx = 0; sx < SAMPLES; ++sx) {
                const double dx = column + (sx + 0.5) / SAMPLES - cx, dy = row + (sy + 0.5) / SAMPLES - cy;
                const double r2 = dx * dx + dy * dy;
                inside += r2 <= outer * outer && r2 >= inner * inner;
              }
            stamp[row * size + column] =
                static_cast<std::uint8_t>((inside * 255 + SAMPLES * SAMPLES / 2) / (SAMPLES * SAMPLES));
          }
      }
  }

  std::uint8_t* at(int px, int py) { return &coverage[(static_cast<std::size_t>(py) * PHASES + px) * size * size]; }
  const std::uint8_t* at(int px, int py) const {
    return &coverage[(static_cast<std::size_t>(py) * PHASES + px) * size * size];
  }
};

}  // namespace

RingImage ringImage(const std::vector<Point2D>& centres, int pageWidth, int pageHeight, double scale) {
  RingImage image;
  if (pageWidth <= 0 || pageHeight <= 0 || !(scale > 0)) return image;
  image.width = static_cast<int>(std::ceil(pageWidth * scale));
  image.height = static_cast<int>(std::ceil(pageHeight * scale));
  std::vector<std::uint8_t> alpha(static_cast<std::size_t>(image.width) * image.height, 0);

  const Stamps stamps(scale);
  for (const Point2D& centre : centres) {
    const double x = centre.x * scale, y = centre.y * scale;
    if (!(x > -stamps.size && x < image.width + stamps.size && y > -stamps.size && y < image.height + stamps.size))
      continue;  // off the page, or not finite
    // The phase nearest to the centre's position within its pixel.
    const double fx = std::floor(x), fy = std::floor(y);
    int px = static_cast<int>(std::lround((x - fx) * PHASES)), py = static_cast<int>(std::lround((y - fy) * PHASES));
    const int left = static_cast<int>(fx) + px / PHASES - stamps.origin;
    const int top = static_cast<int>(fy) + py / PHASES - stamps.origin;
    px %= PHASES, py %= PHASES;
    const std::uint8_t* stamp = stamps.at(px, py);
    const int rowStart = std::max(0, -top), rowEnd = std::min(stamps.size, image.height - top);
    const int columnStart = std::max(0, -left), columnEnd = std::min(stamps.size, image.width - left);
    for (int row = rowStart; row < rowEnd; ++row) {
      std::uint8_t* out = &alpha[static_cast<std::size_t>(top + row) * image.width + left];
      const std::uint8_t* in = stamp + row * stamps.size;
      for (int column = columnStart; column < columnEnd; ++column) {
        // Opaque paint over what is there: a + b - a b.
        const int a = out[column], b = in[column];
        out[column] = static_cast<std::uint8_t>(a + b - (a * b + 127) / 255);
      }
    }
  }

  // Blue, premultiplied: the blue channel equals the alpha.
  image.pixels.resize(alpha.size());
  for (std::size_t k = 0; k < alpha.size(); ++k)
    image.pixels[k] = static_cast<std::uint32_t>(alpha[k]) << 24 | alpha[k];
  return image;
}
