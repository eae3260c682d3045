// The fits the panel draws: from the engine for Gaussian weights, equal to the full pass within the
// engine's accuracy rule (1e-12 of the width) for the line, the quadratic and the projection path;
// from the full pass itself for the inverse powers; computed once while nothing changes and again
// as soon as the probe, the width, the weight type, the point list or its size changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <span>

#include "app/fitViewable.h"
#include "app/pointOrder.h"
#include "viewableTesting.h"

namespace {

Point2DList noisyCircle(int count) { return viewtest::noisyCircle(count, 3); }

double distance(Point2D a, Point2D b) { return std::hypot(a.x - b.x, a.y - b.y); }
bool same(Point2D a, Point2D b) { return a.x == b.x && a.y == b.y; }
bool same(const std::vector<Point2D>& a, const std::vector<Point2D>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (!same(a[i], b[i])) return false;
  return true;
}

// Also where the points are put in the order of an index that the engine shares (as the program
// does at start-up): its fits on the reordered list equal the full pass on the list as read.
TEST(PanelFitsTest, EngineFitsEqualTheFullPassWithinTheAccuracyRule) {
  const Point2DList points = noisyCircle(PanelFits::ENGINE_THRESHOLD + 1000);
  Point2DList reordered = points;
  const auto index = orderForQueries(reordered);
  ASSERT_TRUE(index);
  for (float width : {0.005f, 0.025f, 0.125f}) {
    for (Point2D probe : {Point2D(0.9, 0.5), Point2D(0.52, 0.11), Point2D(0.5, 0.5), Point2D(1.0, 0.6)}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", probe " << probe);
      // Beyond a few widths from every point one point holds nearly all the weight and the
      // quadratic is not determined: no two ways of summing agree there.
      double nearest = INFINITY;
      for (int i = 0; i < points.size(); i++) nearest = std::min(nearest, distance(points[i], probe));
      if (nearest > 10.0 * width) continue;
      const WeightParams params{width, 0};
      for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared index, reordered points" : "own index");
        PanelFits engine, full;
        full.useEngine = false;
        if (shared) engine.shareIndex(index);
        const Point2DList* fitted = shared ? &reordered : &points;
        const LocalFit a = engine.fit(fitted, params, probe), b = full.fit(&points, params, probe);
        ASSERT_NE(engine.engineIndex(), nullptr);
        EXPECT_EQ(engine.engineIndex() == index.get(), shared);
        const double tolerance = 1e-12 * width;
        ASSERT_EQ(a.line.isFinite(), b.line.isFinite());
        if (!b.line.isFinite()) continue;
        EXPECT_LE(distance(a.line.foot, b.line.foot), tolerance);
        // The normal's sign is the solver's choice; the curve does not depend on it.
        EXPECT_LE(std::min(distance(a.line.normal, b.line.normal), distance(a.line.normal, b.line.normal * -1.0)),
                  1e-12);
        for (double u : {-2.0 * width, 0.0, 2.0 * width}) {
          const double ua = a.line.normal.dot(b.line.normal) > 0 ? u : -u;
          EXPECT_LE(distance(a.at(ua), b.at(u)),
                    tolerance)
              << "u " << u;
        }
        const std::vector<Point2D> pa = engine.projectionPath(fitted, params, probe, 20),
                                   pb = full.projectionPath(&points, params, probe, 20);
        ASSERT_EQ(pa.size(), pb.size());
        for (std::size_t k = 0; k < pa.size(); k++) EXPECT_LE(distance(pa[k], pb[k]), 20 * tolerance) << "step " << k;
      }
    }
  }
}

TEST(PanelFitsTest, InversePowersUseTheFullPass) {
  const Point2DList points = noisyCircle(3000);
  const WeightParams params{0.05f, 2};
  PanelFits fits;
  const LocalFit a = fits.fit(&points, params, {0.8, 0.6});
  const LocalFit b =
      WeightedFits(std::span(points.data(), static_cast<std::size_t>(points.size())), params).fit({0.8, 0.6});
  EXPECT_TRUE(same(a.line.foot, b.line.foot));
  EXPECT_TRUE(same(a.line.normal, b.line.normal));
  EXPECT_TRUE(a.quadratic.c0 == b.quadratic.c0 && a.quadratic.c1 == b.quadratic.c1 &&
              a.quadratic.c2 == b.quadratic.c2);
}

TEST(PanelFitsTest, FramesWhereNothingChangedComputeNoFits) {
  Point2DList points = noisyCircle(5000);
  FitViewable panel(&points);
  const int rect[4] = {0, 0, 400, 400};
  panel.setViewport(rect);
  panel.showLine = panel.showQuadratic = 1;
  panel.projectionCount = 10;
  panel.setWidth(0.03f);
  panel.probes[0] = {0.9, 0.5};

  // What one frame asks for: the shapes and the projection path of every probe.
  const auto frame = [&panel] {
    const std::vector<FitShape> shapes = panel.fitShapes();
    for (const Point2D& q : panel.probes) panel.projectionPath(q);
    return shapes;
  };
  const std::vector<FitShape> first = frame();
  const long afterFirst = panel.panelFits().computedFits();
  // One fit for the line and quadratic and one per projection, fewer once the path repeats itself.
  EXPECT_GT(afterFirst, 2);
  EXPECT_LE(afterFirst, 11);
  const std::vector<FitShape> again = frame();
  EXPECT_EQ(panel.panelFits().computedFits(), afterFirst) << "nothing moved";
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(same(again[0].quadratic, first[0].quadratic));

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"probe moved", [&] { panel.probes[0].x += 1e-9; }},
      {"width", [&] { panel.setWidth(0.031f); }},
      {"weight type", [&] { panel.setWeightType(3); }},
      {"point added",
       [&] {
         points.add({0.9, 0.5});
       }},
      {"points moved in place, cache dropped",
       [&] {
         points[0] = {0.1, 0.1};
         panel.invalidateRingCache();
       }},
  };
  // The path is the sequence of projections however much of it repeats.
  const WeightedFits full(std::span(points.data(), static_cast<std::size_t>(points.size())), panel.params);
  Point2D q = panel.probes[0];
  const std::vector<Point2D> path = panel.projectionPath(q);
  ASSERT_EQ(path.size(), 10u);
  for (std::size_t k = 0; k < path.size(); k++) {
    q = full.project(q);
    EXPECT_TRUE(same(path[k], q)) << "step " << k;
  }

  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const long before = panel.panelFits().computedFits();
    change.apply();
    frame();
    const long after = panel.panelFits().computedFits();
    EXPECT_GT(after, before + 2);
    EXPECT_LE(after, before + 11);
    frame();
    EXPECT_EQ(panel.panelFits().computedFits(), after);
  }
}

}  // namespace
