#include "engine/neighbourIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace mls {
namespace {

// Relative margin of the row bounds in the range queries: a point's row is computed with one
// rounding, its bounds with a few more.
constexpr double MARGIN = 1e-9;

// Below this many points the index is built on the calling thread only.
constexpr std::size_t PARALLEL_MIN = 200000;

struct Entry {
  double x;
  std::uint32_t index;
  bool operator<(const Entry& other) const { return x < other.x || (x == other.x && index < other.index); }
};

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

}  // namespace

NeighbourIndex::NeighbourIndex(std::span<const Point2D> points, double cellSize) {
  if (points.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("NeighbourIndex: more than 2^32 - 1 points");
  }
  // The bounding box of the finite points, and their count.
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  std::size_t count = 0;
  for (const Point2D& p : points) {
    if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
    ++count;
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  if (count == 0) {
    rowStart_.assign(2, 0);
    rows_ = 1;
    cellSize_ = cellSize > 0.0 && std::isfinite(cellSize) ? cellSize : 1.0;
    return;
  }
  lower_ = Point2D(minX, minY);
  upper_ = Point2D(maxX, maxY);
  const double extentX = maxX - minX, extentY = maxY - minY;
  if (!(cellSize > 0.0 && std::isfinite(cellSize))) {
    const double area = extentX * extentY;
    if (area > 0.0 && std::isfinite(area)) {
      cellSize = std::sqrt(2.0 * area / static_cast<double>(count));
    } else {
      cellSize = std::max(extentX, extentY) * 2.0 / static_cast<double>(count);
    }
    if (!(cellSize > 0.0 && std::isfinite(cellSize))) cellSize = 1.0;
  }
  const double maxRows = 2.0 * static_cast<double>(count) + 16.0;
  if (!(extentY / cellSize < maxRows - 1.0)) cellSize = extentY / (maxRows - 1.0) * (1.0 + MARGIN);
  cellSize_ = cellSize;
  rows_ = std::max(1, std::min(static_cast<int>(maxRows), static_cast<int>(std::floor(extentY / cellSize)) + 1));

  // Counting sort by cell (row by row, column by column within a row), then each cell by x (and
  // index, for equal x). The column of x is a non-decreasing function of x, so this orders every row
  // by x as a sort of the whole row would, with only a few points per cell left to sort.
  const double columnCount = std::floor(extentX / cellSize) + 1.0;
  const double cellCount = columnCount * static_cast<double>(rows_);
  // A cell size given by the caller may make far more cells than points: then rows are sorted whole.
  const bool byCell = cellCount <= 2.0 * static_cast<double>(count) + 64.0;
  const std::size_t columns = byCell ? static_cast<std::size_t>(columnCount) : 1;
  const std::size_t cells = columns * static_cast<std::size_t>(rows_);
  const auto columnOf = [&](double x) -> std::size_t {
    if (columns == 1) return 0;
    const double column = std::floor((x - minX) / cellSize);
    if (!(column > 0.0)) return 0;
    return column >= static_cast<double>(columns - 1) ? columns - 1 : static_cast<std::size_t>(column);
  };
  std::vector<std::uint32_t> cellOfPoint(points.size());
  std::vector<std::uint32_t> cellStart(cells + 1, 0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point2D& p = points[i];
    if (!(std::isfinite(p.x) && std::isfinite(p.y))) {
      cellOfPoint[i] = static_cast<std::uint32_t>(cells);  // left out
      continue;
    }
    const std::size_t cell = static_cast<std::size_t>(rowOf(p.y)) * columns + columnOf(p.x);
    cellOfPoint[i] = static_cast<std::uint32_t>(cell);
    ++cellStart[cell + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) cellStart[c + 1] += cellStart[c];
  rowStart_.assign(static_cast<std::size_t>(rows_) + 1, 0);
  for (int r = 0; r <= rows_; ++r) rowStart_[r] = cellStart[static_cast<std::size_t>(r) * columns];
  std::vector<Entry> entries(count);
  {
    std::vector<std::uint32_t> next(cellStart.begin(), cellStart.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const std::uint32_t cell = cellOfPoint[i];
      if (cell == static_cast<std::uint32_t>(cells)) continue;
      entries[next[cell]++] = {points[i].x, static_cast<std::uint32_t>(i)};
    }
  }
  cellOfPoint = {};
  points_.resize(count);
  original_.resize(count);
  // Two halves of the rows, split where half the points are.
  const int splitRow =
      static_cast<int>(std::upper_bound(rowStart_.begin(), rowStart_.end(), static_cast<std::uint32_t>(count / 2)) -
                       rowStart_.begin() - 1);
  twoParts(count >= PARALLEL_MIN, [&](int part) {
    const int first = part == 0 ? 0 : std::max(splitRow, 0);
    const int last = part == 0 ? std::max(splitRow, 0) : rows_;
    for (std::size_t c = static_cast<std::size_t>(first) * columns; c < static_cast<std::size_t>(last) * columns; ++c) {
      const auto begin = entries.begin() + cellStart[c], end = entries.begin() + cellStart[c + 1];
      if (end - begin <= 1) continue;
      if (end - begin > 16) {
        std::sort(begin, end);
        continue;
      }
      for (auto i = begin + 1; i != end; ++i) {  // insertion sort: a cell holds a few points
        const Entry e = *i;
        auto j = i;
        for (; j != begin && e < *(j - 1); --j) *j = *(j - 1);
        *j = e;
      }
    }
    for (std::size_t j = rowStart_[first]; j < rowStart_[last]; ++j) {
      original_[j] = entries[j].index;
      points_[j] = points[entries[j].index];
    }
  });
}

int NeighbourIndex::rowOf(double y) const {
  const double row = std::floor((y - lower_.y) / cellSize_);
  if (!(row > 0.0)) return 0;
  return row >= rows_ - 1 ? rows_ - 1 : static_cast<int>(row);
}

double NeighbourIndex::farthestCorner(Point2D q) const {
  const double dx = std::max(std::fabs(q.x - lower_.x), std::fabs(q.x - upper_.x));
  const double dy = std::max(std::fabs(q.y - lower_.y), std::fabs(q.y - upper_.y));
  return std::hypot(dx, dy);
}

void NeighbourIndex::rangesWithin(Point2D q, double radius, std::vector<PointRange>& out) const {
  if (points_.empty() || !(radius >= 0.0)) return;
  if (!(radius < farthestCorner(q))) {
    out.push_back({0, points_.size()});
    return;
  }
  const double reach = radius * (1.0 + MARGIN);
  const double low = (q.y - reach - lower_.y) / cellSize_, high = (q.y + reach - lower_.y) / cellSize_;
  if (high < -MARGIN || low > rows_ + MARGIN) return;
  const int first = std::max(0, static_cast<int>(std::floor(std::max(low - MARGIN, -1.0))));
  const int last =
      std::min(rows_ - 1, static_cast<int>(std::floor(std::min(high + MARGIN, static_cast<double>(rows_)))));
  const std::size_t outStart = out.size();
  for (int r = first; r <= last; ++r) {
    const std::size_t rowBegin = rowStart_[r], rowEnd = rowStart_[r + 1];
    if (rowBegin == rowEnd) continue;
    // The vertical distance from q to the row's band (its first and last bands open outwards).
    const double bandLow = r == 0 ? -HUGE_VAL : lower_.y + r * cellSize_ - MARGIN * cellSize_;
    const double bandHigh = r == rows_ - 1 ? HUGE_VAL : lower_.y + (r + 1) * cellSize_ + MARGIN * cellSize_;
    const double dy = std::max({0.0, bandLow - q.y, q.y - bandHigh});
    if (dy > reach) continue;
    const double chord = std::sqrt((reach - dy) * (reach + dy));
    const double xLow = q.x - chord, xHigh = q.x + chord;
    const Point2D* base = points_.data();
    const Point2D* begin =
        std::lower_bound(base + rowBegin, base + rowEnd, xLow, [](const Point2D& p, double x) { return p.x < x; });
    const Point2D* end =
        std::upper_bound(begin, base + rowEnd, xHigh, [](double x, const Point2D& p) { return x < p.x; });
    if (begin == end) continue;
    const PointRange range{static_cast<std::size_t>(begin - base), static_cast<std::size_t>(end - base)};
    if (out.size() > outStart && out.back().end == range.begin) {
      out.back().end = range.end;
    } else {
      out.push_back(range);
    }
  }
}

void NeighbourIndex::nearestSquares(Point2D q, int k, double guess, std::vector<std::size_t>* indices,
                                    std::vector<double>& squares) const {
  squares.clear();
  if (indices) indices->clear();
  if (k <= 0 || points_.empty() || !(std::isfinite(q.x) && std::isfinite(q.y))) return;
  thread_local std::vector<PointRange> ranges;
  thread_local std::vector<std::pair<double, std::size_t>> candidates;
  const std::size_t wanted = std::min(static_cast<std::size_t>(k), points_.size());
  double radius = guess > 0.0 && std::isfinite(guess) ? guess : cellSize_;
  for (;;) {
    ranges.clear();
    rangesWithin(q, radius, ranges);
    candidates.clear();
    std::size_t within = 0;
    const double radius2 = radius * radius;
    for (const PointRange& range : ranges) {
      for (std::size_t j = range.begin; j < range.end; ++j) {
        const double dx = points_[j].x - q.x, dy = points_[j].y - q.y;
        const double d2 = dx * dx + dy * dy;
        within += d2 <= radius2;
        candidates.emplace_back(d2, j);
      }
    }
    // Every point within radius is a candidate: with k of them, the k nearest candidates are the k
    // nearest points. With every point a candidate, they are too.
    if (within >= wanted || candidates.size() == points_.size()) break;
    const double ratio = within == 0 ? 4.0 : std::pow(static_cast<double>(wanted) / within, 0.75);
    radius *= std::clamp(ratio, 1.25, 4.0);
  }
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(wanted), candidates.end());
  for (std::size_t i = 0; i < wanted; ++i) {
    squares.push_back(candidates[i].first);
    if (indices) indices->push_back(candidates[i].second);
  }
}

double NeighbourIndex::kthNearestDistance(Point2D q, int k, double guess, double* nearest) const {
  if (nearest) *nearest = HUGE_VAL;
  if (k <= 0) return 0.0;
  thread_local std::vector<double> squares;
  nearestSquares(q, k, guess, nullptr, squares);
  if (squares.empty()) return points_.empty() ? HUGE_VAL : std::numeric_limits<double>::quiet_NaN();
  if (nearest) *nearest = std::sqrt(squares.front());
  if (static_cast<std::size_t>(k) > points_.size()) return HUGE_VAL;
  return std::sqrt(squares.back());
}

void NeighbourIndex::nearest(Point2D q, int k, std::vector<std::size_t>& out) const {
  thread_local std::vector<double> squares;
  nearestSquares(q, k, 0.0, &out, squares);
}

}  // namespace mls
