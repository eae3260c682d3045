// Accuracy of the vectorised fits. The same algorithm evaluated in long double serves as the truth;
// the vectorised results (WeightedFits) must be at least as close to it as the point-by-point double
// evaluation (ReferenceFits), within a factor of 2, for every weight type, for a wide, the default and
// a tiny width, on clouds near the origin and far from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "app/model/weightedFit.h"
#include "reference/referenceFit.h"
#include "support/files.h"

namespace {

using Real = long double;

constexpr int kWeightTypes[] = {0, 1, 2, 3, 4, 6, 8};
constexpr float kWidths[] = {0.2f, 0.025f, 0.002f};

struct Results {
  Point2D foot, normal, projection;
  Point3D coefficients;
};

struct LongResults {
  Real foot[2], normal[2], projection[2], coefficients[3];
  // The three conjugate-gradient steps in double precision, on these sums rounded to double, miss
  // the long-double coefficients by more than 1e-8 of their size: the 3x3 system is so ill-conditioned
  // that the steps' own rounding decides the coefficients of any double evaluation.
  bool solveIsRoundingNoise;
};

// The line fit, quadratic fit and projection in long double: two passes for the line, the normal as
// the eigenvector of the smaller eigenvalue of the 2x2 scatter (what the decomposition returns, up to
// sign), one pass and three conjugate-gradient steps for the quadratic.
// centroidShift moves the centroid by that many units in its last double place (for the test of
// whether the line is determined by the points at double precision at all).
LongResults longDoubleFit(const std::vector<Point2D>& points, float width, int type, Point2D query,
                          Real centroidShift = 0) {
  const Real w = static_cast<Real>(static_cast<double>(width));
  const Real qx = query.x, qy = query.y;
  std::vector<Real> weights;
  Real total = 0, sx = 0, sy = 0;
  for (const Point2D& p : points) {
    const Real x = std::sqrt((p.x - qx) * (p.x - qx) + (p.y - qy) * (p.y - qy)) / w;
    weights.push_back(type == 0 ? std::exp(-x * x) : 1 / (std::pow(std::fabs(x), static_cast<Real>(type)) + 1));
    total += weights.back();
    sx += weights.back() * p.x;
    sy += weights.back() * p.y;
  }
  Real mx = sx / total, my = sy / total;
  const Real unit = std::ldexp(std::fabs(mx) + std::fabs(my), -52);
  mx += centroidShift * unit;
  my -= centroidShift * unit / 2;
  Real a = 0, b = 0, c = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Real dx = points[i].x - mx, dy = points[i].y - my;
    a += weights[i] * dx * dx;
    b += weights[i] * dx * dy;
    c += weights[i] * dy * dy;
  }
  // Major axis at angle theta; the normal is perpendicular to it.
  const Real theta = std::atan2(2 * b, a - c) / 2;
  LongResults out;
  const Real nx = -std::sin(theta), ny = std::cos(theta);
  const Real s = (mx - qx) * nx + (my - qy) * ny;
  const Real fx = qx + s * nx, fy = qy + s * ny;
  const Real tx = ny, ty = -nx;

