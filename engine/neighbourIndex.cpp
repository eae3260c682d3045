#include "engine/neighbourIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace mls {
namespace {

// Relative margin of the row bounds in the range queries: a point's row is computed with one
// rounding, its bounds with a few more.
constexpr double MARGIN = 1e-9;

// Below this many points the index is built on the calling thread only.
constexpr std::size_t PARALLEL_MIN = 200000;

// Cells are numbered in 32 bits.
constexpr double MAX_CELLS = 4294967295.0;

// The first or the second half of the points.
std::span<const Point2D> half(std::span<const Point2D> points, int part) {
  const std::size_t middle = points.size() / 2;
  return part == 0 ? points.first(middle) : points.subspan(middle);
}

// Runs part(0) on a new thread and part(1) on this one when parallel, else both here.
template <class Part>
void twoParts(bool parallel, const Part& part) {
  if (!parallel) {
    part(0);
    part(1);
    return;
  }
  std::thread helper([&] { part(0); });
  part(1);
  helper.join();
}

// Sorts keys by their upper 32 bits, all below limit, stably: least significant digit first, each
// pass counting the digits of both halves and scattering each half from its own offsets.
// The keys of the scratch array are left uninitialised: zeroing them would cost as much as a pass.
void radixSortHigh(HugePageArray<std::uint64_t>& keys, std::uint64_t limit, bool parallel) {
  int bits = 0;
  while (bits < 32 && ((limit - 1) >> bits) != 0) ++bits;
  if (bits == 0) return;
  constexpr int MAX_DIGIT = 11;
  const int passes = (bits + MAX_DIGIT - 1) / MAX_DIGIT;
  const int digit = (bits + passes - 1) / passes;
  const std::size_t buckets = std::size_t{1} << digit;
  const std::uint64_t mask = buckets - 1;
  const std::size_t n = keys.size, middle = n / 2;
  HugePageArray<std::uint64_t> other(n);
  std::vector<std::size_t> offsets(2 * buckets);
  for (int pass = 0; pass < passes; ++pass) {
    const int shift = 32 + pass * digit;
    std::fill(offsets.begin(), offsets.end(), 0);
    twoParts(parallel, [&](int part) {
      std::size_t* count = offsets.data() + part * buckets;
      const std::size_t begin = part == 0 ? 0 : middle, end = part == 0 ? middle : n;
      for (std::size_t j = begin; j < end; ++j) ++count[(keys[j] >> shift) & mask];
    });
    std::size_t total = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::size_t first = offsets[b], second = offsets[buckets + b];
      offsets[b] = total;
      offsets[buckets + b] = total + first;
      total += first + second;
    }
    twoParts(parallel, [&](int part) {
      std::size_t* next = offsets.data() + part * buckets;
      const std::size_t begin = part == 0 ? 0 : middle, end = part == 0 ? middle : n;
      for (std::size_t j = begin; j < end; ++j) {
        const std::uint64_t key = keys[j];
        other[next[(key >> shift) & mask]++] = key;
      }
    });
    keys.swap(other);
  }
}

}  // namespace

NeighbourIndex::NeighbourIndex(std::span<const Point2D> points, double cellSize)
    : NeighbourIndex(points, cellSize, true) {}

namespace {

// The bounding box of the finite points, and their count, over part of the points.
struct Box {
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  std::size_t count = 0;
};

// The boxes of the two halves of the points (half(points, 0) and half(points, 1)).
void boundingBoxes(std::span<const Point2D> points, bool parallel, Box boxes[2]) {
  twoParts(parallel, [&](int part) {
    Box& box = boxes[part];
    for (const Point2D& p : half(points, part)) {
      if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
      ++box.count;
      box.minX = std::min(box.minX, p.x);
      box.maxX = std::max(box.maxX, p.x);
      box.minY = std::min(box.minY, p.y);
      box.maxY = std::max(box.maxY, p.y);
    }
  });
}

}  // namespace

