// A short program over the engine: reads a point file (pairs of numbers separated by white space),
// moves every point onto its MLS curve and prints one line per point, "x y nx ny curvature stable".
// The normals come as each local fit gives them, up to sign (orrelin-mls also orients them
// consistently along the curve: engine/normalOrientation.h).
//
//   smooth_points POINTS [WIDTH]        (WIDTH in the file's units; default 0.05)
//
// Everything it uses is in three headers: points/point2DList.h (the point file), engine/mlsEngine.h
// (the engine) and fit/fitResult.h (what a fit and a projection give back).

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/mlsEngine.h"
#include "points/point2DList.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s POINTS [WIDTH]\n", argv[0]);
    return 2;
  }
  Point2DList list;
  if (list.readText(argv[1]) == 0) {
    std::fprintf(stderr, "%s: no points read from %s\n", argv[0], argv[1]);
    return 1;
  }
  const double width = argc == 3 ? std::atof(argv[2]) : 0.05;
  if (!(width > 0.0)) {
    std::fprintf(stderr, "%s: the width must be a positive number\n", argv[0]);
    return 2;
  }

  // A Gaussian kernel of a fixed width; the engine copies the points into its neighbour index.
  const std::span<const Point2D> points(list.data(), static_cast<std::size_t>(list.size()));
  const mls::MlsEngine engine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(width));

  // Three projection steps per point (the default rule), all points on all cores, in input order.
  std::vector<mls::Projection> projected;
  engine.projectAll(projected, mls::ProjectionRule{});

  for (const mls::Projection& p : projected) {
    const mls::LineFit& line = p.fit.local.line;
    std::printf("%.9g %.9g %.9g %.9g %.9g %d\n", p.point.x, p.point.y, line.normal.x, line.normal.y,
                p.fit.diagnostics.curvature, p.fit.diagnostics.stable ? 1 : 0);
  }
  return 0;
}
