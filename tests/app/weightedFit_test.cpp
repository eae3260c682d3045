#include "app/model/weightedFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "reference/referenceFit.h"
#include "support/files.h"

namespace {

// The viewer's quadratic is a Point3D of coefficients.
bool fitIsFinite(const LineFit& line, const Point3D& c) { return line.isFinite() && isFinite(c); }
Point2D evaluateCurve(const LineFit& line, const Point3D& c, double u) {
  return LocalFit{line, mls::Quadratic::from(c)}.at(u);
}

using testsupport::pointsOf;

constexpr int kWeightTypes[] = {0, 1, 2, 3, 4, 6, 8};

Point2DList listOf(const std::vector<Point2D>& pts) {
  Point2DList list;
  for (const Point2D& p : pts) list.add(p);
  return list;
}

double distance(const Point2D& a, const Point2D& b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(WeightTest, TableAtWidthOneEighth) {
  struct Row {
    int type;
    double at0125;
    double at025;
  };
  const Row rows[] = {
      {0, std::exp(-1.0), std::exp(-4.0)},
      {1, 0.5, 1.0 / 3},
      {2, 0.5, 1.0 / 5},
      {3, 0.5, 1.0 / 9},
      {4, 0.5, 1.0 / 17},
      {6, 0.5, 1.0 / 65},
      {8, 0.5, 1.0 / 257},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    WeightParams params{0.125f, row.type};
    EXPECT_EQ(weight(params, 0.0), 1.0);
    EXPECT_NEAR(weight(params, 0.125), row.at0125, 1e-16);
    EXPECT_NEAR(weight(params, 0.25), row.at025, 1e-16);
    // The graph's curve is the same formula of a signed abscissa; the fits use the same weights.
    EXPECT_EQ(weightCurve(-0.25, &params), weight(params, 0.25));
    Point2DList none;
    EXPECT_EQ(WeightedFits(pointsOf(none), params).weight(0.125), weight(params, 0.125));
  }
  EXPECT_NEAR(weight({0.125f, 0}, 0.125), 0.367879, 1e-6);
  EXPECT_NEAR(weight({0.125f, 0}, 0.25), 0.0183156, 1e-7);
}

TEST(WeightTest, CurveIsSymmetricAndOneAtZero) {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> abscissa(0.0, 0.6);
  for (int type : kWeightTypes) {
    SCOPED_TRACE(type);
    WeightParams params{0.07f, type};
    EXPECT_EQ(weightCurve(0.0, &params), 1.0);
    double previous = 1.0;
    for (double x = 0.01; x < 0.6; x += 0.01) {
      const double w = weightCurve(x, &params);
      EXPECT_EQ(weightCurve(-x, &params), w);
      EXPECT_LT(w, previous);  // falls off with the distance
      EXPECT_GT(w, 0.0);
      previous = w;
    }
    const double x = abscissa(rng);
    EXPECT_EQ(weightCurve(-x, &params), weightCurve(x, &params));
  }
}

// Projection of q as an independent reference: closed-form eigenvector of the 2x2 scatter and the
// 3x3 normal equations solved by Gaussian elimination with partial pivoting.
struct Oracle {
  Point2D foot, normal, projection;
  Point3D coefficients;
};

Oracle oracleFit(const std::vector<Point2D>& pts, double width, int type, Point2D q) {
  std::vector<double> w;
  double total = 0, mx = 0, my = 0;
  for (const Point2D& p : pts) {
    const double x = distance(p, q) / width;
    w.push_back(type == 0 ? std::exp(-x * x) : 1.0 / (1.0 + std::pow(x, type)));
    total += w.back();
    mx += w.back() * p.x;
    my += w.back() * p.y;
  }
  mx /= total;
  my /= total;
  double a = 0, b = 0, c = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    a += w[i] * (pts[i].x - mx) * (pts[i].x - mx);
    b += w[i] * (pts[i].x - mx) * (pts[i].y - my);
    c += w[i] * (pts[i].y - my) * (pts[i].y - my);
  }
  // Smallest eigenvalue and its eigenvector; of the two equivalent forms take the longer one.
  const double lambda = 0.5 * (a + c) - std::hypot(0.5 * (a - c), b);
  double nx = b, ny = lambda - a;
  if (std::hypot(lambda - c, b) > std::hypot(nx, ny)) nx = lambda - c, ny = b;
  const double len = std::hypot(nx, ny);
  nx /= len;
  ny /= len;
  const double s = (mx - q.x) * nx + (my - q.y) * ny;
  const Point2D foot(q.x + s * nx, q.y + s * ny);
  const double tx = ny, ty = -nx;

  double m[3][4] = {};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double gx = pts[i].x - foot.x, gy = pts[i].y - foot.y;
    const double u = gx * tx + gy * ty, v = gx * nx + gy * ny;
    const double basis[3] = {1, u, u * u};
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) m[j][k] += w[i] * basis[j] * basis[k];
      m[j][3] += w[i] * v * basis[j];
    }
  }
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 3; ++row)
      if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
    for (int k = 0; k < 4; ++k) std::swap(m[col][k], m[pivot][k]);
    for (int row = col + 1; row < 3; ++row) {
      const double f = m[row][col] / m[col][col];
      for (int k = col; k < 4; ++k) m[row][k] -= f * m[col][k];
    }
  }
  double coef[3];
  for (int row = 2; row >= 0; --row) {
    double acc = m[row][3];
    for (int k = row + 1; k < 3; ++k) acc -= m[row][k] * coef[k];
    coef[row] = acc / m[row][row];
  }
  const double u = (q.x - foot.x) * tx + (q.y - foot.y) * ty;
  const double f = coef[0] + coef[1] * u + coef[2] * u * u;
  return {foot, Point2D(nx, ny), Point2D(foot.x + u * tx + f * nx, foot.y + u * ty + f * ny),
          Point3D(coef[0], coef[1], coef[2])};
}

