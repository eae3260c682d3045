#pragma once
// The projection of a whole point set as a result to hand to users: every point moved onto its MLS
// curve in the points' own coordinates, with the diagnostics of its last fit, and the normals oriented
// consistently along each connected piece of the curve (engine/normalOrientation.h), the curvature's
// sign following them. orrelin-mls writes these numbers and the Python module returns them.
//
// Numerics. The engine is built over the points' offsets from an exact centre (the middle of the
// bounding box rounded to a multiple of a power of two no larger than the extent, so that every
// offset is exact), scaled by a power of two (exact) to about unit size: squared distances and fourth
// moments neither overflow nor underflow at any scale of the input, and data far from the origin fit
// as well as data near it. Lengths are scaled back on output (exactly), curvature by the inverse. The
// points are projected in the index's cell order, in chunks, so that the projections in flight take
// bounded memory whatever the size of the set.
//
// A point without a finite fit (or whose projection is not finite) keeps its input position, with NaN
// normal, curvature and residual; it is unstable and links nothing in the orientation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "engine/mlsEngine.h"
#include "util/geometry.h"

namespace mls {

// The centre and scale of the frame the engine works in: offset = (p - centre) * scale.
struct ExactFrame {
  Point2D centre;
  double scale = 1.0;  // a power of two

  // The frame of a set of points (finite coordinates). Empty set: the origin and 1.
  static ExactFrame of(std::span<const Point2D> points);
  Point2D toEngine(Point2D p) const { return (p - centre) * scale; }
  Point2D fromEngine(Point2D p) const { return p * (1.0 / scale) + centre; }
};

struct SetProjectionRequest {
  Kernel kernel = Kernel::gaussian();
  WidthRule width;  // in the points' units
  ProjectionRule rule;
  int threads = 0;  // 0: all cores
  // The input indices to project, increasing (all points still support the fits, and the orientation
  // links the projected points only); empty: every point.
  std::span<const std::uint32_t> rows;
};

// Where the results go, one element per row (per point, or per entry of SetProjectionRequest::rows).
// point is required; any other span may be empty, and is then not computed. The orientation runs
// when normal, curvature or piece is asked for.
struct SetProjectionOutput {
  std::span<Point2D> point;
  std::span<Point2D> normal;
  std::span<double> curvature, residual, neighbours, weight, width;
  std::span<std::uint8_t> stable;
  std::span<std::int32_t> steps;
  std::span<std::uint32_t> piece;
};

struct SetProjectionSummary {
  std::size_t projected = 0;  // rows with a finite fit and projection
  std::size_t unstable = 0;   // rows without a stable one
  double projectSeconds = 0.0, orientSeconds = 0.0;
};

// The largest set projectSet takes (pieces are numbered with 32 bits).
constexpr std::size_t MAX_SET_POINTS = 4294967294u;

// Projects the points (all finite) by the request into out. progress, when set, is called from the
// calling thread now and then with the number of rows projected so far; returning false cancels (the
// result is then nullopt and out holds partial results). Throws std::invalid_argument for an invalid
// kernel or width rule, more than MAX_SET_POINTS points, an output span of the wrong size or rows out
// of range.
std::optional<SetProjectionSummary> projectSet(std::span<const Point2D> points, const SetProjectionRequest& request,
                                               const SetProjectionOutput& out,
                                               const std::function<bool(std::size_t done)>& progress = {});

}  // namespace mls