NeighbourIndex::NeighbourIndex(std::span<const Point2D> points, double cellSize, bool withOriginal) {
  if (points.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("NeighbourIndex: more than 2^32 - 1 points");
  }
  const bool parallel = points.size() >= PARALLEL_MIN;
  Box boxes[2];
  boundingBoxes(points, parallel, boxes);
  const std::size_t count = boxes[0].count + boxes[1].count;
  if (count == 0) {
    rowCell_.assign(2, 0);
    cellStart_.assign(1, 0);
    rows_ = 1;
    columns_ = 1;
    cellSize_ = cellSize > 0.0 && std::isfinite(cellSize) ? cellSize : 1.0;
    inverseCellSize_ = 1.0 / cellSize_;
    return;
  }
  lower_ = Point2D(std::min(boxes[0].minX, boxes[1].minX), std::min(boxes[0].minY, boxes[1].minY));
  upper_ = Point2D(std::max(boxes[0].maxX, boxes[1].maxX), std::max(boxes[0].maxY, boxes[1].maxY));
  layOutGrid(cellSize, count);
  auto keys = cellKeys(points, boxes[0].count, count, parallel);
  gatherPoints(points, *keys, withOriginal, parallel);
  buildDirectory(*keys);
  keys.reset();
  sortCells(parallel);
  collapseCoincident();
}

void NeighbourIndex::layOutGrid(double cellSize, std::size_t count) {
  const double extentX = upper_.x - lower_.x, extentY = upper_.y - lower_.y;
  if (!(cellSize > 0.0 && std::isfinite(cellSize))) {
    const double area = extentX * extentY;
    if (area > 0.0 && std::isfinite(area)) {
      cellSize = std::sqrt(2.0 * area / static_cast<double>(count));
    } else {
      cellSize = std::max(extentX, extentY) * 2.0 / static_cast<double>(count);
    }
    if (!(cellSize > 0.0 && std::isfinite(cellSize))) cellSize = 1.0;
  }
  // Rows are numbered by int: beyond about 10^9 points the bound of 2 count + 16 would not fit one.
  const double maxRows =
      std::min(2.0 * static_cast<double>(count) + 16.0, static_cast<double>(std::numeric_limits<int>::max()));
  if (!(extentY / cellSize < maxRows - 1.0)) cellSize = extentY / (maxRows - 1.0) * (1.0 + MARGIN);
  // Cells are numbered in 32 bits: a grid of more cells gets larger ones.
  const auto cellsOf = [&](double size) {
    return (std::floor(extentX / size) + 1.0) * (std::floor(extentY / size) + 1.0);
  };
  while (!(cellsOf(cellSize) < MAX_CELLS)) cellSize *= 1.5;
  cellSize_ = cellSize;
  inverseCellSize_ = 1.0 / cellSize;
  rows_ = std::max(1, std::min(static_cast<int>(maxRows), static_cast<int>(std::floor(extentY / cellSize)) + 1));
  columns_ = static_cast<std::uint32_t>(std::floor(extentX / cellSize)) + 1;
}

// Each finite point as (cell << 32 | input index), sorted by cell with a stable radix sort (the input
// order is kept within a cell). firstOfSecond: the finite points of the first half.
std::unique_ptr<HugePageArray<std::uint64_t>> NeighbourIndex::cellKeys(std::span<const Point2D> points,
                                                                     std::size_t firstOfSecond, std::size_t count,
                                                                     bool parallel) const {
  auto keys = std::make_unique<HugePageArray<std::uint64_t>>(count);
  twoParts(parallel, [&](int part) {
    std::size_t k = part == 0 ? 0 : firstOfSecond;
    const std::size_t offset = part == 0 ? 0 : points.size() / 2;
    const auto span = half(points, part);
    for (std::size_t i = 0; i < span.size(); ++i) {
      const Point2D& p = span[i];
      if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
      const std::uint64_t cell = static_cast<std::uint64_t>(rowOf(p.y)) * columns_ + columnOf(p.x);
      (*keys)[k++] = cell << 32 | (offset + i);
    }
  });
  radixSortHigh(*keys, static_cast<std::uint64_t>(rows_) * columns_, parallel);
  return keys;
}

