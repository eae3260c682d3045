// Certified reach of each kernel: the closed-form reaches against a direct check of the bound, the
// documented figures, and the worst case of the bound (every left-out point just beyond the reach).

#include "fit/reach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using mls::Kernel;

TEST(ReachTest, KernelValuesAndNames) {
  struct Row {
    Kernel kernel;
    double x, value;
  };
  const Row rows[] = {
      {Kernel::gaussian(), 0.0, 1.0},          {Kernel::gaussian(), 2.0, std::exp(-4.0)},
      {Kernel::inversePower(3), 2.0, 1.0 / 9}, {Kernel::inversePower(3), -2.0, 1.0 / 9},
      {Kernel::wendland(), 0.0, 1.0},          {Kernel::wendland(), 0.5, 0.0625 * 3},
      {Kernel::wendland(), 1.0, 0.0},          {Kernel::wendland(), 7.0, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kernel.name() + " at " + std::to_string(row.x));
    EXPECT_DOUBLE_EQ(row.kernel(row.x), row.value);
    if (row.value > 0) {
      EXPECT_NEAR(row.kernel.logAt(row.x), std::log(row.value), 1e-15);
    }
    EXPECT_EQ(Kernel::parse(row.kernel.name()), row.kernel);
  }
  EXPECT_EQ(Kernel::wendland().logAt(1.0), -HUGE_VAL);
  EXPECT_NEAR(Kernel::inversePower(8).logAt(1e100), -800 * std::log(10.0), 1e-9);  // no overflow
  EXPECT_EQ(Kernel::fromWeightType(0), Kernel::gaussian());
  EXPECT_EQ(Kernel::fromWeightType(6), Kernel::inversePower(6));
  EXPECT_FALSE(Kernel::fromWeightType(-1));
  for (const char* bad : {"", "inverse", "inverse0", "inverse-2", "inverse02", "inverse3x", "gauss"}) {
    EXPECT_FALSE(Kernel::parse(bad)) << bad;
  }
}

// The reach is where the bound reaches relativeBound times the kept weight, and no sooner.
TEST(ReachTest, ReachSolvesTheBound) {
  for (const Kernel& kernel : {Kernel::gaussian(), Kernel::inversePower(5), Kernel::inversePower(8)}) {
    for (std::size_t count : {10ul, 1000000ul, 10000000000ul}) {
      for (double xNearest : {0.0, 0.7, 3.0, 30.0}) {
        SCOPED_TRACE(kernel.name() + " N " + std::to_string(count) + " x_min " + std::to_string(xNearest));
        const double logKept = kernel.logAt(xNearest), bound = 1e-17;
        const double X = mls::certifiedReach(kernel, logKept, count, bound);
        ASSERT_TRUE(std::isfinite(X));
        EXPECT_GT(X, xNearest);  // the nearest point is kept
        EXPECT_LE(mls::logNeglectedBound(kernel, X, count), std::log(bound) + logKept + 1e-12);
        // Not much farther than needed: 1% less reach breaks the bound.
        EXPECT_GT(mls::logNeglectedBound(kernel, X * 0.99, count), std::log(bound) + logKept);
      }
    }
  }
  EXPECT_EQ(mls::certifiedReach(Kernel::wendland(), 0.0, 1000000, 1e-17), 1.0);
  EXPECT_EQ(mls::logNeglectedBound(Kernel::wendland(), 1.0, 1000000), -HUGE_VAL);
  for (int n : {1, 2, 3, 4}) {
    EXPECT_EQ(mls::certifiedReach(Kernel::inversePower(n), 0.0, 1000, 1e-17), HUGE_VAL) << n;
  }
}

TEST(ReachTest, DocumentedFigures) {
  struct Row {
    Kernel kernel;
    double reach;
  };
  const Row rows[] = {{Kernel::gaussian(), 7.96},
                      {Kernel::inversePower(6), 1.26e12},
                      {Kernel::inversePower(8), 1.12e6},
                      {Kernel::inversePower(12), 1.06e3}};
  for (const Row& row : rows) {
    EXPECT_NEAR(mls::certifiedReach(row.kernel, 0.0, 1000000, 1e-17), row.reach, 0.01 * row.reach) << row.kernel.name();
  }
}

// The worst case of the bound: the nearest point on q, N - 1 points just beyond the reach along x.
// Their weight and moments up to order 4 about a centre within the reach stay below the bound times
// the kept weight times width^order.
TEST(ReachTest, WorstCaseLeftOutSumsStayBelowTheBound) {
  for (const Kernel& kernel : {Kernel::gaussian(), Kernel::inversePower(6), Kernel::inversePower(9)}) {
    const std::size_t count = 1000;
    const double bound = 1e-10, width = 0.5;
    const double X = mls::certifiedReach(kernel, 0.0, count, bound);
    const double kept = kernel(0.0);
    for (double centreAt : {0.0, 0.5, 1.0}) {  // centre - q, in reaches
      for (int order = 0; order <= 4; ++order) {
        SCOPED_TRACE(kernel.name() + " order " + std::to_string(order) + " centre " + std::to_string(centreAt));
        // A point at distance X h on the far side from the centre: |e| = (1 + centreAt) X h.
        const double e = (1 + centreAt) * X * width;
        const double leftOut = (count - 1) * kernel(X) * std::pow(e, order);
        EXPECT_LE(leftOut, bound * kept * std::pow(width, order));
      }
    }
  }
}

}  // namespace