// The line and quadratic that project() uses.
LocalFit localFitOf(const WeightedFits& fits, Point2D q) { return fits.fit(q); }
LocalFit localFitOf(const ReferenceFits& fits, Point2D q) {
  const LineFit line = fits.fitLine(q);
  return {line, mls::Quadratic::from(fits.fitQuadratic(q, line))};
}

// The fits' properties hold for the vectorised implementation and for the point-by-point one.
template <class Fits>
class WeightedFitsTest : public testing::Test {};
using Implementations = testing::Types<WeightedFits, ReferenceFits>;
TYPED_TEST_SUITE(WeightedFitsTest, Implementations);

TYPED_TEST(WeightedFitsTest, CollinearPointsGiveTheLineItself) {
  // Points on y = 0.3 + 0.5 x.
  std::vector<Point2D> pts;
  for (int i = 0; i <= 20; ++i) pts.emplace_back(i / 20.0, 0.3 + 0.5 * (i / 20.0));
  const Point2DList list = listOf(pts);
  const Point2D origin(0, 0.3), direction = Point2D(2, 1) * (1 / std::sqrt(5.0));
  const Point2D queries[] = {{0.4, 0.9}, {0.8, 0.2}, {0.5, 0.55}};
  for (int type : {0, 2}) {
    WeightParams params{0.25f, type};
    const TypeParam fits(pointsOf(list), params);
    for (const Point2D& q : queries) {
      SCOPED_TRACE(testing::Message() << "type " << type << " q " << q);
      const LineFit line = fits.fitLine(q);
      EXPECT_NEAR(line.normal.length(), 1.0, 1e-14);
      EXPECT_NEAR(line.normal.dot(direction), 0.0, 1e-13);
      const Point2D expectedFoot = origin + direction * (q - origin).dot(direction);
      EXPECT_NEAR(line.foot.x, expectedFoot.x, 1e-13);
      EXPECT_NEAR(line.foot.y, expectedFoot.y, 1e-13);
      const Point3D c = fits.fitQuadratic(q, line);
      EXPECT_NEAR(c.x, 0.0, 1e-13);
      EXPECT_NEAR(c.y, 0.0, 1e-13);
      EXPECT_NEAR(c.z, 0.0, 1e-12);
      const Point2D projected = fits.project(q);
      EXPECT_NEAR(projected.x, expectedFoot.x, 1e-13);
      EXPECT_NEAR(projected.y, expectedFoot.y, 1e-13);
    }
  }
}