// The points in the order of the keys, and the input index of each when asked for.
void NeighbourIndex::gatherPoints(std::span<const Point2D> points, const HugePageArray<std::uint64_t>& keys,
                                  bool withOriginal, bool parallel) {
  const std::size_t count = keys.size;
  points_.resize(count);
  view_ = points_;
  if (withOriginal) original_.resize(count);
  twoParts(parallel, [&](int part) {
    const std::size_t begin = part == 0 ? 0 : count / 2, end = part == 0 ? count / 2 : count;
    for (std::size_t j = begin; j < end; ++j) {
      const auto i = static_cast<std::uint32_t>(keys[j]);
      if (withOriginal) original_[j] = i;
      points_[j] = points[i];
    }
  });
}

// The directory of non-empty cells: their columns and first points, and the first cell of each row.
void NeighbourIndex::buildDirectory(const HugePageArray<std::uint64_t>& keys) {
  const std::size_t count = keys.size;
  rowCell_.assign(static_cast<std::size_t>(rows_) + 1, 0);
  std::uint64_t previous = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint64_t cell = keys[j] >> 32;
    if (cell == previous) continue;
    previous = cell;
    const auto row = static_cast<std::size_t>(cell / columns_);
    cellColumn_.push_back(static_cast<std::uint32_t>(cell % columns_));
    cellStart_.push_back(static_cast<std::uint32_t>(j));
    ++rowCell_[row + 1];
  }
  cellStart_.push_back(static_cast<std::uint32_t>(count));
  for (int r = 0; r < rows_; ++r) rowCell_[r + 1] += rowCell_[r];
  cellColumn_.shrink_to_fit();
  cellStart_.shrink_to_fit();
}

// Each cell by x (and index, for equal x). The column of x is a non-decreasing function of x, so this
// orders every row by x as a sort of the whole row would.
void NeighbourIndex::sortCells(bool parallel) {
  const std::size_t cells = cellColumn_.size();
  twoParts(parallel, [&](int part) {
    const std::size_t first = part == 0 ? 0 : cells / 2, last = part == 0 ? cells / 2 : cells;
    for (std::size_t c = first; c < last; ++c) sortCell(cellStart_[c], cellStart_[c + 1]);
  });
}

NeighbourIndex& NeighbourIndex::operator=(NeighbourIndex&& other) noexcept {
  // A moved vector keeps its buffer, so a view of the index's own points stays valid.
  points_ = std::move(other.points_);
  view_ = std::exchange(other.view_, {});
  original_ = std::move(other.original_);
  cellColumn_ = std::move(other.cellColumn_);
  cellStart_ = std::move(other.cellStart_);
  rowCell_ = std::move(other.rowCell_);
  unique_ = std::move(other.unique_);
  multiplicity_ = std::move(other.multiplicity_);
  uniqueCellStart_ = std::move(other.uniqueCellStart_);
  copiesBefore_ = std::move(other.copiesBefore_);
  lower_ = other.lower_;
  upper_ = other.upper_;
  cellSize_ = other.cellSize_;
  inverseCellSize_ = other.inverseCellSize_;
  rows_ = other.rows_;
  columns_ = other.columns_;
  return *this;
}

NeighbourIndex NeighbourIndex::sortInPlace(std::span<Point2D> points, double cellSize) {
  // The sorted copy of the ordinary build (on two threads), copied back over the caller's points and
  // freed: a permutation applied in place would save that copy's memory for a moment, but walks its
  // cycles one random access at a time on one thread.
  NeighbourIndex index(points, cellSize, false);
  std::vector<Point2D> leftOut;  // not finite: after the others, in their order
  for (const Point2D& p : points) {
    if (!(std::isfinite(p.x) && std::isfinite(p.y))) leftOut.push_back(p);
  }
  const std::size_t count = index.points_.size();
  twoParts(count >= PARALLEL_MIN, [&](int part) {
    const std::size_t begin = part == 0 ? 0 : count / 2, end = part == 0 ? count / 2 : count;
    std::copy(index.points_.begin() + static_cast<std::ptrdiff_t>(begin),
              index.points_.begin() + static_cast<std::ptrdiff_t>(end),
              points.begin() + static_cast<std::ptrdiff_t>(begin));
  });
  std::copy(leftOut.begin(), leftOut.end(), points.begin() + static_cast<std::ptrdiff_t>(count));
  decltype(points_)().swap(index.points_);
  index.view_ = points.first(count);
  return index;
}

