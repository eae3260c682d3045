#pragma once
// The results of orrelin-mls per output row, as the project and orient steps leave them for the
// writer: only the arrays that the chosen columns (and the orientation) need are filled.

#include <cstddef>
#include <cstdint>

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

// The number a computed column holds at a row (0 for input columns, written from their text).
double value(const OutputColumn& column, std::size_t row, const Results& results);

}  // namespace batch
