// The frame of the engine in orrelin-mls: exact centre and power-of-two scale.

#include "batch/frame.h"

#include <algorithm>
#include <cmath>

namespace batch {
namespace {

// A point near the middle of the points from which every point's offset is exact in double precision:
// the middle of the bounding box rounded to a multiple of a power of two no larger than the extent.
// Fitting the offsets keeps the numerics of data far from the origin as good as near it.
Point2D exactCentre(const std::vector<Point2D>& points) {
  if (points.empty()) return {};
  double lo[2] = {points[0].x, points[0].y}, hi[2] = {lo[0], lo[1]};
  for (const Point2D& p : points) {
    lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
    lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
  }
  double c[2];
  for (int a = 0; a < 2; ++a) {
    double extent = hi[a] - lo[a], middle = lo[a] + extent / 2;
    if (!(extent > 0) || !std::isfinite(extent)) {
      c[a] = extent == 0 ? lo[a] : 0.0;
      continue;
    }
    double grid = std::exp2(std::floor(std::log2(extent)));
    c[a] = std::round(middle / grid) * grid;
  }
  return {c[0], c[1]};
}

}  // namespace

Frame scaleFrame(const std::vector<Point2D>& points, const Options& options, std::vector<Point2D>& offsets) {
  Frame f;
  f.centre = exactCentre(points);
  const std::size_t n = points.size();
  offsets.resize(n);
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    offsets[i] = points[i] - f.centre;
    largest = std::max({largest, std::fabs(offsets[i].x), std::fabs(offsets[i].y)});
  }
  if (largest > 0.0 && std::isfinite(largest)) {
    f.scale = std::ldexp(1.0, -(std::ilogb(largest) + 1));
    for (Point2D& o : offsets) o = o * f.scale;
  }
  f.unscale = 1.0 / f.scale;
  f.width = options.width;
  f.tolerance = options.tolerance;
  if (options.width.neighbours == 0) {
    const double width = options.width.width * f.scale;  // may overflow to infinity
    f.widthCapped = !(width <= MAX_FRAME_WIDTH);
    f.width.width = f.widthCapped ? MAX_FRAME_WIDTH : width;
    // A step stops when it moves less than tolerance * width: the same moves as with the width asked for.
    if (f.widthCapped && f.tolerance > 0) f.tolerance *= width / MAX_FRAME_WIDTH;
  }
  return f;
}

}  // namespace batch