// Sorts the points [begin, end) of one cell by x, ties by input index (their order on entry): a cell
// of many points is first distributed, stably, into as many buckets of equal x extent (a counting
// sort), which leaves about one point a bucket; an insertion sort then finishes it in about linear time.
void NeighbourIndex::sortCell(std::size_t begin, std::size_t end) {
  const std::size_t m = end - begin;
  if (m <= 1) return;
  Point2D* p = points_.data() + begin;
  std::uint32_t* o = original_.empty() ? nullptr : original_.data() + begin;  // none: only the points move
  if (m > 16) {
    double left = p[0].x, right = p[0].x;
    for (std::size_t k = 1; k < m; ++k) {
      left = std::min(left, p[k].x);
      right = std::max(right, p[k].x);
    }
    const double scale = static_cast<double>(m) / (right - left);
    if (std::isfinite(scale)) {  // else every x is the same: the order on entry is the order wanted
      thread_local std::vector<std::uint32_t> bucketOf, start;
      thread_local std::vector<Point2D> points;
      thread_local std::vector<std::uint32_t> original;
      bucketOf.resize(m);
      start.assign(m + 1, 0);
      for (std::size_t k = 0; k < m; ++k) {
        const double bucket = (p[k].x - left) * scale;  // non-decreasing in x
        bucketOf[k] = bucket < static_cast<double>(m - 1) ? static_cast<std::uint32_t>(bucket)
                                                          : static_cast<std::uint32_t>(m - 1);
        ++start[bucketOf[k] + 1];
      }
      for (std::size_t b = 0; b < m; ++b) start[b + 1] += start[b];
      points.resize(m);
      if (o) original.resize(m);
      for (std::size_t k = 0; k < m; ++k) {
        const std::uint32_t to = start[bucketOf[k]]++;
        points[to] = p[k];
        if (o) original[to] = o[k];
      }
      std::copy(points.begin(), points.end(), p);
      if (o) std::copy(original.begin(), original.end(), o);
    }
  }
  for (std::size_t i = 1; i < m; ++i) {  // insertion sort, stable
    const Point2D point = p[i];
    const std::uint32_t index = o ? o[i] : 0;
    std::size_t j = i;
    for (; j > 0 && point.x < p[j - 1].x; --j) {
      p[j] = p[j - 1];
      if (o) o[j] = o[j - 1];
    }
    p[j] = point;
    if (o) o[j] = index;
  }
}

namespace {

// Calls group(begin, end) for each run of points of equal x of a cell [begin, end) longer than one:
// coincident points lie in the same cell and, the cell being sorted by x, in the same run.
template <class Group>
void forRunsOfEqualX(const Point2D* p, std::size_t begin, std::size_t end, const Group& group) {
  for (std::size_t s = begin; s < end;) {
    std::size_t t = s + 1;
    while (t < end && p[t].x == p[s].x) ++t;
    if (t - s > 1) group(s, t);
    s = t;
  }
}

}  // namespace

bool NeighbourIndex::anyCoincident() const {
  const Point2D* p = view_.data();
  thread_local std::vector<double> ys;
  for (std::size_t c = 0; c + 1 < cellStart_.size(); ++c) {
    bool found = false;
    forRunsOfEqualX(p, cellStart_[c], cellStart_[c + 1], [&](std::size_t s, std::size_t t) {
      if (found) return;
      ys.clear();
      for (std::size_t k = s; k < t; ++k) ys.push_back(p[k].y);
      std::sort(ys.begin(), ys.end());
      found = std::adjacent_find(ys.begin(), ys.end()) != ys.end();
    });
    if (found) return true;
  }
  return false;
}

