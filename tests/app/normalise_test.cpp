#include "app/model/normalise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

Point2DList listOf(const std::vector<Point2D>& pts) {
  Point2DList list;
  for (const Point2D& p : pts) list.add(p);
  return list;
}

double distanceFromCentre(const Point2D& p) { return std::hypot(p.x - 0.5, p.y - 0.5); }

TEST(NormaliseTest, ThreePointExample) {
  // Mirrored: (0, 0), (2, 0), (0, 2); centroid (2/3, 2/3); the two far points at sqrt(20)/3.
  Point2DList list = listOf({{0, 0}, {2, 0}, {0, -2}});
  normalisePoints(list);
  ASSERT_EQ(list.size(), 3);
  const double s = 3 / (2 * std::sqrt(20.0));  // 1 / (2 r), up to the float rounding of r and s
  const Point2D expected[] = {{0.5 - 2.0 / 3 * s, 0.5 - 2.0 / 3 * s},
                              {0.5 + 4.0 / 3 * s, 0.5 - 2.0 / 3 * s},
                              {0.5 - 2.0 / 3 * s, 0.5 + 4.0 / 3 * s}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(list[i].x, expected[i].x, 1e-7);
    EXPECT_NEAR(list[i].y, expected[i].y, 1e-7);
  }
  EXPECT_LT(distanceFromCentre(list[0]), 0.5);
  EXPECT_NEAR(distanceFromCentre(list[1]), 0.5, 1e-7);
  EXPECT_NEAR(distanceFromCentre(list[2]), 0.5, 1e-7);
}

TEST(NormaliseTest, RandomSetFillsTheDiscMirroredAndUndistorted) {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> coord(-50.0, 120.0);
  std::vector<Point2D> original;
  for (int i = 0; i < 40; ++i) original.emplace_back(coord(rng), coord(rng));
  Point2DList list = listOf(original);
  normalisePoints(list);
  ASSERT_EQ(list.size(), 40);

  Point2D mean;
  double farthest = 0;
  for (int i = 0; i < list.size(); ++i) {
    mean += list[i];
    farthest = std::max(farthest, distanceFromCentre(list[i]));
  }
  mean /= list.size();
  EXPECT_NEAR(mean.x, 0.5, 1e-12);
  EXPECT_NEAR(mean.y, 0.5, 1e-12);
  EXPECT_NEAR(farthest, 0.5, 1e-7);
  EXPECT_LE(farthest, 0.5 + 1e-7);

  // The point with the smallest y in the file ends highest.
  auto lowestInFile = std::min_element(original.begin(), original.end(), [](auto& a, auto& b) { return a.y < b.y; });
  int highest = 0;
  for (int i = 1; i < list.size(); ++i)
    if (list[i].y > list[highest].y) highest = i;
  EXPECT_EQ(highest, lowestInFile - original.begin());

  // A uniform scale with y mirrored: every difference maps to the same multiple of (dx, -dy).
  const double scale = (list[1].x - list[0].x) / (original[1].x - original[0].x);
  EXPECT_GT(scale, 0);
  for (int i = 1; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(list[i].x - list[0].x, scale * (original[i].x - original[0].x), 1e-12);
    EXPECT_NEAR(list[i].y - list[0].y, -scale * (original[i].y - original[0].y), 1e-12);
  }
}

TEST(NormaliseTest, CoincidentPointsGoToTheCentre) {
  const std::vector<std::vector<Point2D>> sets = {
      {{3, -7}},
      // The mean of these is off by rounding, so centring alone leaves a tiny non-zero extent.
      std::vector<Point2D>(6, Point2D(0.1, 0.2)),
      {{0, 0}, {0, 0}},
  };
  for (const auto& set : sets) {
    SCOPED_TRACE(set.size());
    Point2DList list = listOf(set);
    normalisePoints(list);
    ASSERT_EQ(list.size(), static_cast<int>(set.size()));
    for (int i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].x, 0.5);
      EXPECT_EQ(list[i].y, 0.5);
    }
  }
}