  Real A[3][3] = {}, r[3] = {};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Real gx = points[i].x - fx, gy = points[i].y - fy;
    const Real u = gx * tx + gy * ty, v = gx * nx + gy * ny;
    const Real basis[3] = {1, u, u * u};
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) A[j][k] += weights[i] * basis[j] * basis[k];
      r[j] += weights[i] * v * basis[j];
    }
  }
  Real x[3] = {}, res[3] = {r[0], r[1], r[2]}, dir[3] = {r[0], r[1], r[2]};
  Real rho = res[0] * res[0] + res[1] * res[1] + res[2] * res[2];
  for (int step = 0; step < 3 && rho > 0; ++step) {
    Real Ad[3];
    for (int j = 0; j < 3; ++j) Ad[j] = A[0][j] * dir[0] + A[1][j] * dir[1] + A[2][j] * dir[2];
    const Real alpha = rho / (dir[0] * Ad[0] + dir[1] * Ad[1] + dir[2] * Ad[2]);
    for (int j = 0; j < 3; ++j) {
      x[j] += dir[j] * alpha;
      res[j] -= Ad[j] * alpha;
    }
    const Real rhoNext = res[0] * res[0] + res[1] * res[1] + res[2] * res[2];
    const Real beta = rhoNext / rho;
    rho = rhoNext;
    for (int j = 0; j < 3; ++j) dir[j] = res[j] + dir[j] * beta;
  }
  Matrix4x4 rounded = Matrix4x4::identity() * 0.0;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) rounded.element(j, k) = static_cast<double>(A[j][k]);
  }
  rounded.element(3, 3) = 1;
  const Point3D solved = rounded.conjugateGradientSolve(
      Point3D(static_cast<double>(r[0]), static_cast<double>(r[1]), static_cast<double>(r[2])));
  const Real size = std::max({std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])});
  const Real miss = std::max({std::fabs(solved.x - x[0]), std::fabs(solved.y - x[1]), std::fabs(solved.z - x[2])});
  out.solveIsRoundingNoise = !(miss <= 1e-8L * size);
  const Real u = (qx - fx) * tx + (qy - fy) * ty;
  const Real f = x[0] + x[1] * u + x[2] * u * u;
  out.foot[0] = fx;
  out.foot[1] = fy;
  out.normal[0] = nx;
  out.normal[1] = ny;
  out.projection[0] = fx + u * tx + f * nx;
  out.projection[1] = fy + u * ty + f * ny;
  for (int j = 0; j < 3; ++j) out.coefficients[j] = x[j];
  return out;
}

enum Measure { FOOT, NORMAL, C0, C1, C2, PROJECTION, MEASURES };
const char* const kMeasureNames[MEASURES] = {"foot", "normal", "c0", "c1", "c2", "projection"};

// Differences of one set of results from the long-double ones (the normal and the coefficients up to
// the free sign of the normal: flipping it negates c0 and c2), and the magnitudes of the truth.
void differences(const Results& got, const LongResults& truth, double error[MEASURES], double scale[MEASURES]) {
  const Real dot = got.normal.x * truth.normal[0] + got.normal.y * truth.normal[1];
  const Real sign = dot < 0 ? -1 : 1;
  const Real values[MEASURES][2][2] = {
      {{got.foot.x, truth.foot[0]}, {got.foot.y, truth.foot[1]}},
      {{sign * got.normal.x, truth.normal[0]}, {sign * got.normal.y, truth.normal[1]}},
      {{sign * got.coefficients.x, truth.coefficients[0]}, {0, 0}},
      {{got.coefficients.y, truth.coefficients[1]}, {0, 0}},
      {{sign * got.coefficients.z, truth.coefficients[2]}, {0, 0}},
      {{got.projection.x, truth.projection[0]}, {got.projection.y, truth.projection[1]}},
  };
  for (int m = 0; m < MEASURES; ++m) {
    error[m] = 0;
    for (const auto& pair : values[m]) {
      error[m] = std::max(error[m], static_cast<double>(std::fabs(pair[0] - pair[1])));
      scale[m] = std::max(scale[m], static_cast<double>(std::fabs(pair[1])));
    }
  }
}

struct Cloud {
  std::string name;
  std::vector<Point2D> points, queries;
};

Point2DList listOf(const std::vector<Point2D>& pts) {
  Point2DList list;
  for (const Point2D& p : pts) list.add(p);
  return list;
}

