#pragma once
// A uniform grid over a point set for neighbour queries. The points are copied and reordered by cell
// (row by row), each keeping its original index, so the points of a cell, and of a run of cells in a
// row, are one contiguous range that the vectorised fit kernels sum directly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/geometry.h"

namespace mls {

// A run of consecutive reordered points [begin, end).
struct PointRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class NeighbourIndex {
 public:
  NeighbourIndex() = default;
  // cellSize 0 chooses one from the points' extent and count (a few points per cell on average).
  explicit NeighbourIndex(std::span<const Point2D> points, double cellSize = 0.0);

  std::size_t size() const { return points_.size(); }
  // The points in cell order, and the input index of each.
  std::span<const Point2D> points() const { return points_; }
  std::span<const std::uint32_t> originalIndex() const { return original_; }
  double cellSize() const { return cellSize_; }

  // Appends to out the ranges of reordered points in the cells that meet the disc of the given radius
  // around q (a superset of the points within radius; adjacent cells of a row merged into one range).
  void rangesWithin(Point2D q, double radius, std::vector<PointRange>& out) const;
  // Distance from q to its k-th nearest point (k >= 1; the point itself counts when q is one of the
  // points). Infinity when the set holds fewer than k points.
  double kthNearestDistance(Point2D q, int k) const;
  // Reordered indices of the k nearest points of q, nearest first (fewer when the set is smaller).
  void nearest(Point2D q, int k, std::vector<std::size_t>& out) const;
  // Smallest distance from q to a point (infinity for an empty set).
  double nearestDistance(Point2D q) const { return kthNearestDistance(q, 1); }

 private:
  std::vector<Point2D> points_;
  std::vector<std::uint32_t> original_;
  std::vector<std::uint32_t> cellStart_;  // prefix offsets per cell, row by row, one extra at the end
  Point2D origin_;
  double cellSize_ = 0.0;
  int columns_ = 0, rows_ = 0;
};

}  // namespace mls