TYPED_TEST(WeightedFitsTest, NinePointsOnAParabolaAreReproduced) {
  std::vector<Point2D> pts;
  for (int i = -4; i <= 4; ++i) pts.emplace_back(i / 10.0, (i / 10.0) * (i / 10.0));
  const Point2DList list = listOf(pts);
  for (int type : {0, 2}) {
    WeightParams params{0.125f, type};
    const TypeParam fits(pointsOf(list), params);
    for (const Point2D q : {Point2D(0, 0.2), Point2D(0, 0.5), Point2D(0, -0.3)}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " q " << q);
      const LineFit line = fits.fitLine(q);
      EXPECT_NEAR(line.normal.x, 0.0, 1e-15);
      EXPECT_NEAR(std::fabs(line.normal.y), 1.0, 1e-15);
      EXPECT_NEAR(line.tangent().y, 0.0, 1e-15);
      // The foot is (0, weighted mean height), strictly inside the range of the heights.
      EXPECT_NEAR(line.foot.x, 0.0, 1e-15);
      EXPECT_GT(line.foot.y, 0.0);
      EXPECT_LT(line.foot.y, 0.16);
      // v = ±(u^2 - mean height) in the frame of the foot.
      const Point3D c = fits.fitQuadratic(q, line);
      const double sign = line.normal.y;
      EXPECT_NEAR(c.x, -sign * line.foot.y, 1e-14);
      EXPECT_NEAR(c.y, 0.0, 1e-14);
      EXPECT_NEAR(c.z, sign, 1e-13);
      for (double u = -0.5; u <= 0.5; u += 0.125) {
        const Point2D onCurve = evaluateCurve(line, c, u);
        EXPECT_NEAR(onCurve.y, onCurve.x * onCurve.x, 1e-13) << "u " << u;
      }
      const Point2D projected = fits.project(q);
      EXPECT_NEAR(projected.x, 0.0, 1e-15);
      EXPECT_NEAR(projected.y, 0.0, 2e-15);
    }
  }
}

// Noisy samples of a circle and of a sine wave, with query points scattered around each curve.
struct Cloud {
  std::vector<Point2D> points, queries;
};

std::vector<Cloud> randomClouds() {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<Cloud> clouds(2);
  for (int i = 0; i < 300; ++i) {
    const double a = 2 * std::numbers::pi * unit(rng);
    clouds[0].points.emplace_back(0.5 + 0.35 * std::cos(a) + noise(rng), 0.5 + 0.35 * std::sin(a) + noise(rng));
    const double x = unit(rng);
    clouds[1].points.emplace_back(x, 0.5 + 0.2 * std::sin(6 * x) + noise(rng));
  }
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * std::numbers::pi * unit(rng), r = 0.35 + 0.1 * (unit(rng) - 0.5);
    clouds[0].queries.emplace_back(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
    const double x = 0.1 + 0.8 * unit(rng);
    clouds[1].queries.emplace_back(x, 0.5 + 0.2 * std::sin(6 * x) + 0.1 * (unit(rng) - 0.5));
  }
  return clouds;
}