// A noisy circle and a uniform square of 1001 points (not a multiple of any vector width), near the
// origin and moved by 10^4. Queries: near points (for the tiny width), and on and off the curve.
std::vector<Cloud> clouds() {
  std::vector<Cloud> out;
  for (double offset : {0.0, 1e4}) {
    for (int shape = 0; shape < 2; ++shape) {
      std::mt19937 rng{static_cast<unsigned>(shape)};
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      std::normal_distribution<double> noise(0.0, 0.01);
      Cloud cloud;
      cloud.name = std::string(shape == 0 ? "circle" : "square") + (offset > 0 ? "+1e4" : "");
      for (int i = 0; i < 1001; ++i) {
        if (shape == 0) {
          const double a = 2 * std::numbers::pi * unit(rng);
          cloud.points.emplace_back(offset + 0.5 + 0.35 * std::cos(a) + noise(rng),
                                    offset + 0.5 + 0.35 * std::sin(a) + noise(rng));
        } else {
          const double x = unit(rng);
          cloud.points.emplace_back(offset + x, offset + unit(rng));
        }
      }
      for (int i = 0; i < 6; ++i) {
        const Point2D& p = cloud.points[static_cast<std::size_t>(unit(rng) * 1000)];
        cloud.queries.emplace_back(p.x + 0.004 * (unit(rng) - 0.5), p.y + 0.004 * (unit(rng) - 0.5));
      }
      for (int i = 0; i < 10; ++i) {
        if (shape == 0) {
          const double a = 2 * std::numbers::pi * unit(rng), r = 0.35 + 0.3 * (unit(rng) - 0.5);
          cloud.queries.emplace_back(offset + 0.5 + r * std::cos(a), offset + 0.5 + r * std::sin(a));
        } else {
          const double x = 0.05 + 0.9 * unit(rng);
          cloud.queries.emplace_back(offset + x, offset + 0.05 + 0.9 * unit(rng));
        }
      }
      out.push_back(std::move(cloud));
    }
  }
  return out;
}

template <class Fits>
Results fitWith(const Fits& fits, Point2D q) {
  const LineFit line = fits.fitLine(q);
  return {line.foot, line.normal, fits.project(q), fits.fitQuadratic(q, line)};
}

Results oneFit(const WeightedFits& fits, Point2D q) {
  const LocalFit local = fits.fit(q);
  return {local.line.foot, local.line.normal, fits.project(q), local.quadratic.asPoint3D()};
}

bool finite(const Results& r) { return LineFit{r.foot, r.normal}.isFinite() && isFinite(r.coefficients) && isFinite(r.projection); }

// True when the long-double results jump as the centroid moves by a unit in its last double place:
// the weight then sits on one or two points, the scatter about the centroid or the 3x3 system is
// rounding noise, and no double-precision evaluation is closer to the truth than another.
bool resultIsRoundingNoise(const std::vector<Point2D>& points, float width, int type, Point2D q) {
  const LongResults a = longDoubleFit(points, width, type, q), b = longDoubleFit(points, width, type, q, 1);
  const Real dot = a.normal[0] * b.normal[0] + a.normal[1] * b.normal[1];
  if (!(std::fabs(dot) > 1 - 1e-12L)) return true;
  const Real sign = dot < 0 ? -1 : 1;
  const Real flip[3] = {sign, 1, sign};
  for (int j = 0; j < 3; ++j) {
    if (!(std::fabs(a.coefficients[j] - flip[j] * b.coefficients[j]) <= 1e-6L * (1 + std::fabs(a.coefficients[j])))) {
      return true;
    }
  }
  return false;
}

// The coefficients are taken in the frame of a foot and a normal that are themselves doubles: moving
// the foot by a unit in its last place along the tangent changes c0 by about |c1| and c1 by 2 |c2|
// units of that size, and turning the normal by 2^-52 changes c1 by (1 + c1^2) 2^-52. No double
// frame avoids that.
void addFrameRounding(const LongResults& truth, double allowance[MEASURES]) {
  const double foot =
      std::ldexp(static_cast<double>(std::max(std::fabs(truth.foot[0]), std::fabs(truth.foot[1]))), -52);
  const double c1 = std::fabs(static_cast<double>(truth.coefficients[1]));
  const double c2 = std::fabs(static_cast<double>(truth.coefficients[2]));
  allowance[C0] = std::max(allowance[C0], foot * (1 + c1));
  allowance[C1] = std::max(allowance[C1], foot * 2 * c2 + std::ldexp(1 + c1 * c1, -52));
}