// The summed points: each group of coincident points becomes its first point with the group's size.
// Within a run of equal x the points are grouped by sorting them by (y, position): the first of each
// group is its smallest position.
void NeighbourIndex::collapseCoincident() {
  if (!anyCoincident()) return;
  const Point2D* p = view_.data();
  const std::size_t n = view_.size();
  HugePageVector<std::uint32_t> first(n);  // the first point of each point's group
  for (std::size_t k = 0; k < n; ++k) first[k] = static_cast<std::uint32_t>(k);
  std::vector<std::pair<double, std::uint32_t>> run;
  for (std::size_t c = 0; c + 1 < cellStart_.size(); ++c) {
    forRunsOfEqualX(p, cellStart_[c], cellStart_[c + 1], [&](std::size_t s, std::size_t t) {
      run.clear();
      for (std::size_t k = s; k < t; ++k) run.emplace_back(p[k].y, static_cast<std::uint32_t>(k));
      std::sort(run.begin(), run.end());
      for (std::size_t i = 1; i < run.size(); ++i)
        if (run[i].first == run[i - 1].first) first[run[i].second] = first[run[i - 1].second];
    });
  }
  // Summed position of each group's first point, reusing first: after the pass, first[k] of a group's
  // first point k is its summed position.
  uniqueCellStart_.assign(cellStart_.size(), 0);
  std::size_t cell = 0;
  for (std::size_t k = 0; k < n; ++k) {
    while (cell + 1 < cellStart_.size() && cellStart_[cell] <= k)
      uniqueCellStart_[cell++] = static_cast<std::uint32_t>(unique_.size());
    if (first[k] == k) {
      first[k] = static_cast<std::uint32_t>(unique_.size());
      unique_.push_back(p[k]);
      multiplicity_.push_back(1.0);
    } else {
      multiplicity_[first[first[k]]] += 1.0;
    }
  }
  while (cell < cellStart_.size()) uniqueCellStart_[cell++] = static_cast<std::uint32_t>(unique_.size());
  copiesBefore_.resize(unique_.size() + 1);
  copiesBefore_[0] = 0;
  for (std::size_t j = 0; j < unique_.size(); ++j)
    copiesBefore_[j + 1] = copiesBefore_[j] + static_cast<std::uint32_t>(multiplicity_[j]);
}

std::uint32_t NeighbourIndex::columnOf(double x) const {
  const double column = std::floor((x - lower_.x) * inverseCellSize_);
  if (!(column > 0.0)) return 0;
  return column >= columns_ - 1.0 ? columns_ - 1 : static_cast<std::uint32_t>(column);
}

int NeighbourIndex::rowOf(double y) const {
  const double row = std::floor((y - lower_.y) * inverseCellSize_);
  if (!(row > 0.0)) return 0;
  return row >= rows_ - 1 ? rows_ - 1 : static_cast<int>(row);
}

double NeighbourIndex::farthestCorner(Point2D q) const {
  const double dx = std::max(std::fabs(q.x - lower_.x), std::fabs(q.x - upper_.x));
  const double dy = std::max(std::fabs(q.y - lower_.y), std::fabs(q.y - upper_.y));
  return hypotenuse(dx, dy);
}

PointRange NeighbourIndex::summedCell(std::size_t cell) const {
  const std::uint32_t* start = unique_.empty() ? cellStart_.data() : uniqueCellStart_.data();
  return {start[cell], start[cell + 1]};
}

Point2D NeighbourIndex::cellCentre(std::size_t cell) const {
  const auto row =
      std::upper_bound(rowCell_.begin(), rowCell_.end(), static_cast<std::uint32_t>(cell)) - rowCell_.begin() - 1;
  return Point2D(lower_.x + (cellColumn_[cell] + 0.5) * cellSize_,
                 lower_.y + (static_cast<double>(row) + 0.5) * cellSize_);
}

template <class Visit>
void NeighbourIndex::forEachChord(Point2D q, double reach, const Visit& visit) const {
  // In units of rows from the first: q, the reach, and the margin of the rows' bands, which covers
  // the few roundings of a point's row and of q's position (each relative to its size) besides MARGIN.
  const double qRow = (q.y - lower_.y) * inverseCellSize_, reachRows = reach * inverseCellSize_;
  const double rowMargin =
      MARGIN + 8.0 * std::numeric_limits<double>::epsilon() * (rows_ + 1.0 + std::fabs(qRow) + reachRows);
  const double low = qRow - reachRows, high = qRow + reachRows;
  if (high < -rowMargin || low > rows_ + rowMargin) return;
  const int first = std::max(0, static_cast<int>(std::floor(std::max(low - rowMargin, -1.0))));
  const int last =
      std::min(rows_ - 1, static_cast<int>(std::floor(std::min(high + rowMargin, static_cast<double>(rows_)))));
  const std::uint32_t* columns = cellColumn_.data();
  for (int r = first; r <= last; ++r) {
    const std::uint32_t* rowBegin = columns + rowCell_[r];
    const std::uint32_t* rowEnd = columns + rowCell_[r + 1];
    if (rowBegin == rowEnd) continue;
    // The vertical distance from q to the row's band (its first and last bands open outwards).
    const double bandLow = r == 0 ? -HUGE_VAL : r - rowMargin;
    const double bandHigh = r == rows_ - 1 ? HUGE_VAL : r + 1 + rowMargin;
    const double dy = std::max({0.0, bandLow - qRow, qRow - bandHigh}) * cellSize_;
    if (dy > reach) continue;
    const double chord = std::sqrt((reach - dy) * (reach + dy));
    visit(rowBegin, rowEnd, q.x - chord, q.x + chord);
  }
}