TYPED_TEST(WeightedFitsTest, AgreesWithAnIndependentSolveOnRandomClouds) {
  for (const Cloud& cloud : randomClouds()) {
    const Point2DList list = listOf(cloud.points);
    for (float width : {0.05f, 0.2f}) {
      for (int type : kWeightTypes) {
        WeightParams params{width, type};
        const TypeParam fits(pointsOf(list), params);
        for (const Point2D& q : cloud.queries) {
          SCOPED_TRACE(testing::Message() << "width " << width << " type " << type << " q " << q);
          const Oracle expected = oracleFit(cloud.points, width, type, q);
          const LineFit line = fits.fitLine(q);
          const Point3D c = fits.fitQuadratic(q, line);
          ASSERT_TRUE(fitIsFinite(line, c));
          const double sign = line.normal.dot(expected.normal) < 0 ? -1.0 : 1.0;
          EXPECT_NEAR(line.normal.x, sign * expected.normal.x, 1e-13);
          EXPECT_NEAR(line.normal.y, sign * expected.normal.y, 1e-13);
          EXPECT_NEAR(line.foot.x, expected.foot.x, 1e-13);
          EXPECT_NEAR(line.foot.y, expected.foot.y, 1e-13);
          const Point2D projected = fits.project(q);
          EXPECT_NEAR(projected.x, expected.projection.x, 1e-13);
          EXPECT_NEAR(projected.y, expected.projection.y, 1e-13);
          // The same local curve, whichever way each normal points.
          for (double u : {-0.1, 0.1}) {
            const Point2D a = evaluateCurve(line, c, u);
            const Point2D b = evaluateCurve({expected.foot, expected.normal}, expected.coefficients, sign * u);
            EXPECT_NEAR(a.x, b.x, 1e-13) << "u " << u;
            EXPECT_NEAR(a.y, b.y, 1e-13) << "u " << u;
          }
          // The projection lies on its local curve, above q's tangent coordinate (up to the rounding
          // of the foot, which moves that coordinate and so the curve's height by the slope c1).
          const LocalFit local = localFitOf(fits, q);
          const Point2D onCurve =
              evaluateCurve(local.line, local.quadratic.asPoint3D(), (q - local.line.foot).dot(local.line.tangent()));
          EXPECT_NEAR(projected.x, onCurve.x, 1e-15 * (1 + std::fabs(local.quadratic.asPoint3D().y)));
          EXPECT_NEAR(projected.y, onCurve.y, 1e-15 * (1 + std::fabs(local.quadratic.asPoint3D().y)));
        }
      }
    }
  }
}

TYPED_TEST(WeightedFitsTest, FlippingTheNormalChangesNothingDrawn) {
  const Cloud cloud = randomClouds()[1];
  const Point2DList list = listOf(cloud.points);
  WeightParams params{0.1f, 0};
  const TypeParam fits(pointsOf(list), params);
  for (const Point2D& q : cloud.queries) {
    SCOPED_TRACE(q);
    const LineFit line = fits.fitLine(q);
    const LineFit flipped{line.foot, -line.normal};
    const Point3D c = fits.fitQuadratic(q, line);
    const Point3D cf = fits.fitQuadratic(q, flipped);
    // u and v both change sign: c0 and c2 flip, c1 stays, and the curve is the same point set traced
    // the other way.
    EXPECT_NEAR(cf.x, -c.x, 1e-12);
    EXPECT_NEAR(cf.y, c.y, 1e-12);
    EXPECT_NEAR(cf.z, -c.z, 1e-9);
    for (double u = -0.2; u <= 0.2; u += 0.05) {
      const Point2D a = evaluateCurve(line, c, u), b = evaluateCurve(flipped, cf, -u);
      EXPECT_NEAR(a.x, b.x, 1e-12) << "u " << u;
      EXPECT_NEAR(a.y, b.y, 1e-12) << "u " << u;
    }
    const Point2D projected = fits.project(q);
    const Point2D viaFlipped = evaluateCurve(flipped, cf, (q - flipped.foot).dot(flipped.tangent()));
    EXPECT_NEAR(projected.x, viaFlipped.x, 1e-12);
    EXPECT_NEAR(projected.y, viaFlipped.y, 1e-12);
  }
}