// Each query is evaluated at a few copies moved by 1e-9, which does not change the problem but draws
// the rounding errors afresh: a single evaluation can be luckily close, and the comparison is of the
// typical error (root mean square over the copies), its maximum over the queries.
constexpr int kCopies = 3;

TEST(FitAccuracyTest, VectorisedFitsAreAsCloseToLongDoubleAsThePointByPointOnes) {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> nudge(-1e-9, 1e-9);
  int evaluated = 0, lineNoise = 0, solveNoise = 0;  // fits with weight; of them left out as noise
  std::printf("Largest differences from the long-double evaluation (reference / fit() / fitLine+fitQuadratic):\n");
  std::printf("%-11s %4s %6s", "cloud", "type", "width");
  for (const char* name : kMeasureNames) std::printf(" %-26s", name);
  std::printf("\n");
  for (const Cloud& cloud : clouds()) {
    const Point2DList list = listOf(cloud.points);
    for (int type : kWeightTypes) {
      for (float width : kWidths) {
        SCOPED_TRACE(testing::Message() << cloud.name << " type " << type << " width " << width);
        const WeightParams params{width, type};
        const ReferenceFits reference(testsupport::pointsOf(list), params);
        const WeightedFits fast(testsupport::pointsOf(list), params);
        // Per implementation (reference, fit(), fitLine + fitQuadratic): the largest typical error.
        double worst[3][MEASURES] = {}, scale[MEASURES] = {}, allowance[MEASURES] = {};
        int compared = 0;
        for (const Point2D& query : cloud.queries) {
          double squares[3][MEASURES] = {};
          int copies = 0;
          for (int copy = 0; copy < kCopies; ++copy) {
            const Point2D q = copy == 0 ? query : query + Point2D(nudge(rng), nudge(rng));
            const Results results[3] = {fitWith(reference, q), oneFit(fast, q), fitWith(fast, q)};
            // No weight at all: no line from either. The coefficients alone may overflow in the
            // conjugate-gradient steps of a nearly singular system; then there is nothing to compare,
            // but the vectorised fits may not fail where the reference does not.
            ASSERT_EQ(results[1].normal.x == results[1].normal.x, results[0].normal.x == results[0].normal.x)
                << "q " << q;
            ASSERT_EQ(results[2].normal.x == results[2].normal.x, results[0].normal.x == results[0].normal.x)
                << "q " << q;
            if (!finite(results[0])) continue;
            ASSERT_TRUE(finite(results[1]) && finite(results[2])) << "q " << q;
            ++evaluated;
            if (resultIsRoundingNoise(cloud.points, width, type, q)) {
              ++lineNoise;
              continue;
            }
            const LongResults truth = longDoubleFit(cloud.points, width, type, q);
            solveNoise += truth.solveIsRoundingNoise;
            addFrameRounding(truth, allowance);
            for (int k = 0; k < 3; ++k) {
              double error[MEASURES];
              differences(results[k], truth, error, scale);
              // Only the line when the 3x3 solve is rounding noise.
              const int measured = truth.solveIsRoundingNoise ? C0 : MEASURES;
              for (int m = 0; m < measured; ++m) squares[k][m] += error[m] * error[m];
            }
            ++copies;
          }
          if (copies == 0) continue;
          ++compared;
          for (int k = 0; k < 3; ++k) {
            for (int m = 0; m < MEASURES; ++m) worst[k][m] = std::max(worst[k][m], std::sqrt(squares[k][m] / copies));
          }
        }
        if (compared == 0) continue;
        std::printf("%-11s %4d %6g", cloud.name.c_str(), type, width);
        for (int m = 0; m < MEASURES; ++m) {
          SCOPED_TRACE(kMeasureNames[m]);
          // Two units in the last place of the largest value: differences below it are the rounding
          // of the result itself.
          const double floor = std::max(2 * std::ldexp(scale[m], -52), allowance[m]);
          EXPECT_LE(worst[1][m], 2 * worst[0][m] + floor);
          EXPECT_LE(worst[2][m], 2 * worst[0][m] + floor);
          std::printf(" %8.1e/%8.1e/%8.1e", worst[0][m], worst[1][m], worst[2][m]);
        }
        std::printf("\n");
      }
    }
  }
  std::printf("%d fits with weight, %d left out as noise (%d more with the quadratic left out)\n", evaluated, lineNoise,
              solveNoise);
  // The comparison covers most of the fits.
  EXPECT_GT(evaluated, 3500);
  EXPECT_LT(lineNoise + solveNoise, evaluated / 10);
}

