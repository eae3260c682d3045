#pragma once
// Consistent orientation of the normals of a point set along each connected piece of the curve it
// samples. A local fit gives a normal only up to its sign (the sign of an eigenvector); this turns the
// normals so that neighbours agree, and each piece as a whole points outwards.
//
// The rule, deterministic and independent of the thread count and of the index's cell size:
// - Two points are linked when both normals are finite, their distance is at most the smaller of their
//   link radii, and the normals are within 60 degrees of parallel or antiparallel (|n_i . n_j| >= 1/2),
//   so that a piece does not continue across a sharp crossing of two curves.
// - Pieces are the connected components of the links. Each is walked breadth-first from its smallest
//   input index; a point reached first from a neighbour has its normal reversed when the two point
//   against each other (n_i . n_j < 0).
// - Then each piece is reversed as a whole when sum_i n_i . (p_i - c) < 0, with p_i the given
//   positions of its points and c their mean: normals point out of a closed curve, and towards the
//   convex side of an open arc. A sum of exactly 0 (a piece of one point) keeps the walk's result.
// A point whose normal is not finite links nothing and is a piece of its own.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/neighbourIndex.h"
#include "util/geometry.h"

namespace mls {

struct NormalOrientation {
  std::vector<std::uint32_t> piece;   // per input index: the smallest input index of its piece
  std::vector<std::uint8_t> flipped;  // per input index: 1 when the normal was reversed
  std::size_t pieces = 0;             // number of pieces (points with non-finite normals included)
};

// normals: one per input index of the index (changed in place). linkRadius: one value for every point,
// or one per input index. positions: one per input index, for the outward rule (empty: the index's
// points).
NormalOrientation orientNormals(const NeighbourIndex& index, std::span<Point2D> normals,
                                std::span<const double> linkRadius, std::span<const Point2D> positions = {});

}  // namespace mls
