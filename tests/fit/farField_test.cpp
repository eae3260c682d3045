// The Gaussian far-field expansion of a cell: its moments against sums point by point in long double,
// within the bound at every degree, and the bound nearly reached where the truncation is the whole error.

#include "fit/farField.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fit/gaussianMoments.h"

namespace {

using namespace mls::farfield;

TEST(FarField, MomentsWithinTheBoundAtEveryDegree) {
  std::mt19937 rng{3};
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  const double h = 0.02;
  const Point2D c(1.25, -0.5);
  for (double side : {h / 8, h / 2}) {
    std::vector<double> xy, multiplicity;
    for (int i = 0; i < 300; ++i) {
      xy.push_back(c.x + side * unit(rng));
      xy.push_back(c.y + side * unit(rng));
      multiplicity.push_back(1 + i % 3);
    }
    const CellExpansion cell = expandCell(xy.data(), multiplicity.data(), 0, multiplicity.size(), c, h);
    EXPECT_LE(cell.rho, side / h * 0.7072);
    for (double distance : {0.0, 0.7, 2.0, 5.0}) {
      const Point2D q = c + Point2D(0.6, 0.8) * (distance * h);
      for (const Point2D& centre : {q, q + Point2D(-0.3 * h, 0.2 * h), c}) {
        const auto expected = gaussianmoments::direct(xy, multiplicity, q, centre, h);
        for (int degree = 0; degree <= MAX_DEGREE; ++degree) {
          SCOPED_TRACE("side " + std::to_string(side / h) + " distance " + std::to_string(distance) + " degree " +
                       std::to_string(degree));
          double got[fitkernels::MAX_SUMS] = {};
          addMoments(cell, q, centre, h, degree, 0.0, got);
          const double bound = truncationBound(cell, q, centre, h, degree, 0.0);
          // Plus the rounding of the sums themselves (a few units in the last place of the moments).
          const double rounding = 1e-15 * static_cast<double>(expected[0]) * std::pow(1.0 + distance + side / h, 4);
          EXPECT_LE(gaussianmoments::largestError(got, expected, h), bound + rounding);
        }
        // The squared weights' series runs in 4 |t| rho: close only where that is small (small cells).
        if (4 * distance * cell.rho > 1.5) continue;
        double got[fitkernels::MAX_SUMS] = {};
        addMoments(cell, q, centre, h, MAX_DEGREE, 0.0, got);
        EXPECT_NEAR(got[fitkernels::CENTRED_SQUARES], static_cast<double>(expected[fitkernels::CENTRED_SQUARES]),
                    1e-9 * static_cast<double>(expected[0]));
      }
    }
  }
}

// One point at y = rho along t: z = 2 |t| rho exactly, the remainder of the series lies between
// z^(P+1) / (P+1)! and that times e^z, and the bound is the latter. With the centre of the moments one
// width behind the cell's centre, the point's |e| / h is rho + |d|, the bound's factor, and its fourth
// moment along x reaches it: the error is at least e^-z of the bound.
TEST(FarField, BoundIsNearlyReachedWhereTruncationIsTheWholeError) {
  const double h = 1.0, rho = 0.25;
  const Point2D c(0.0, 0.0), direction(1.0, 0.0);
  const std::vector<double> xy = {rho * direction.x, rho * direction.y}, multiplicity = {1.0};
  const CellExpansion cell = expandCell(xy.data(), multiplicity.data(), 0, 1, c, h);
  const Point2D q = direction * 1.0;  // |t| = 1, z = 0.5
  const Point2D behind = c - direction;
  const auto expected = gaussianmoments::direct(xy, multiplicity, q, behind, h);
  const int fourth = fitkernels::momentIndex(4, 0);
  for (int degree = 0; degree <= 7; ++degree) {  // truncation far above rounding
    double got[fitkernels::MAX_SUMS] = {};
    addMoments(cell, q, behind, h, degree, 0.0, got);
    const double error = std::fabs(got[fourth] - static_cast<double>(expected[fourth]));
    const double bound = truncationBound(cell, q, behind, h, degree, 0.0);
    EXPECT_LE(error, bound) << degree;
    EXPECT_GE(error, std::exp(-0.5) * bound * 0.999) << degree;
  }
}

TEST(FarField, DegreeIsTheSmallestWithinTheBudget) {
  std::vector<double> xy = {0.01, 0.0, -0.02, 0.01}, multiplicity = {1.0, 4.0};
  const CellExpansion cell = expandCell(xy.data(), multiplicity.data(), 0, 2, Point2D(0, 0), 0.1);
  const Point2D q(0.25, 0.1);
  for (double budget : {1e-2, 1e-5, 1e-8}) {
    const int degree = degreeFor(cell, q, q, 0.1, 0.0, budget);
    ASSERT_GE(degree, 0) << budget;
    EXPECT_LE(truncationBound(cell, q, q, 0.1, degree, 0.0), budget);
    if (degree > 0) {
      EXPECT_GT(truncationBound(cell, q, q, 0.1, degree - 1, 0.0), budget);
    }
  }
  EXPECT_EQ(degreeFor(cell, q, q, 0.1, 0.0, 0.0), -1);
  EXPECT_LE(weightLowerBound(cell, q, 0.1, 0.0),
            std::exp(-(std::pow(0.24, 2) + 0.01) / 0.01) + 4 * std::exp(-(std::pow(0.27, 2) + 0.0081) / 0.01));
}

}  // namespace