void NeighbourIndex::cellsWithin(Point2D q, double radius, std::vector<std::uint32_t>& out) const {
  if (view_.empty() || !(radius >= 0.0)) return;
  const std::uint32_t* columns = cellColumn_.data();
  forEachChord(q, radius * (1.0 + MARGIN),
               [&](const std::uint32_t* rowBegin, const std::uint32_t* rowEnd, double xLow, double xHigh) {
                 const std::uint32_t* cellLow = std::lower_bound(rowBegin, rowEnd, columnOf(xLow));
                 const std::uint32_t* cellEnd = std::upper_bound(cellLow, rowEnd, columnOf(xHigh));
                 for (const std::uint32_t* cell = cellLow; cell < cellEnd; ++cell)
                   out.push_back(static_cast<std::uint32_t>(cell - columns));
               });
}

void NeighbourIndex::rangesWithin(Point2D q, double radius, std::vector<PointRange>& out) const {
  rangesIn(view_.data(), view_.size(), cellStart_.data(), q, radius, out);
}

void NeighbourIndex::summedRangesWithin(Point2D q, double radius, std::vector<PointRange>& out) const {
  if (unique_.empty()) return rangesWithin(q, radius, out);
  rangesIn(unique_.data(), unique_.size(), uniqueCellStart_.data(), q, radius, out);
}

void NeighbourIndex::rangesIn(const Point2D* base, std::size_t count, const std::uint32_t* cellStart, Point2D q,
                              double radius, std::vector<PointRange>& out) const {
  if (count == 0 || !(radius >= 0.0)) return;
  if (!(radius < farthestCorner(q))) {
    out.push_back({0, count});
    return;
  }
  const std::size_t outStart = out.size();
  const std::uint32_t* columns = cellColumn_.data();
  forEachChord(q, radius * (1.0 + MARGIN), [&](const std::uint32_t* rowBegin, const std::uint32_t* rowEnd,
                                               double xLow, double xHigh) {
    // The non-empty cells of the row whose columns the chord meets; only the first and the last of
    // them can hold points outside it.
    const std::uint32_t columnLow = columnOf(xLow), columnHigh = columnOf(xHigh);
    const std::uint32_t* cellLow = std::lower_bound(rowBegin, rowEnd, columnLow);
    const std::uint32_t* cellEnd = std::upper_bound(cellLow, rowEnd, columnHigh);
    if (cellLow == cellEnd) return;
    const std::size_t lowCell = static_cast<std::size_t>(cellLow - columns);
    const std::size_t lastCell = static_cast<std::size_t>(cellEnd - columns) - 1;
    std::size_t begin = cellStart[lowCell], end = cellStart[lastCell + 1];
    if (*cellLow == columnLow) {
      begin = static_cast<std::size_t>(std::lower_bound(base + begin, base + cellStart[lowCell + 1], xLow,
                                                        [](const Point2D& p, double x) { return p.x < x; }) -
                                       base);
    }
    if (columns[lastCell] == columnHigh) {
      end = static_cast<std::size_t>(std::upper_bound(base + std::max<std::size_t>(begin, cellStart[lastCell]),
                                                      base + end, xHigh,
                                                      [](double x, const Point2D& p) { return x < p.x; }) -
                                     base);
    }
    if (begin >= end) return;
    const PointRange range{begin, end};
    if (out.size() > outStart && out.back().end == range.begin) {
      out.back().end = range.end;
    } else {
      out.push_back(range);
    }
  });
}

