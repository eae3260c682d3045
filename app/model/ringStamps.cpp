#include "app/model/ringStamps.h"

#include <algorithm>
#include <limits>

namespace rings {
namespace {

struct Vec {
  double x, y;
};

// One edge of a polygon traversed counter-clockwise, and how a pixel centre lies to it.
struct Edge {
  Vec a, b;
  double length;
};

std::array<Edge, STEPS> polygon(double radius) {
  std::array<Edge, STEPS> edges;
  for (int i = 0; i < STEPS; i++) {
    const Vec a{vertexX(i, radius), vertexY(i, radius)}, b{vertexX(i + 1, radius), vertexY(i + 1, radius)};
    edges[i] = {a, b, std::hypot(b.x - a.x, b.y - a.y)};
  }
  return edges;
}

// Signed distance of p from the line of edge e, positive on the inside (left) of the polygon, less
// (for `inside`) or plus (otherwise) the most that moving each end of the edge by up to d can change
// it: the ends move the line by (1 - t) and t of their displacement at the foot's parameter t, and the
// turn of the line adds a second-order term that grows with the distance.
double guardedDistance(const Edge& e, Vec p, double d, bool inside) {
  const double ux = (e.b.x - e.a.x) / e.length, uy = (e.b.y - e.a.y) / e.length;
  const double px = p.x - e.a.x, py = p.y - e.a.y;
  const double s = ux * py - uy * px;
  const double t = (ux * px + uy * py) / e.length;
  const double turn = 2.0 * d / e.length;
  const double guard = d * (std::abs(1.0 - t) + std::abs(t)) + (std::abs(s) + e.length) * turn * turn + 1e-9;
  return inside ? s - guard : s + guard;
}

}  // namespace

double displacementBound(int phases, int subpixelBits, double largestCoordinate) {
  // A window coordinate passes through a few single-precision operations (translation, projection,
  // viewport); allow several units in the last place of the largest coordinate.
  const double ulp = std::ldexp(1.0, std::ilogb(std::max(1.0, largestCoordinate)) - 23);
  const double perAxis = 0.5 / phases + std::ldexp(1.0, -subpixelBits) + 8.0 * ulp;
  return std::sqrt(2.0) * perAxis;
}

RingStamps::RingStamps(int phases, double displacement)
    : phases_(phases), displacement_(displacement), rows_(static_cast<std::size_t>(phases) * phases * 2 * CELL, 0) {}

void RingStamps::computePart(int part, int parts) {
  const int classes = phases_ * phases_;
  for (int c = part; c < classes; c += parts) computeClass(c % phases_, c / phases_);
}

void RingStamps::computeClass(int phaseX, int phaseY) {
  static const std::array<Edge, STEPS> outer = polygon(OUTER), inner = polygon(INNER);
  const double d = displacement_;
  const Vec centre{(phaseX + 0.5) / phases_, (phaseY + 0.5) / phases_};
  StampRow* sureRows = &rows_[index(phaseX, phaseY, 0)];
  StampRow* possibleRows = &rows_[index(phaseX, phaseY, 1)];
  for (int row = 0; row < CELL; row++) {
    StampRow sure = 0, possible = 0;
    for (int column = 0; column < CELL; column++) {
      // The pixel centre relative to the representative ring's centre.
      const Vec p{column - CELL_ORIGIN + 0.5 - centre.x, row - CELL_ORIGIN + 0.5 - centre.y};
      const double r = std::hypot(p.x, p.y);
      // Far outside the outer circle or deep in the hole: no displacement this small reaches it.
      if (r > OUTER + 1.0 || r < INNER * std::cos(M_PI / STEPS) - 1.0) continue;
      // Inside the outer polygon: on the inner side of every edge. Outside the inner one: on the
      // outer side of some edge.
      bool surelyInOuter = true, possiblyInOuter = true;
      for (const Edge& e : outer) {
        surelyInOuter = surelyInOuter && guardedDistance(e, p, d, true) > 0.0;
        possiblyInOuter = possiblyInOuter && guardedDistance(e, p, d, false) >= 0.0;
      }
      bool surelyOutOfInner = false, possiblyOutOfInner = false;
      for (const Edge& e : inner) {
        surelyOutOfInner = surelyOutOfInner || guardedDistance(e, p, d, false) < 0.0;
        possiblyOutOfInner = possiblyOutOfInner || guardedDistance(e, p, d, true) <= 0.0;
      }
      if (surelyInOuter && surelyOutOfInner) sure |= StampRow(1u << column);
      if (possiblyInOuter && possiblyOutOfInner) possible |= StampRow(1u << column);
    }
    sureRows[row] = sure;
    possibleRows[row] = possible;
  }
}

}  // namespace rings
