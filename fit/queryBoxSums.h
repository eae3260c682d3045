#pragma once
// The vectorised pass of a query box's expansion (fit/queryBox.h): over points given by their offsets
// from the box's centre in widths, the moments G_u and H_u, the bound sums B_P and C_P and the lower
// bounds of the totals. Compiled for several instruction sets; the best one the processor offers is
// chosen at run time. Lanes are summed in a fixed order: the same input gives the same sums on the
// same machine.

#include <cstddef>
#include <vector>

namespace mls::querybox {

struct Columns {
  const double* yx = nullptr;  // offsets in widths
  const double* yy = nullptr;
  const double* m = nullptr;  // multiplicities; padding points have 0
  std::size_t count = 0;      // a multiple of COLUMN_PADDING
};

// Columns are padded to a multiple of this many points (weight 0), the most lanes of any target.
constexpr std::size_t COLUMN_PADDING = 16;

// Zeroed room for the columns of count points, padded.
struct ColumnStorage {
  explicit ColumnStorage(std::size_t count)
      : padded((count + COLUMN_PADDING - 1) / COLUMN_PADDING * COLUMN_PADDING), values(3 * padded, 0.0) {}
  std::size_t padded;
  std::vector<double> values;
  double* yx() { return values.data(); }
  double* yy() { return values.data() + padded; }
  double* m() { return values.data() + 2 * padded; }
};

struct Shape {
  int order = 0;         // of g: moments with |u| <= order
  int squaresOrder = 0;  // of squares
  int bounds = 0;        // B_P and C_P for P < bounds
  double tau = 0.0, shift = 0.0;
};

struct Totals {
  double* g = nullptr;        // momentCount(order), zeroed by the caller
  double* squares = nullptr;  // momentCount(squaresOrder)
  double* b = nullptr;        // bounds
  double* c = nullptr;        // bounds
  double lowWeight = 0.0, lowSquares = 0.0;
};

// Adds the columns' sums to totals.
void accumulate(const Columns& columns, const Shape& shape, Totals& totals);

}  // namespace mls::querybox
