#pragma once
// Point sets around a query box centred on the origin, for the tests of the boxes' series: a dense
// noisy curve through it, a uniform cloud out to the reach, repeated points, and a set whose points
// all lie far out (where the series' coupling is largest but the weights are smallest).

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "util/geometry.h"

namespace boxpointsets {

struct PointSet {
  std::string name;
  bool pointsNearTheBox = true;  // else the series may not certify every query
  std::vector<double> xy, multiplicity;
  void add(Point2D p, double m = 1.0) {
    xy.push_back(p.x);
    xy.push_back(p.y);
    multiplicity.push_back(m);
  }
};

// How many points of each kind, and how far out (in units of h); seed for the generator.
struct Sizes {
  unsigned seed;
  int curve;
  double curveSpan;
  int cloud;
  double cloudSpan;
  int repeated;
  int far;
  double farFrom, farTo;
};

inline std::vector<PointSet> pointSets(const Sizes& sizes, double h) {
  std::mt19937 rng{sizes.seed};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<PointSet> sets(4);
  sets[0].name = "dense curve";
  for (int i = 0; i < sizes.curve; ++i) {
    const double s = sizes.curveSpan * h * unit(rng);
    sets[0].add(Point2D(s, 0.3 * h * std::sin(s / h) + 0.25 * h * noise(rng)));
  }
  sets[1].name = "uniform cloud";
  for (int i = 0; i < sizes.cloud; ++i) sets[1].add(Point2D(unit(rng), unit(rng)) * (sizes.cloudSpan * h));
  sets[2].name = "repeated points";
  for (int i = 0; i < sizes.repeated; ++i) sets[2].add(Point2D(unit(rng), unit(rng)) * (2 * h), 1 + i % 7);
  sets[3].name = "far points";
  sets[3].pointsNearTheBox = false;
  for (int i = 0; i < sizes.far; ++i) {
    const double a = 3.14159 * unit(rng),
                 r = h * (sizes.farFrom + (sizes.farTo - sizes.farFrom) * std::fabs(unit(rng)));
    sets[3].add(Point2D(r * std::cos(a), r * std::sin(a)));
  }
  return sets;
}

}  // namespace boxpointsets