TYPED_TEST(WeightedFitsTest, ZeroTotalWeightGivesNonFiniteResults) {
  const Point2DList points = listOf({{0.2, 0.3}, {0.5, 0.5}, {0.7, 0.4}, {0.9, 0.8}});
  const std::span<const Point2D> some = pointsOf(points), none;
  struct Case {
    const char* name;
    std::span<const Point2D> points;
    WeightParams params;
    Point2D q;
  } cases[] = {
      {"width 0", some, {0.0f, 0}, {0.4, 0.4}},
      {"width 0, inverse", some, {0.0f, 2}, {0.4, 0.4}},
      {"width 0, q on a point", some, {0.0f, 0}, {0.5, 0.5}},
      {"Gaussian underflow", some, {0.125f, 0}, {40.0, 40.0}},
      {"no points", some.first(0), {0.125f, 0}, {0.5, 0.5}},
      {"no points, inverse", some.first(0), {0.125f, 3}, {0.5, 0.5}},
      {"empty view", none, {0.125f, 0}, {0.5, 0.5}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const TypeParam fits(tc.points, tc.params);
    const LineFit line = fits.fitLine(tc.q);
    EXPECT_FALSE(line.isFinite());
    EXPECT_FALSE(fitIsFinite(line, fits.fitQuadratic(tc.q, line)));
    EXPECT_FALSE(isFinite(fits.project(tc.q)));
  }
  // Inverse-power weights never vanish, so the same far query still gives a fit.
  WeightParams inverse{0.125f, 8};
  const TypeParam fits(pointsOf(points), inverse);
  const LineFit line = fits.fitLine({40.0, 40.0});
  EXPECT_TRUE(fitIsFinite(line, fits.fitQuadratic({40.0, 40.0}, line)));
}

// fit() gives the line and the quadratic of fitLine and fitQuadratic, whether it takes them from one
// pass of moments about q or, for q far from the weighted points' centroid or line, from passes
// about these.
TEST(VectorisedFitsTest, OnePassFitMatchesTheSeparateFits) {
  for (const Cloud& cloud : randomClouds()) {
    const Point2DList list = listOf(cloud.points);
    std::vector<Point2D> queries = cloud.queries;
    for (const Point2D& q : cloud.queries) queries.push_back(q + Point2D(0.15, -0.1));  // off the curve
    for (float width : {0.05f, 0.2f}) {
      for (int type : {0, 1, 8}) {
        WeightParams params{width, type};
        const WeightedFits fits(pointsOf(list), params);
        for (const Point2D& q : queries) {
          SCOPED_TRACE(testing::Message() << "width " << width << " type " << type << " q " << q);
          const LocalFit one = fits.fit(q);
          const LineFit line = fits.fitLine(q);
          const Point3D c = fits.fitQuadratic(q, line);
          ASSERT_TRUE(fitIsFinite(one.line, one.quadratic.asPoint3D()));
          const double sign = one.line.normal.dot(line.normal) < 0 ? -1.0 : 1.0;
          EXPECT_NEAR(one.line.normal.x, sign * line.normal.x, 1e-12);
          EXPECT_NEAR(one.line.normal.y, sign * line.normal.y, 1e-12);
          EXPECT_NEAR(one.line.foot.x, line.foot.x, 1e-13);
          EXPECT_NEAR(one.line.foot.y, line.foot.y, 1e-13);
          for (double u : {-0.1, 0.0, 0.1}) {
            const Point2D a = evaluateCurve(one.line, one.quadratic.asPoint3D(), u), b = evaluateCurve(line, c, sign * u);
            EXPECT_NEAR(a.x, b.x, 1e-11) << "u " << u;
            EXPECT_NEAR(a.y, b.y, 1e-11) << "u " << u;
          }
        }
      }
    }
  }
}

// Orders without a kernel of their own (any n > 0 by repeated squaring) give the reference's results.
TEST(VectorisedFitsTest, OtherOrdersMatchTheReference) {
  const Cloud cloud = randomClouds()[0];
  const Point2DList list = listOf(cloud.points);
  for (int type : {5, 7, 12, 16}) {
    WeightParams params{0.1f, type};
    const WeightedFits fits(pointsOf(list), params);
    const ReferenceFits reference(pointsOf(list), params);
    for (const Point2D& q : cloud.queries) {
      SCOPED_TRACE(testing::Message() << "type " << type << " q " << q);
      const LineFit a = fits.fitLine(q), b = reference.fitLine(q);
      EXPECT_NEAR(std::fabs(a.normal.dot(b.normal)), 1.0, 1e-13);
      EXPECT_NEAR(a.foot.x, b.foot.x, 1e-13);
      EXPECT_NEAR(a.foot.y, b.foot.y, 1e-13);
      const Point2D pa = fits.project(q), pb = reference.project(q);
      EXPECT_NEAR(pa.x, pb.x, 1e-13);
      EXPECT_NEAR(pa.y, pb.y, 1e-13);
    }
  }
}

// There is no weight function of a negative type: making fits with one is a caller's error, caught
// where the parameters enter rather than by a slow path in every fit.
TEST(VectorisedFitsDeathTest, NegativeWeightTypeIsAFatalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Point2DList list = listOf({{0.2, 0.3}, {0.5, 0.5}, {0.7, 0.4}});
  for (int type : {-1, -2}) {
    SCOPED_TRACE(type);
    EXPECT_DEATH(WeightedFits(pointsOf(list), WeightParams{0.1f, type}), "weightType >= 0");
  }
  EXPECT_EQ(WeightedFits(pointsOf(list), WeightParams{0.1f, 0}).weight(0.0), 1.0);
}

// Lists of every length up to 40 points: the vector loops end in a partial vector of each possible
// length, and the two halves of a pass in different places.
TEST(VectorisedFitsTest, EveryListLengthMatchesTheReference) {
  std::mt19937 rng{0};
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<Point2D> pts;
  for (int i = 0; i < 40; ++i) pts.emplace_back(0.3 + 0.01 * i, 0.5 + 0.5 * (0.01 * i) * (0.01 * i) + noise(rng));
  const Point2D q(0.45, 0.52);
  for (int type : {0, 3}) {
    WeightParams params{0.3f, type};
    for (std::size_t count = 2; count <= pts.size(); ++count) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << count << " points");
      const Point2DList list = listOf(std::vector<Point2D>(pts.begin(), pts.begin() + count));
      const WeightedFits fits(pointsOf(list), params);
      const ReferenceFits reference(pointsOf(list), params);
      const LineFit a = fits.fitLine(q), b = reference.fitLine(q);
      EXPECT_NEAR(std::fabs(a.normal.dot(b.normal)), 1.0, 1e-12);
      EXPECT_NEAR(a.foot.x, b.foot.x, 1e-12);
      EXPECT_NEAR(a.foot.y, b.foot.y, 1e-12);
      if (count < 3) continue;  // two points leave the quadratic undetermined
      const Point2D pa = fits.project(q), pb = reference.project(q);
      EXPECT_NEAR(pa.x, pb.x, 1e-10);
      EXPECT_NEAR(pa.y, pb.y, 1e-10);
    }
  }
}