namespace {

// A guess of the k-th neighbour distance is a typical one: the search starts a little beyond it, so
// that most queries need one round.
constexpr double GUESS_MARGIN = 1.25;

// Offers add(j, squared distance, multiplicity) the points of ranges around q (the summed points when
// summed, else every point with multiplicity 1), widening them until at least wanted of the points
// offered, counted with their multiplicities, lie within the radius (then the nearest wanted points are
// among them) or every point was offered. Each round starts with reset().
template <class Reset, class Add>
void searchOutwards(const NeighbourIndex& index, bool summed, Point2D q, std::size_t wanted, double guess,
                    const Reset& reset, const Add& add) {
  thread_local std::vector<PointRange> ranges;
  const auto all = summed ? index.summedPoints() : index.points();
  const Point2D* points = all.data();
  const double* multiplicity = summed ? index.multiplicities() : nullptr;
  double radius = guess > 0.0 && std::isfinite(guess) ? guess * GUESS_MARGIN : index.typicalRadius(wanted);
  for (;;) {
    reset();
    ranges.clear();
    if (summed) {
      index.summedRangesWithin(q, radius, ranges);
    } else {
      index.rangesWithin(q, radius, ranges);
    }
    std::size_t within = 0, offered = 0;
    const double radius2 = radius * radius;
    for (const PointRange& range : ranges) {
      offered += range.end - range.begin;
      for (std::size_t j = range.begin; j < range.end; ++j) {
        const double dx = points[j].x - q.x, dy = points[j].y - q.y;
        const double d2 = dx * dx + dy * dy;
        const std::size_t copies = multiplicity ? static_cast<std::size_t>(multiplicity[j]) : 1;
        if (d2 <= radius2) within += copies;
        add(j, d2, copies);
      }
    }
    if (within >= wanted || offered == all.size()) return;
    const double ratio = within == 0 ? 4.0 : std::pow(static_cast<double>(wanted) / within, 0.75);
    radius *= std::clamp(ratio, 1.25, 4.0);
  }
}

bool finitePoint(Point2D q) { return std::isfinite(q.x) && std::isfinite(q.y); }

}  // namespace

double NeighbourIndex::typicalRadius(std::size_t k) const {
  // Points spread evenly over the non-empty cells: k of them within r when pi r^2 / cellSize^2 cells'
  // worth of area holds them. Points on a curve fill less of a cell, and the search widens from there.
  const double cells = static_cast<double>(cellColumn_.size());
  const double perCell = cells > 0.0 ? static_cast<double>(view_.size()) / cells : 1.0;
  const double radius = cellSize_ * std::sqrt(static_cast<double>(k) / (M_PI * perCell));
  return std::min(radius, cellSize_);
}

double NeighbourIndex::kthNearestDistance(Point2D q, int k, double guess, double* nearest) const {
  if (nearest) *nearest = HUGE_VAL;
  if (k <= 0) return 0.0;
  if (view_.empty()) return HUGE_VAL;
  if (!finitePoint(q)) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t wanted = std::min(static_cast<std::size_t>(k), view_.size());
  thread_local std::vector<double> squares;
  if (!collapsed()) {
    searchOutwards(
        *this, false, q, wanted, guess, [&] { squares.clear(); },
        [&](std::size_t, double d2, std::size_t) { squares.push_back(d2); });
    std::nth_element(squares.begin(), squares.begin() + static_cast<std::ptrdiff_t>(wanted - 1), squares.end());
    if (nearest)
      *nearest = std::sqrt(*std::min_element(squares.begin(), squares.begin() + static_cast<std::ptrdiff_t>(wanted)));
  } else {
    // Each summed point with its multiplicity: the k-th distance is where the counts, nearest first,
    // reach k.
    thread_local std::vector<std::pair<double, std::size_t>> counted;
    searchOutwards(
        *this, true, q, wanted, guess, [&] { counted.clear(); },
        [&](std::size_t, double d2, std::size_t copies) { counted.emplace_back(d2, copies); });
    std::sort(counted.begin(), counted.end());
    std::size_t total = 0;
    squares.assign(wanted, HUGE_VAL);
    for (const auto& [d2, copies] : counted) {
      if (total >= wanted) break;
      std::fill(squares.begin() + static_cast<std::ptrdiff_t>(total),
                squares.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, total + copies)), d2);
      total += copies;
    }
    if (nearest) *nearest = std::sqrt(squares[0]);
  }
  if (static_cast<std::size_t>(k) > view_.size()) return HUGE_VAL;
  return std::sqrt(squares[wanted - 1]);
}

