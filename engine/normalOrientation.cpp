// Orientation of normals by a breadth-first walk over the neighbour index.

#include "engine/normalOrientation.h"

#include <cmath>
#include <limits>

#include "util/hugePageAllocator.h"

namespace mls {

NormalOrientation orientNormals(const NeighbourIndex& index, std::span<Point2D> normals,
                                std::span<const double> linkRadius, std::span<const Point2D> positions) {
  const std::size_t n = index.size();
  const auto points = index.points();  // reordered
  const auto original = index.originalIndex();
  NormalOrientation result;
  constexpr std::uint32_t UNSEEN = std::numeric_limits<std::uint32_t>::max();
  auto finite = [](Point2D p) { return std::isfinite(p.x) && std::isfinite(p.y); };

  // The walk runs in the index's order, where neighbours are close in memory: normals, radii and
  // pieces are copied into that order and back.
  HugePageVector<Point2D> normal(n);
  HugePageVector<double> radius(linkRadius.size() == 1 ? 0 : n);
  HugePageVector<std::uint32_t> piece(n, UNSEEN);
  HugePageVector<std::uint8_t> flipped(n, 0);
  HugePageVector<std::uint32_t> reordered(n);  // input index -> position in the index
  for (std::size_t k = 0; k < n; ++k) {
    reordered[original[k]] = static_cast<std::uint32_t>(k);
    normal[k] = normals[original[k]];
    if (!radius.empty()) radius[k] = linkRadius[original[k]];
  }
  auto radiusAt = [&](std::size_t k) { return radius.empty() ? linkRadius[0] : radius[k]; };
  auto positionAt = [&](std::size_t k) { return positions.empty() ? points[k] : positions[original[k]]; };

  std::vector<std::uint32_t> queue;  // positions in the index; also the members of the current piece
  std::vector<PointRange> ranges;
  for (std::size_t seed = 0; seed < n; ++seed) {
    const std::uint32_t first = reordered[seed];
    if (piece[first] != UNSEEN) continue;
    const std::uint32_t pieceId = static_cast<std::uint32_t>(seed);
    piece[first] = pieceId;
    ++result.pieces;
    if (!finite(normal[first])) continue;
    queue.assign(1, first);
    // The last point whose neighbours were visited. A point at the same place, with the same radius and
    // a normal of the same line, would link exactly the points that one linked, all of them seen since:
    // its visit is skipped (coincident points would otherwise each scan all the others).
    std::uint32_t last = UNSEEN;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t k = queue[head];
      const Point2D p = points[k], ni = normal[k];
      const double ri = radiusAt(k);
      if (last != UNSEEN && points[last] == p && radiusAt(last) == ri && (normal[last] == ni || normal[last] == -ni))
        continue;
      last = k;
      ranges.clear();
      index.rangesWithin(p, ri, ranges);
      for (const PointRange& range : ranges) {
        for (std::size_t m = range.begin; m < range.end; ++m) {
          if (piece[m] != UNSEEN) continue;
          const Point2D d = points[m] - p;
          const double r = std::min(ri, radiusAt(m));
          if (!(d.squaredLength() <= r * r)) continue;
          const double dot = ni.dot(normal[m]);
          if (!(std::fabs(dot) >= 0.5)) continue;  // also refuses non-finite normals
          if (dot < 0) {
            normal[m] = -normal[m];
            flipped[m] = 1;
          }
          piece[m] = pieceId;
          queue.push_back(static_cast<std::uint32_t>(m));
        }
      }
    }
    // Outward rule over the piece: sum n.(p - c).
    Point2D sum;
    for (std::uint32_t k : queue) sum += positionAt(k);
    const Point2D c = sum / static_cast<double>(queue.size());
    double outward = 0.0;
    for (std::uint32_t k : queue) outward += normal[k].dot(positionAt(k) - c);
    if (outward < 0) {
      for (std::uint32_t k : queue) {
        normal[k] = -normal[k];
        flipped[k] ^= 1;
      }
    }
  }
  result.piece.resize(n);
  result.flipped.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = original[k];
    normals[i] = normal[k];
    result.piece[i] = piece[k];
    result.flipped[i] = flipped[k];
  }
  return result;
}

}  // namespace mls
