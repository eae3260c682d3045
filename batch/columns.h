#pragma once
// The output columns of orrelin-mls: what each name of --columns means and how it is written.
//
// Computed columns: x y (projected point), nx ny (unit normal), curvature, residual, neighbours
// (effective count), weight (total), width (kernel width used), stable (0/1), steps, piece (smallest
// input row index, counting from 0, of the point's connected piece). Any other name is an input
// column: by header name or 1-based index; input:NAME or input:INDEX reaches an input column whose
// name is also a computed one (input:x is the original x).

#include <cstddef>
#include <string>
#include <vector>

namespace batch {

enum class Quantity { X, Y, NX, NY, CURVATURE, RESIDUAL, NEIGHBOURS, WEIGHT, WIDTH, STABLE, STEPS, PIECE, INPUT, ZERO };
// ZERO is the constant 0 of the z and nz properties of PLY output; it has no name in --columns.

struct OutputColumn {
  Quantity quantity = Quantity::INPUT;
  std::string inputRef;       // INPUT only: the input column's name or index
  std::size_t inputSlot = 0;  // INPUT only: position among the input columns kept by the reader
  std::string header;         // name written in the header (set once the input's names are known)
  bool integer = false;       // written as an integer (stable, steps, piece)
};

// Maps the names of --columns; input columns get their slot in the order they first appear.
std::vector<OutputColumn> parseColumns(const std::vector<std::string>& names, std::vector<std::string>& inputRefs);

// Whether any column needs a fit (everything but x, y and input columns).
bool needsFit(const std::vector<OutputColumn>& columns);
bool wants(const std::vector<OutputColumn>& columns, Quantity q);

}  // namespace batch
