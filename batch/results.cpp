// The value of a computed column at a row of orrelin-mls's results.

#include "batch/results.h"

#include <limits>

namespace batch {

// Looks up one number of a row in the array that belongs to the column's quantity. The arrays are
// indexed unchecked, so the one asked for must have been filled: project sizes only what the
// columns need, and unprojected fills only the points. Flags and counts come back as doubles.
double value(const OutputColumn& c, std::size_t row, const Results& r) {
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
