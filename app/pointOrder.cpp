#include "app/pointOrder.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "app/panelFits.h"

std::shared_ptr<const mls::NeighbourIndex> orderForQueries(Point2DList& points) {
  const int n = points.size();
  if (n < PanelFits::ENGINE_THRESHOLD) return nullptr;
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  int finite = 0;
  for (int i = 0; i < n; ++i) {
    const Point2D p = points[i];
    if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
    ++finite;
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Much larger cells than the index's default of about two points: one index serves every width, and
  // a query then meets a few rows where it would meet hundreds at the widest (measured at 10^7 points,
  // widths 0.025 and 0.005: the dragging frame about as fast as with cells chosen for each width, and
  // faster than with 8 or 32 points a cell). Where the area is 0 (points on a line) or not finite, the
  // index's own choice.
  const double area = (maxX - minX) * (maxY - minY);
  const double cellSize = finite > 0 && area > 0.0 && std::isfinite(area) ? std::sqrt(128.0 * area / finite) : 0.0;
  return std::make_shared<const mls::NeighbourIndex>(
      mls::NeighbourIndex::sortInPlace(std::span<Point2D>(&points[0], static_cast<std::size_t>(n)), cellSize));
}

bool indexOver(const std::shared_ptr<const mls::NeighbourIndex>& index, const Point2DList& points) {
  return index && index->refersToCallersPoints() && index->points().data() == points.data() &&
         index->size() <= static_cast<std::size_t>(points.size());
}
