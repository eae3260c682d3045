#pragma once
// The scale step of orrelin-mls: the frame in which the engine sees the points. Points are taken as
// offsets from an exact centre, scaled by a power of two (exact) to about unit size, so that squared
// distances and fourth moments neither overflow nor underflow at any scale of the input; lengths are
// scaled back on output, curvature by the inverse.
//
// A fixed width so large that every weight is 1 in double precision whatever the kernel (above 2^60 in
// the frame: about 10^18 times the extent of the points) gives the same fits as any larger one, and
// the engine's moments would overflow beyond about 10^150: the engine is given 2^60 instead, with the
// tolerance scaled to stop at the same moves, and the width column reports the width asked for.

#include <vector>

#include "batch/options.h"
#include "engine/mlsEngine.h"
#include "util/geometry.h"

namespace batch {

struct Frame {
  Point2D centre;
  double scale = 1.0;    // offsets are (p - centre) * scale
  double unscale = 1.0;  // 1 / scale, a power of two: exact
  mls::WidthRule width;  // the engine's width rule, in the frame
  double tolerance = 0.0;
  bool widthCapped = false;  // the engine's fixed width is smaller than the one asked for
  // A point of the input in the frame, and back.
  Point2D in(Point2D p) const { return (p - centre) * scale; }
  Point2D out(Point2D q) const { return q * unscale + centre; }
};

// The largest fixed width given to the engine, in the frame's units.
constexpr double MAX_FRAME_WIDTH = 1152921504606846976.0;  // 2^60

// The frame of the points and the width rule of the options; the points' offsets in it.
Frame scaleFrame(const std::vector<Point2D>& points, const Options& options, std::vector<Point2D>& offsets);

}  // namespace batch
