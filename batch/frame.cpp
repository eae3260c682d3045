// The frame of the engine in orrelin-mls: exact centre and power-of-two scale.

#include "batch/frame.h"

#include <algorithm>
#include <cmath>

#include "engine/setProjection.h"

namespace batch {

Frame scaleFrame(const std::vector<Point2D>& points, const Options& options, std::vector<Point2D>& offsets) {
  Frame f;
  // The engine's exact frame: every offset from the centre is exact in double precision (so data far
  // from the origin fit as well as near it), and the scale a power of two.
  const mls::ExactFrame frame = mls::ExactFrame::of(points);
  f.centre = frame.centre;
  f.scale = frame.scale;
  offsets.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) offsets[i] = (points[i] - f.centre) * f.scale;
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
