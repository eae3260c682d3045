// The circle model of a local fit over all the points (fitkernels::run): exact on noise-free circles
// at any width, the line on collinear points, a smooth passage between the two, and the fit handed
// over as the tangent line and osculating quadratic at its foot.

#include "fit/circleFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fit/localFit.h"

namespace {

using mls::MomentFit;

// The circle fit at q with a Gaussian of the given width over all the points.
MomentFit circleAt(const std::vector<double>& xy, Point2D q, double width) {
  fitkernels::Pass pass;
  pass.xy = xy.data();
  pass.count = xy.size() / 2;
  pass.sums = fitkernels::Sums::CENTRED_MOMENTS;
  pass.weightType = 0;
  mls::setWidth(pass, width);
  pass.qx = pass.cx = q.x;
  pass.qy = pass.cy = q.y;
  double m[fitkernels::MAX_SUMS];
  EXPECT_TRUE(mls::sumWithRescale(pass, mls::PassRunner::allPoints(), m));
  return mls::circleFromMoments(pass, m, q, mls::PassRunner::allPoints());
}

std::vector<double> arc(Point2D centre, double radius, double from, double to, int count) {
  std::vector<double> xy;
  for (int i = 0; i < count; ++i) {
    const double a = from + (to - from) * i / (count - 1);
    xy.push_back(centre.x + radius * std::cos(a));
    xy.push_back(centre.y + radius * std::sin(a));
  }
  return xy;
}

// Whole circles and short arcs, near the origin and far from it, at widths from a twentieth of the
// radius to a hundred radii; queries on the circle, inside and outside it. The radius (1 / |curvature|),
// the foot (on the circle, on the ray from the centre through q) and the normal (radial) must be exact
// within 1e-12 of the radius; the curvature is positive where the normal points to the centre. Far from
// the origin the points themselves are rounded by up to 2^-53 of their coordinates (1e-12 at 10^4), and
// a short arc's radius amplifies that by the radius over the width: allowed on top.
TEST(CircleFitTest, ReproducesANoiseFreeCircleAtAnyWidth) {
  struct Row {
    std::string name;
    Point2D centre;
    double radius, from, to;
    int count;
  };
  const Row rows[] = {{"whole", {0.5, 0.5}, 0.35, 0.0, 2 * std::numbers::pi, 2000},
                      {"whole, far", {1e4, -3e3}, 2.0, 0.0, 2 * std::numbers::pi, 3000},
                      {"half", {-1.0, 2.0}, 0.1, 0.3, 0.3 + std::numbers::pi, 700},
                      {"quarter, large", {0.0, 0.0}, 50.0, 1.0, 1.0 + std::numbers::pi / 2, 4000}};
  for (const Row& row : rows) {
    const std::vector<double> xy = arc(row.centre, row.radius, row.from, row.to, row.count);
    for (double widthInRadii : {0.05, 0.2, 1.0, 10.0, 100.0}) {
      const double width = widthInRadii * row.radius;
      for (double at : {1.0, 0.97, 1.05, 0.5}) {
        const double a = 0.5 * (row.from + row.to) + 0.01;
        const Point2D q = row.centre + Point2D(std::cos(a), std::sin(a)) * (at * row.radius);
        SCOPED_TRACE(row.name + " width " + std::to_string(widthInRadii) + " radii, q at " + std::to_string(at));
        const MomentFit fit = circleAt(xy, q, width);
        ASSERT_TRUE(fit.local.isFinite());
        const double curvature = 2.0 * fit.local.quadratic.c2;
        const double rounding = 4 * std::ldexp(std::max(std::fabs(row.centre.x), std::fabs(row.centre.y)), -52) *
                                std::max(1.0, row.radius / width);
        EXPECT_NEAR(1.0 / std::fabs(curvature), row.radius, 1e-12 * row.radius + rounding);
        const Point2D foot = row.centre + Point2D(std::cos(a), std::sin(a)) * row.radius;
        EXPECT_NEAR((fit.local.line.foot - foot).length(), 0.0, 1e-12 * row.radius);
        EXPECT_NEAR((q + fit.footFromQ - foot).length(), 0.0, 1e-12 * row.radius);
        const Point2D radial(std::cos(a), std::sin(a));
        EXPECT_NEAR(std::fabs(fit.local.line.normal.dot(radial)), 1.0, 1e-12);
        EXPECT_EQ(curvature > 0, fit.local.line.normal.dot(radial) < 0);  // bends towards the normal
        EXPECT_NEAR(fit.local.quadratic.c0, 0.0, 0.0);
        EXPECT_NEAR(fit.local.quadratic.c1, 0.0, 0.0);
        EXPECT_LT(fit.rmsResidual, 1e-7 * row.radius);  // from the moments: rounding about 1e-8 of the spread
        // A projection step lands on the circle.
        EXPECT_NEAR((mls::projectStep(q, fit) - foot).length(), 0.0, 1e-12 * row.radius);
      }
    }
  }
}

// Points on a line (not along an axis, far from the origin): the circle model returns the line, with
// the weighted line's normal; the foot is q's orthogonal foot on it.
TEST(CircleFitTest, ReturnsTheLineOnCollinearPoints) {
  const Point2D origin(250.0, -40.0), direction = Point2D(3.0, 4.0) * 0.2, normal(-0.8, 0.6);
  std::mt19937 rng{3};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> xy;
  for (int i = 0; i < 500; ++i) {
    const Point2D p = origin + direction * (5.0 * unit(rng));
    xy.push_back(p.x);
    xy.push_back(p.y);
  }
  for (double width : {0.05, 0.5, 50.0}) {
    for (double offset : {0.0, 0.02, -0.3}) {
      SCOPED_TRACE("width " + std::to_string(width) + " offset " + std::to_string(offset));
      const Point2D q = origin + direction * 0.7 + normal * offset;
      const MomentFit fit = circleAt(xy, q, width);
      ASSERT_TRUE(fit.local.isFinite());
      EXPECT_LT(std::fabs(fit.local.quadratic.c2) * width, 1e-12);
      EXPECT_NEAR(std::fabs(fit.local.line.normal.dot(normal)), 1.0, 1e-12);
      EXPECT_NEAR((fit.local.line.foot - (origin + direction * 0.7)).length(), 0.0, 1e-12 * width);
    }
  }
}

// From circle to line: arcs of growing radius through the same point with the same tangent. The
// curvature follows 1 / radius down to the line without a jump, the normal stays put, and the sign
// of the curvature follows the side of the centre.
TEST(CircleFitTest, DegradesSmoothlyToTheLine) {
  const double width = 0.1;
  for (double side : {1.0, -1.0}) {
    for (double radius : {0.2, 1.0, 1e2, 1e4, 1e6, 1e9}) {
      SCOPED_TRACE("radius " + std::to_string(radius) + " side " + std::to_string(side));
      const Point2D centre(0.0, side * radius);  // tangent to the x axis at the origin
      std::vector<double> xy;
      for (int i = -100; i <= 100; ++i) {
        const double x = 0.001 * i;  // y = r - sqrt(r^2 - x^2), without cancellation
        xy.push_back(x);
        xy.push_back(side * x * x / (radius + std::sqrt(radius * radius - x * x)));
      }
      const Point2D q(0.0, 0.003);  // above the point where the tangent is the x axis
      const MomentFit fit = circleAt(xy, q, width);
      ASSERT_TRUE(fit.local.isFinite());
      const double curvature = 2.0 * fit.local.quadratic.c2 * std::copysign(1.0, fit.local.line.normal.y);  // along +y
      EXPECT_NEAR(curvature, side / radius, 1e-12 / radius + 1e-12 / width);
      EXPECT_NEAR(std::fabs(fit.local.line.normal.y), 1.0, 1e-12);
      EXPECT_NEAR((q + fit.footFromQ).length(), 0.0, 1e-12 * width);
    }
  }
}

}  // namespace
