// Orientation of normals by a breadth-first walk over the neighbour index.

#include "engine/normalOrientation.h"

#include <cmath>
#include <limits>

namespace mls {

NormalOrientation orientNormals(const NeighbourIndex& index, std::span<Point2D> normals,
                                std::span<const double> linkRadius, std::span<const Point2D> positions) {
  const std::size_t n = index.size();
  const auto points = index.points();  // reordered
  const auto original = index.originalIndex();
  NormalOrientation result;
  constexpr std::uint32_t UNSEEN = std::numeric_limits<std::uint32_t>::max();
  result.piece.assign(n, UNSEEN);
  result.flipped.assign(n, 0);
  auto radius = [&](std::size_t input) { return linkRadius.size() == 1 ? linkRadius[0] : linkRadius[input]; };
  auto finite = [](Point2D p) { return std::isfinite(p.x) && std::isfinite(p.y); };

  std::vector<std::uint32_t> reordered(n);  // input index -> position in the index
  for (std::size_t k = 0; k < n; ++k) reordered[original[k]] = static_cast<std::uint32_t>(k);

  std::vector<std::uint32_t> queue;  // reordered positions
  std::vector<PointRange> ranges;
  std::vector<std::uint32_t> members;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (result.piece[seed] != UNSEEN) continue;
    const std::uint32_t pieceId = static_cast<std::uint32_t>(seed);
    result.piece[seed] = pieceId;
    ++result.pieces;
    if (!finite(normals[seed])) continue;
    queue.assign(1, reordered[seed]);
    members.assign(1, static_cast<std::uint32_t>(seed));
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t k = queue[head];
      const std::size_t i = original[k];
      const Point2D p = points[k], ni = normals[i];
      const double ri = radius(i);
      ranges.clear();
      index.rangesWithin(p, ri, ranges);
      for (const PointRange& range : ranges) {
        for (std::size_t m = range.begin; m < range.end; ++m) {
          const std::size_t j = original[m];
          if (result.piece[j] != UNSEEN) continue;
          const Point2D d = points[m] - p;
          const double r = std::min(ri, radius(j));
          if (!(d.squaredLength() <= r * r)) continue;
          Point2D& nj = normals[j];
          const double dot = ni.dot(nj);
          if (!(std::fabs(dot) >= 0.5)) continue;  // also refuses non-finite normals
          if (dot < 0) {
            nj = -nj;
            result.flipped[j] = 1;
          }
          result.piece[j] = pieceId;
          queue.push_back(static_cast<std::uint32_t>(m));
          members.push_back(static_cast<std::uint32_t>(j));
        }
      }
    }
    // Outward rule over the piece: sum n.(p - c) = sum n.p - c . sum n.
    Point2D sumP;
    for (std::uint32_t j : members) sumP += positions.empty() ? points[reordered[j]] : positions[j];
    const Point2D c = sumP / static_cast<double>(members.size());
    double outward = 0.0;
    for (std::uint32_t j : members) {
      const Point2D pj = positions.empty() ? points[reordered[j]] : positions[j];
      outward += normals[j].dot(pj - c);
    }
    if (outward < 0) {
      for (std::uint32_t j : members) {
        normals[j] = -normals[j];
        result.flipped[j] ^= 1;
      }
    }
  }
  return result;
}

}  // namespace mls