bool sameBits(const Point2D& a, const Point2D& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Lists large enough for two threads: the results are those of the reference, the same bits on every
// call, and the same when two callers compete for the helper thread (one of them then runs both
// halves itself).
TEST(VectorisedFitsTest, LargeListsGiveTheSameBitsOnEveryCallAndThread) {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Point2DList list;
  for (int i = 0; i < 60001; ++i) {
    const double x = unit(rng);
    list.add(Point2D(x, unit(rng)));
  }
  const std::vector<Point2D> queries = {{0.3, 0.4}, {0.5, 0.5}, {0.8, 0.15}};
  for (int type : {0, 2}) {
    SCOPED_TRACE(type);
    WeightParams params{0.025f, type};
    const WeightedFits fits(pointsOf(list), params);
    const ReferenceFits reference(pointsOf(list), params);
    std::vector<Point2D> first;
    for (const Point2D& q : queries) {
      first.push_back(fits.project(q));
      const Point2D expected = reference.project(q);
      EXPECT_NEAR(first.back().x, expected.x, 1e-12);
      EXPECT_NEAR(first.back().y, expected.y, 1e-12);
    }
    std::vector<Point2D> results[2];
    auto work = [&](int k) {
      for (int round = 0; round < 20; ++round) {
        for (const Point2D& q : queries) results[k].push_back(fits.project(q));
      }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    for (const std::vector<Point2D>& r : results) {
      ASSERT_EQ(r.size(), 20 * queries.size());
      for (std::size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(sameBits(r[i], first[i % queries.size()])) << i;
    }
  }
}

}  // namespace