// Gaussian query points far from every point. At 20 widths the products in the reference's
// conjugate-gradient steps underflow, and from about 26.6 widths on its weights are subnormal, with a
// few significant bits (and the reciprocal of its total weight overflows); the vectorised fits rescale
// the weights instead (which changes no fit) and stay close to the long-double results. Beyond about
// 27.3 widths every weight is 0 in double precision, and neither gives a fit.
TEST(FitAccuracyTest, GaussianFarFromEveryPointIsFittedWithRescaledWeights) {
  std::vector<Point2D> points;
  for (int i = 0; i < 101; ++i) points.emplace_back(0.4 + 0.002 * i, 0.5 + 0.3 * (0.002 * i) * (0.002 * i));
  const Point2DList list = listOf(points);
  const WeightParams params{0.01f, 0};
  const WeightedFits fast(testsupport::pointsOf(list), params);
  const ReferenceFits reference(testsupport::pointsOf(list), params);
  auto probe = [](double widths) { return Point2D(0.5, 0.5 + 0.3 * 0.01 + 0.01 * widths); };
  for (double widths : {5.0, 20.0, 26.5, 27.0}) {
    SCOPED_TRACE(testing::Message() << widths << " widths");
    const Point2D q = probe(widths);
    const Results got = oneFit(fast, q), separate = fitWith(fast, q), ref = fitWith(reference, q);
    ASSERT_TRUE(finite(got) && finite(separate));
    const LongResults truth = longDoubleFit(points, params.width, 0, q);
    double scale[MEASURES] = {}, fastError[MEASURES], separateError[MEASURES], refError[MEASURES];
    differences(got, truth, fastError, scale);
    differences(separate, truth, separateError, scale);
    differences(ref, truth, refError, scale);
    for (int m = 0; m < MEASURES; ++m) {
      SCOPED_TRACE(kMeasureNames[m]);
      const double floor = 2 * std::ldexp(std::max(scale[m], 1e-300), -52);
      if (finite(ref)) {
        EXPECT_LE(fastError[m], 2 * refError[m] + floor);
        EXPECT_LE(separateError[m], 2 * refError[m] + floor);
      }
      // The 3x3 system is ill-conditioned (the weights cover about a width); its three conjugate-
      // gradient steps in double precision are what limits the agreement.
      EXPECT_LT(fastError[m], 1e-6 * (1 + scale[m]));
      EXPECT_LT(separateError[m], 1e-6 * (1 + scale[m]));
    }
  }
  for (double widths : {27.5, 30.0, 4000.0}) {
    SCOPED_TRACE(testing::Message() << widths << " widths");
    const Point2D q = probe(widths);
    EXPECT_FALSE(finite(oneFit(fast, q)));
    EXPECT_FALSE(finite(fitWith(fast, q)));
    EXPECT_FALSE(reference.fitLine(q).isFinite());
  }
}

}  // namespace