// Sets near the float limits, where the float distance or the float scale overflows, and ordinary ones:
// every set is spread over the disc of radius 0.5 about the centre, points that differ stay apart,
// and the returned transform maps the normalised points back to the file's points (and the file's
// points to the normalised ones, to the bit).
TEST(NormaliseTest, AnyExtentIsSpreadOverTheSquareAndMapsBack) {
  const float tiny = 1e-40f;  // subnormal: a float scale of 1 / (2 r) would overflow
  struct Case {
    const char* name;
    std::vector<Point2D> points;
  } cases[] = {
      {"ordinary", {{0, 0}, {2, 0}, {0, -2}, {1.5, 7.25}}},
      {"near the float limit", {{3e38, 3e38}, {-3e38, -3e38}, {0, 0}, {1e38, -1e38}}},
      {"largest floats", {{FLT_MAX, -FLT_MAX}, {-FLT_MAX, FLT_MAX}}},
      {"1e-40 apart", {{0, 0}, {tiny, 0}, {0, tiny}, {tiny, 2 * tiny}}},
      {"one subnormal step apart", {{0, 0}, {0, std::numeric_limits<float>::denorm_min()}}},
      {"tiny offset far away", {{1e30f, 5}, {1e30f, 5 + 4.76837158e-7f}, {1e30f, 5 - 4.76837158e-7f}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Point2DList list = listOf(tc.points);
    const NormaliseTransform transform = normalisePoints(list);
    ASSERT_EQ(list.size(), static_cast<int>(tc.points.size()));
    EXPECT_TRUE(transform.mirrorY);
    EXPECT_GT(transform.scale, 0.0);
    double farthest = 0;
    for (int i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(isFinite(list[i]));
      farthest = std::max(farthest, distanceFromCentre(list[i]));
      for (int j = 0; j < i; ++j) {
        if (tc.points[i] == tc.points[j]) continue;
        EXPECT_GT(std::hypot(list[i].x - list[j].x, list[i].y - list[j].y), 1e-3) << "from " << j;
      }
    }
    EXPECT_NEAR(farthest, 0.5, 1e-6);
    EXPECT_LE(farthest, 0.5 + 1e-7);
    for (int i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(i);
      const Point2D world = transform.toWorld(tc.points[i]);
      EXPECT_EQ(std::memcmp(&world, &list[i], sizeof world), 0) << world << " " << list[i];
      // Back in the file's coordinates within rounding: a few ulps of the world coordinates (which
      // span 1 / scale file units) and of the coordinate itself.
      const Point2D back = transform.toFile(list[i]);
      for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(back[k], tc.points[i][k], 1e-14 / transform.scale + 1e-15 * std::fabs(tc.points[i][k])) << k;
      }
    }
  }
}

// Away from the float limits the distance and the scale are rounded to floats as they always were.
TEST(NormaliseTest, OrdinarySetsKeepTheFloatScale) {
  Point2DList list = listOf({{0, 0}, {2, 0}, {0, -2}});
  const NormaliseTransform transform = normalisePoints(list);
  const float r = static_cast<float>(std::sqrt(20.0) / 3);
  EXPECT_EQ(transform.scale, static_cast<double>(static_cast<float>(1.0 / (2.0 * r))));
  EXPECT_EQ(transform.offset, Point2D(0.5, 0.5));
}

TEST(NormaliseTest, CoincidentPointsMapBackToTheirPoint) {
  Point2DList list = listOf(std::vector<Point2D>(3, Point2D(0.1, -7)));
  const NormaliseTransform transform = normalisePoints(list);
  EXPECT_EQ(transform.scale, 0.0);
  EXPECT_EQ(transform.toWorld(Point2D(0.1, -7)), Point2D(0.5, 0.5));
  EXPECT_EQ(transform.toFile(list[0]), Point2D(0.1, -7));
}

TEST(NormaliseTest, EmptyListStaysEmpty) {
  Point2DList list;
  normalisePoints(list);
  EXPECT_EQ(list.size(), 0);
}

}  // namespace
