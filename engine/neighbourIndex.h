#pragma once
// A uniform grid over a point set for neighbour queries. The points are copied and reordered by cell,
// row by row of the grid and, within a row, by x (so by column, and by x within a cell); each keeps
// its original index. The points of any run of cells of a row are then one contiguous range, and the
// vectorised fit kernels sum such ranges directly. A directory of the non-empty cells (their column
// and first point, row by row) finds a range from the cells at its ends, with a binary search on x
// inside those two cells only; it costs 8 bytes a non-empty cell, whatever the size of the grid.
//
// Points with a coordinate that is not finite are left out (they can be in no cell): size() counts
// the others. The index is immutable after construction and may be queried from many threads.
//
// Coincident points. The weighted sums of a fit see a point repeated k times as one term of k times
// its weight. Where points coincide (equal x and y), the index also keeps the summed points: one of
// each group of coincident points, in the order of the group's first point, with the group's size as
// its multiplicity, and a directory of the same cells over them. The fits sum those (summedPoints,
// multiplicities, summedRangesWithin), so a point repeated 10^5 times costs one term, and the
// neighbour distances count each point with its multiplicity. Without coincident points the summed
// points are the points themselves (no second copy, multiplicities() null): every sum is unchanged.
//
// sortInPlace builds the index the other way round: it puts the caller's points in the index's order
// and refers to them instead of holding a copy, for a caller that keeps one set of points in any
// order and wants no second copy of them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fit/fitKernels.h"
#include "util/geometry.h"
#include "util/hugePageAllocator.h"

namespace mls {

// A run of consecutive reordered points [begin, end).
using PointRange = fitkernels::Range;

class NeighbourIndex {
 public:
  NeighbourIndex() = default;
  // cellSize 0 (or not a positive finite number) chooses one from the points' extent and count (about
  // two points per cell for points spread over an area). The cell size is enlarged where needed so that
  // the grid has at most 2 size() + 16 rows (and at most 2^31 - 1) and fewer than 2^32 cells.
  // Throws std::length_error beyond 2^32 - 1 points.
  explicit NeighbourIndex(std::span<const Point2D> points, double cellSize = 0.0);
  // Reorders points in place: the finite ones first, in the order of NeighbourIndex(points, cellSize),
  // then the others in their order on entry. Returns an index over the finite ones that refers to
  // points instead of copying them (no originalIndex()); it is valid while they are neither changed
  // nor freed.
  static NeighbourIndex sortInPlace(std::span<Point2D> points, double cellSize = 0.0);

  // Moves keep the points where they are (a moved index still refers to the same ones); a copy would
  // not, so there is none.
  NeighbourIndex(NeighbourIndex&& other) noexcept { *this = std::move(other); }
  NeighbourIndex& operator=(NeighbourIndex&& other) noexcept;
  NeighbourIndex(const NeighbourIndex&) = delete;
  NeighbourIndex& operator=(const NeighbourIndex&) = delete;

  std::size_t size() const { return view_.size(); }
  // The points in cell order, and the input index of each (none after dropOriginalIndex).
  std::span<const Point2D> points() const { return view_; }
  // Whether the points are the caller's (sortInPlace) rather than a copy held by the index.
  bool refersToCallersPoints() const { return !view_.empty() && points_.empty(); }
  std::span<const std::uint32_t> originalIndex() const { return original_; }
  double cellSize() const { return cellSize_; }
  // Frees the input indices (originalIndex() is empty afterwards) for users that query positions only.
  void dropOriginalIndex() { decltype(original_)().swap(original_); }
  int rows() const { return rows_; }
  // The bounding box of the points (empty set: both corners 0).
  Point2D lower() const { return lower_; }
  Point2D upper() const { return upper_; }
  // Largest distance from q to a corner of the bounding box: every point lies within it of q.
  double farthestCorner(Point2D q) const;

  // The points the fits sum (see the head of the file): the points themselves when none coincide.
  std::span<const Point2D> summedPoints() const { return unique_.empty() ? view_ : std::span<const Point2D>(unique_); }
  // The multiplicity of each summed point as a number, or null when every point is its own.
  const double* multiplicities() const { return multiplicity_.empty() ? nullptr : multiplicity_.data(); }
  // Whether some points coincide (then the summed points are fewer than the points).
  bool collapsed() const { return !unique_.empty(); }
  // The number of points a range of summed points stands for.
  std::size_t copiesIn(PointRange range) const {
    return copiesBefore_.empty() ? range.end - range.begin : copiesBefore_[range.end] - copiesBefore_[range.begin];
  }
  // rangesWithin over the summed points.
  void summedRangesWithin(Point2D q, double radius, std::vector<PointRange>& out) const;