double NeighbourIndex::nearestDistance(Point2D q) const {
  if (view_.empty()) return HUGE_VAL;
  if (!finitePoint(q)) return std::numeric_limits<double>::quiet_NaN();
  // q in units of cells from the lower corner, and a margin (in cells) for the rounding of a point's
  // row and column and of q's position, as in rangesWithin. Gaps to bands are taken less the margin:
  // a lower bound of the distance to any point of the band.
  const double qRow = (q.y - lower_.y) * inverseCellSize_, qColumn = (q.x - lower_.x) * inverseCellSize_;
  const double margin =
      MARGIN + 8.0 * std::numeric_limits<double>::epsilon() *
                   (rows_ + static_cast<double>(columns_) + 1.0 + std::fabs(qRow) + std::fabs(qColumn));
  // Distance from q to the band [low, low + 1) of a row or column, in world units; the first and the
  // last band are open outwards (they take the points that round beyond the grid).
  const auto gap = [&](double at, double low, bool first, bool last) {
    const double below = first ? 0.0 : low - at, above = last ? 0.0 : at - (low + 1.0);
    return std::max(0.0, std::max(below, above) - margin) * cellSize_;
  };
  const Point2D* points = summedPoints().data();
  const std::uint32_t* cellStart = unique_.empty() ? cellStart_.data() : uniqueCellStart_.data();
  const std::uint32_t* columns = cellColumn_.data();
  double best2 = HUGE_VAL;
  const auto scanCell = [&](std::size_t cell) {
    for (std::size_t j = cellStart[cell]; j < cellStart[cell + 1]; ++j) {
      const double dx = points[j].x - q.x, dy = points[j].y - q.y;
      best2 = std::min(best2, dx * dx + dy * dy);
    }
  };
  // Scans the cells of row r whose band lies nearer than the best so far; false when the row's own band
  // does not (then neither do the rows beyond it).
  const auto scanRow = [&](int r) {
    const double dy = gap(qRow, r, r == 0, r == rows_ - 1);
    if (!(dy * dy < best2)) return false;
    const std::uint32_t* rowBegin = columns + rowCell_[r];
    const std::uint32_t* rowEnd = columns + rowCell_[r + 1];
    const std::uint32_t* right = std::lower_bound(rowBegin, rowEnd, columnOf(q.x));
    const auto columnGap = [&](const std::uint32_t* cell) {
      const double dx = gap(qColumn, *cell, *cell == 0, *cell == columns_ - 1);
      return dx * dx + dy * dy;
    };
    for (const std::uint32_t* cell = right; cell < rowEnd && columnGap(cell) < best2; ++cell)
      scanCell(static_cast<std::size_t>(cell - columns));
    for (const std::uint32_t* cell = right; cell > rowBegin && columnGap(cell - 1) < best2; --cell)
      scanCell(static_cast<std::size_t>(cell - 1 - columns));
    return true;
  };
  const int start = rowOf(q.y);
  bool up = true, down = true;
  for (int d = 0; up || down; ++d) {
    if (up) up = start + d < rows_ && scanRow(start + d);
    if (down && d > 0) down = start - d >= 0 && scanRow(start - d);
  }
  return std::sqrt(best2);
}

void NeighbourIndex::nearest(Point2D q, int k, std::vector<std::size_t>& out) const {
  out.clear();
  if (k <= 0 || view_.empty() || !finitePoint(q)) return;
  const std::size_t wanted = std::min(static_cast<std::size_t>(k), view_.size());
  thread_local std::vector<std::pair<double, std::size_t>> candidates;
  searchOutwards(
      *this, false, q, wanted, 0.0, [&] { candidates.clear(); },
      [&](std::size_t j, double d2, std::size_t) { candidates.emplace_back(d2, j); });
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(wanted), candidates.end());
  for (std::size_t i = 0; i < wanted; ++i) out.push_back(candidates[i].second);
}

}  // namespace mls
