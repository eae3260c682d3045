// Query boxes: the moments at a query inside a box, from the expansion of every point within reach,
// against sums point by point in long double, on a table of point sets; the bound at every degree, and
// nearly reached where the truncation is the whole error.

#include "fit/queryBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fit/boxPointSets.h"
#include "fit/gaussianMoments.h"

namespace {

using namespace mls::querybox;

constexpr double H = 0.1;
const double TAU = 0.25 * std::sqrt(0.5);  // boxes of a quarter width
constexpr double SHIFT = 1.0;              // moments about centres within a width

using boxpointsets::PointSet;

// Around a box centred on the origin (tests/fit/boxPointSets.h).
std::vector<PointSet> pointSets() { return boxpointsets::pointSets({5, 20000, 9, 20000, 9, 300, 2000, 4, 8}, H); }

// The size that the rounding of the moments scales with: sum w max(1, |x - C|^4 / h^4).
double roundingScale(const PointSet& set, Point2D q, Point2D centre) {
  long double total = 0.0L;
  for (std::size_t i = 0; i < set.multiplicity.size(); ++i) {
    const Point2D x(set.xy[2 * i], set.xy[2 * i + 1]);
    const long double e2 = (x - centre).squaredLength() / (H * H);
    total += set.multiplicity[i] * std::exp(-(long double)(x - q).squaredLength() / (H * H)) * std::max(1.0L, e2 * e2);
  }
  return static_cast<double>(total);
}

BoxExpansion expandAll(const PointSet& set, int degree) {
  const fitkernels::Range all{0, set.multiplicity.size()};
  // Served a little beyond the nominal half diagonal, so that corners rounded outwards stay in.
  return expand(set.xy.data(), set.multiplicity.data(), std::span(&all, 1), Point2D(0, 0), H, 100.0, TAU * (1 + 1e-9),
                SHIFT, degree);
}

// Queries at the centre, on the corners and inside; moments about q and about a centre most of a
// width away: within the certificate's share of the total, plus the rounding of sums of this size.
TEST(QueryBox, MomentsAtAnyQueryOfTheBoxWithinTheCertificate) {
  std::mt19937 rng{7};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double side = TAU * std::sqrt(2.0) * H;
  std::vector<Point2D> queries = {Point2D(0, 0), Point2D(0.5, 0.5) * side, Point2D(-0.5, 0.5) * side,
                                  Point2D(0.5, -0.4999) * side};
  for (int i = 0; i < 2; ++i) queries.push_back(Point2D(unit(rng), unit(rng)) * (0.5 * side));
  const double share = 5e-18;
  int checked = 0;
  for (const PointSet& set : pointSets()) {
    SCOPED_TRACE(set.name);
    const BoxExpansion box = expandAll(set, degreeFor(TAU));
    for (const Point2D& q : queries) {
      for (const Point2D& about : {q, Point2D(0.8, -0.3) * H}) {
        double got[fitkernels::MAX_SUMS];
        const bool served = moments(box, q, about, share, got);
        if (set.pointsNearTheBox) {
          ASSERT_TRUE(served) << q << " about " << about;
        }
        if (!served) continue;
        ++checked;
        const std::vector<long double> expected = gaussianmoments::direct(set.xy, set.multiplicity, q, about, H);
        const double total = static_cast<double>(expected[0]);
        const double rounding = 1e-14 * roundingScale(set, q, about);
        EXPECT_LE(gaussianmoments::largestError(got, expected, H), share * total + rounding) << q << " about " << about;
        const long double squares = expected[fitkernels::CENTRED_SQUARES];
        EXPECT_NEAR(got[fitkernels::CENTRED_SQUARES], static_cast<double>(squares), 1e-14 * squares);
      }
    }
  }
  EXPECT_GE(checked, 3 * 6 * 2);
}

// Frame sums (u, v along a tangent and normal from a foot near the query) against the vectorised pass
// point by point over the same points.
TEST(QueryBox, FrameSumsEqualThePassPointByPoint) {
  const double side = TAU * std::sqrt(2.0) * H;
  for (const PointSet& set : pointSets()) {
    if (!set.pointsNearTheBox) continue;
    SCOPED_TRACE(set.name);
    const BoxExpansion box = expandAll(set, degreeFor(TAU));
    for (const Point2D& q : {Point2D(0.3, -0.2) * side, Point2D(-0.5, 0.5) * side}) {
      for (const double angle : {0.3, 2.0}) {
        fitkernels::Pass pass;
        pass.xy = set.xy.data();
        pass.count = set.multiplicity.size();
        pass.multiplicity = set.multiplicity.data();
        pass.sums = fitkernels::Sums::FRAME;
        pass.invWidth = 1.0 / H;
        pass.invWidth2 = 1.0 / (H * H);
        pass.qx = q.x, pass.qy = q.y;
        const Point2D foot = q + Point2D(-std::sin(angle), std::cos(angle)) * (0.6 * H);
        pass.cx = foot.x, pass.cy = foot.y;
        pass.tx = std::cos(angle), pass.ty = std::sin(angle);
        pass.nx = -std::sin(angle), pass.ny = std::cos(angle);
        double got[fitkernels::MAX_SUMS], expected[fitkernels::MAX_SUMS];
        ASSERT_TRUE(sums(box, pass, 5e-18, got));
        fitkernels::run(pass, expected);
        const double scale = roundingScale(set, q, foot);
        static constexpr int ORDER[10] = {0, 1, 2, 3, 4, 1, 2, 3, 2, 0};
        for (int k = 0; k < 10; ++k)
          EXPECT_NEAR(got[k] / std::pow(H, ORDER[k]), expected[k] / std::pow(H, ORDER[k]), 1e-13 * scale) << k;
      }
    }
  }
}

// A query beyond tau, a centre beyond the shift, or a share the built degree cannot meet: no moments.
TEST(QueryBox, RefusesWhatItCannotCertify) {
  const PointSet set = pointSets()[0];
  const BoxExpansion box = expandAll(set, 6);
  double out[fitkernels::MAX_SUMS] = {};
  const Point2D corner = Point2D(0.5, 0.5) * (TAU * std::sqrt(2.0) * H);
  EXPECT_FALSE(moments(box, corner * 1.001, corner, 1e-3, out));
  EXPECT_FALSE(moments(box, Point2D(0, 0), Point2D(SHIFT * 1.001 * H, 0), 1e-3, out));
  EXPECT_FALSE(moments(box, corner, corner, 5e-18, out));  // degree 6 is far from enough at the corner
  EXPECT_TRUE(moments(box, corner, corner, 1e-3, out));
  EXPECT_TRUE(moments(box, Point2D(0, 0), Point2D(0, 0), 5e-18, out));  // at the centre the series is exact
}

// At every degree the error of the truncated series (with the exact moments of the same expansion) is
// within its bound; for one point on the line of the query the bound is within a small factor of it.
TEST(QueryBox, BoundHoldsAtEveryDegreeAndIsNearlyReached) {
  const Point2D corner = Point2D(0.5, 0.5) * (TAU * std::sqrt(2.0) * H);
  for (const PointSet& set : pointSets()) {
    SCOPED_TRACE(set.name);
    const BoxExpansion box = expandAll(set, degreeFor(TAU));
    const std::vector<long double> expected = gaussianmoments::direct(set.xy, set.multiplicity, corner, corner, H);
    for (int degree = 0; degree <= box.degree; ++degree) {
      double got[fitkernels::MAX_SUMS] = {};
      mls::gaussseries::addMoments(box.g.data(), box.squares.data(), (corner - box.centre) * (1.0 / H),
                                   (box.centre - corner) * (1.0 / H), H, degree, degree, 0.0, got);
      const Bounds bounds = truncationBounds(box, corner, degree);
      EXPECT_LE(gaussianmoments::largestError(got, expected, H),
                bounds.moments + 1e-14 * roundingScale(set, corner, corner))
          << "degree " << degree;
      const double squaresError = std::fabs(got[fitkernels::CENTRED_SQUARES] - expected[fitkernels::CENTRED_SQUARES]);
      EXPECT_LE(squaresError, bounds.squares + 1e-14 * expected[fitkernels::CENTRED_SQUARES]) << "degree " << degree;
    }
  }
  // One point two widths out along the query's direction: the weight's error against its bound.
  PointSet one;
  one.add(Point2D(2 * H, 2 * H) * std::sqrt(0.5));
  const BoxExpansion box = expandAll(one, degreeFor(TAU));
  const std::vector<long double> expected = gaussianmoments::direct(one.xy, one.multiplicity, corner, corner, H);
  for (int degree = 1; degree <= 8; ++degree) {
    double got[fitkernels::MAX_SUMS] = {};
    mls::gaussseries::addMoments(box.g.data(), box.squares.data(), corner * (1.0 / H), corner * (-1.0 / H), H, degree,
                                 degree, 0.0, got);
    const double error = std::fabs(got[0] - static_cast<double>(expected[0]));
    const double bound = truncationBounds(box, corner, degree).moments;
    EXPECT_LE(error, bound) << "degree " << degree;
    // The bound's factors beyond the first neglected term: e^z, (P + 2) / (P + 2 - z) and (r + tau)^4.
    EXPECT_GE(error, bound / 200) << "degree " << degree;
  }
}

}  // namespace
