#pragma once
// A regular grid of scalar samples over a rectangle of the plane: sample (i, j) lies at
// origin + (i * spacing.x, j * spacing.y) for 0 <= i < columns, 0 <= j < rows, and its value is
// values[j * columns + i] (row by row, row 0 at origin.y). NaN marks a sample without a value.

#include <cstddef>
#include <vector>

#include "util/geometry.h"

namespace mls {

struct SampleGrid {
  Point2D origin;
  Point2D spacing;
  int columns = 0;
  int rows = 0;
  std::vector<double> values;

  SampleGrid() = default;
  SampleGrid(Point2D origin, Point2D spacing, int columns, int rows, double fill = 0.0)
      : origin(origin),
        spacing(spacing),
        columns(columns),
        rows(rows),
        values(static_cast<std::size_t>(columns) * rows, fill) {}

  std::size_t index(int i, int j) const { return static_cast<std::size_t>(j) * columns + i; }
  double& at(int i, int j) { return values[index(i, j)]; }
  double at(int i, int j) const { return values[index(i, j)]; }
  Point2D position(int i, int j) const { return {origin.x + i * spacing.x, origin.y + j * spacing.y}; }
};

}  // namespace mls
