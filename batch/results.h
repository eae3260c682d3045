#pragma once
// The results of orrelin-mls per output row, as the project and orient steps leave them for the
// writer: only the arrays that the chosen columns (and the orientation) need are filled.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "batch/columns.h"
#include "util/geometry.h"
#include "util/hugePageAllocator.h"

namespace batch {

struct Results {
  HugePageVector<Point2D> point;   // projected point (input coordinates)
  HugePageVector<Point2D> normal;  // fit normal; NaN without a fit
  HugePageVector<double> curvature, residual, neighbours, weight, width;
  HugePageVector<std::uint8_t> stable;
  HugePageVector<std::int32_t> steps;
  HugePageVector<std::uint32_t> piece;
};

// The number a computed column holds at a row (0 for input columns, written from their text). Inline:
// the writer calls it for every field.
inline double value(const OutputColumn& c, std::size_t row, const Results& r) {
  switch (c.quantity) {
    case Quantity::X:
      return r.point[row].x;
    case Quantity::Y:
      return r.point[row].y;
    case Quantity::NX:
      return r.normal[row].x;
    case Quantity::NY:
      return r.normal[row].y;
    case Quantity::CURVATURE:
      return r.curvature[row];
    case Quantity::RESIDUAL:
      return r.residual[row];
    case Quantity::NEIGHBOURS:
      return r.neighbours[row];
    case Quantity::WEIGHT:
      return r.weight[row];
    case Quantity::WIDTH:
      return r.width[row];
    case Quantity::STABLE:
      return r.stable[row];
    case Quantity::STEPS:
      return r.steps[row];
    case Quantity::PIECE:
      return r.piece[row];
    case Quantity::INPUT:  // written from its text
    case Quantity::ZERO:
      return 0.0;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace batch