  // The non-empty cells, numbered in their order (row by row, by column): how many, the summed points
  // of one, the centre of its square, and the cells that meet the disc of the given radius around q
  // (those whose square meets the chords of rangesWithin, with its margins), appended to out.
  std::size_t cellCount() const { return cellColumn_.size(); }
  PointRange summedCell(std::size_t cell) const;
  Point2D cellCentre(std::size_t cell) const;
  void cellsWithin(Point2D q, double radius, std::vector<std::uint32_t>& out) const;

  // Appends to out the ranges of reordered points in the cells that meet the disc of the given radius
  // around q: within each row of the grid the disc meets, the points whose x lies within the disc's
  // chord of that row (a superset of the points within radius, with a relative margin of 1e-9 for the
  // rounding of the row bounds; ranges adjacent in the reordered set merged into one).
  void rangesWithin(Point2D q, double radius, std::vector<PointRange>& out) const;
  // Distance from q to its k-th nearest point (k >= 1; the point itself counts when q is one of the
  // points; coincident points count each). Infinity when the set holds fewer than k points. guess,
  // when positive, is where the search starts (e.g. a typical k-th neighbour distance); any guess gives
  // the same result. Not a number for a q that is not finite.
  // nearest, when given, receives the distance to the nearest point as well.
  double kthNearestDistance(Point2D q, int k, double guess = 0.0, double* nearest = nullptr) const;
  // Reordered indices of the k nearest points of q, nearest first, ties by reordered index (fewer when
  // the set is smaller).
  void nearest(Point2D q, int k, std::vector<std::size_t>& out) const;
  // A radius that would hold about k points around a point of the set if the points filled their
  // cells evenly (at most the cell size): where searches without a guess start.
  double typicalRadius(std::size_t k) const;
  // Smallest distance from q to a point (infinity for an empty set, not a number for a q that is not
  // finite): kthNearestDistance(q, 1), found by visiting rows outwards from q's and, within each, cells
  // outwards from q's column, until the next row or cell lies farther than the nearest point found.
  // Far from every point that reads a few cells of each row between q and the points, where widening
  // discs would read every point within them.
  double nearestDistance(Point2D q) const;

 private:
  NeighbourIndex(std::span<const Point2D> points, double cellSize, bool withOriginal);
  // The steps of construction, in order.
  void layOutGrid(double cellSize, std::size_t count);
  std::unique_ptr<HugePageArray<std::uint64_t>> cellKeys(std::span<const Point2D> points, std::size_t firstOfSecond,
                                                         std::size_t count, bool parallel) const;
  void gatherPoints(std::span<const Point2D> points, const HugePageArray<std::uint64_t>& keys, bool withOriginal,
                    bool parallel);
  void buildDirectory(const HugePageArray<std::uint64_t>& keys);
  void sortCells(bool parallel);
  int rowOf(double y) const;
  std::uint32_t columnOf(double x) const;
  void sortCell(std::size_t begin, std::size_t end);
  void collapseCoincident();
  bool anyCoincident() const;
  // For each row that a disc of radius reach about q meets: visit(rowBegin, rowEnd, xLow, xHigh) with
  // the row's non-empty cells (pointers into cellColumn_) and the chord's ends, the rows' bands widened
  // by the rounding margin.
  template <class Visit>
  void forEachChord(Point2D q, double reach, const Visit& visit) const;
  // rangesWithin over points (count of them) with cells starting at cellStart.
  void rangesIn(const Point2D* points, std::size_t count, const std::uint32_t* cellStart, Point2D q, double radius,
                std::vector<PointRange>& out) const;

  HugePageVector<Point2D> points_;  // empty when the points are the caller's
  std::span<const Point2D> view_;   // the points: points_, or the caller's
  HugePageVector<std::uint32_t> original_;
  // The non-empty cells in order: the column and the first point of each (one extra start at the end,
  // so that cell c holds [cellStart_[c], cellStart_[c + 1])), and the first cell of each row (one extra
  // at the end).
  std::vector<std::uint32_t> cellColumn_, cellStart_, rowCell_;
  // The summed points where some coincide (empty otherwise): the points, their multiplicities, the first
  // summed point of each non-empty cell (as cellStart_), and the points before each (one extra at the end).
  HugePageVector<Point2D> unique_;
  HugePageVector<double> multiplicity_;
  std::vector<std::uint32_t> uniqueCellStart_;
  HugePageVector<std::uint32_t> copiesBefore_;
  Point2D lower_, upper_;
  double cellSize_ = 0.0;
  double inverseCellSize_ = 0.0;  // rows and columns by multiplication: the margins of the queries cover its rounding
  int rows_ = 0;
  std::uint32_t columns_ = 1;
};

}  // namespace mls
