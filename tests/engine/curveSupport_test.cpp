// The curve the field worker publishes is the part of the zero set that the data support: no pieces
// between the arms of the bundled spiral or between two parallel lines, the whole of a circle and a sine.
#include "engine/curveSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "engine/fieldWorker.h"

namespace {

using Clock = std::chrono::steady_clock;

double segmentDistance(Point2D p, Point2D a, Point2D b) {
  const Point2D d = b - a;
  const double t = std::clamp((p - a).dot(d) / d.dot(d), 0.0, 1.0);
  return (p - (a + d * t)).length();
}

double polylineDistance(Point2D p, const std::vector<Point2D>& line) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k + 1 < line.size(); ++k) best = std::min(best, segmentDistance(p, line[k], line[k + 1]));
  return best;
}

double length(const std::vector<mls::Polyline>& lines) {
  double total = 0;
  for (const mls::Polyline& line : lines)
    for (std::size_t k = 0; k + 1 < line.size(); ++k) total += (line[k + 1] - line[k]).length();
  return total;
}

// The bundled sample as the viewer shows it: y mirrored, the centroid moved to (0.5, 0.5) and scaled
// by 1 / (2 r) (r the largest distance from the centroid, both rounded to floats), in file order.
std::vector<Point2D> bundledSample() {
  std::ifstream in(std::string(ORRELIN_SOURCE_DIR) + "/data/sample.txt");
  std::vector<Point2D> points;
  double x, y;
  while (in >> x >> y) points.emplace_back(x, -y);
  Point2D centre(0, 0);
  for (const Point2D& p : points) centre = centre + p;
  centre = centre / static_cast<double>(points.size());
  double r = 0;
  for (const Point2D& p : points) r = std::max(r, (p - centre).length());
  const double scale = static_cast<float>(1.0 / (2.0 * static_cast<float>(r)));
  for (Point2D& p : points) p = (p - centre) * scale + Point2D(0.5, 0.5);
  return points;
}

// The complete curve the worker publishes for `points` at `width` (Gaussian), computed as the
// viewer's curve view asks for it, on a grid over the unit square with `columns` samples a side.
std::vector<mls::Polyline> publishedCurve(std::vector<Point2D> points, double width, int columns = 201) {
  mls::FieldWorker worker;
  mls::FieldRequest r;
  r.generation = 1;
  r.points = std::make_shared<const std::vector<Point2D>>(std::move(points));
  r.kernel = mls::Kernel::gaussian();
  r.width = width;
  const double spacing = 1.0 / (columns - 1);
  r.grid = mls::SampleGrid({0, 0}, {spacing, spacing}, columns, columns);
  r.options.levels = 5;
  r.options.farFactor = 2.0;
  r.options.fillTolerance = spacing / 20;
  r.options.farValue = 4 * width;
  worker.request(std::move(r));
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    const auto result = worker.latest();
    if (result && result->complete()) return result->curve;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no complete result";
  return {};
}

struct Case {
  std::string name;
  std::vector<Point2D> points;
  double width;
  // Distance from a point to the curve the points sample.
  std::function<double(Point2D)> distance;
  // Points of the true curve that drawn curve must pass near (no holes), and its length within the grid.
  std::vector<Point2D> along;
  double trueLength;  // 0: not checked
  // Where the curve may run on past the data: vertices within a width of these are not checked.
  std::vector<Point2D> ends;
};

std::vector<Case> cases() {
  std::mt19937 random(29);
  std::normal_distribution<double> normal;
  std::vector<Case> all;

  // The spiral with the width slider at a third of its track (width = value / 5).
  {
    Case c{"spiral", bundledSample(), 1.0 / 15, {}, {}, 0.0, {}};
    const std::vector<Point2D> data = c.points;
    c.distance = [data](Point2D p) { return polylineDistance(p, data); };
    c.along = data;
    c.ends = {data.front(), data.back()};
    all.push_back(std::move(c));
  }
  // Two noisy lines two widths apart, longer than the grid: no ends in sight.
  {
    const double width = 0.05, low = 0.45, high = 0.55;
    Case c{"parallel lines", {}, width, {}, {}, 2.0, {}};
    for (int k = 0; k < 800; ++k) {
      const double x = -0.3 + 1.6 * k / 799;
      c.points.emplace_back(x, low + 0.1 * width * normal(random));
      c.points.emplace_back(x, high + 0.1 * width * normal(random));
    }
    c.distance = [=](Point2D p) { return std::min(std::abs(p.y - low), std::abs(p.y - high)); };
    for (int k = 0; k <= 100; ++k) c.along.push_back({0.01 + 0.98 * k / 100, k % 2 ? low : high});
    all.push_back(std::move(c));
  }
  // A noisy circle.
  {
    const double radius = 0.3;
    Case c{"circle", {}, 0.03, {}, {}, 2 * M_PI * radius, {}};
    for (int k = 0; k < 300; ++k) {
      const double a = 2 * M_PI * k / 300;
      c.points.emplace_back(0.5 + radius * std::cos(a) + 0.003 * normal(random),
                            0.5 + radius * std::sin(a) + 0.003 * normal(random));
    }
    c.distance = [=](Point2D p) { return std::abs((p - Point2D(0.5, 0.5)).length() - radius); };
    for (int k = 0; k < 100; ++k)
      c.along.push_back(Point2D(0.5, 0.5) + Point2D(std::cos(k * 0.0628), std::sin(k * 0.0628)) * radius);
    all.push_back(std::move(c));
  }
  // A noisy sine across the whole grid, two periods.
  {
    const auto sine = [](double x) { return 0.5 + 0.2 * std::sin(4 * M_PI * x); };
    Case c{"sine", {}, 0.03, {}, {}, 0.0, {}};
    for (int k = 0; k < 500; ++k) {
      const double x = -0.1 + 1.2 * k / 499;
      c.points.emplace_back(x, sine(x) + 0.003 * normal(random));
    }
    std::vector<Point2D> truth;
    for (int k = 0; k <= 4000; ++k) truth.push_back({-0.1 + 1.2 * k / 4000, sine(-0.1 + 1.2 * k / 4000)});
    c.distance = [truth](Point2D p) { return polylineDistance(p, truth); };
    for (std::size_t k = 0; k + 1 < truth.size(); ++k) {
      if (truth[k].x >= 0.01 && truth[k].x <= 0.99 && k % 40 == 0) c.along.push_back(truth[k]);
      if (truth[k].x >= 0 && truth[k + 1].x <= 1) c.trueLength += (truth[k + 1] - truth[k]).length();
    }
    all.push_back(std::move(c));
  }
  return all;
}

// Every vertex of the published curve lies near the true curve (a fifth of a width: the curve's own
// smoothing and noise), except where it runs on past the ends of the data; the curve passes near
// every point of the true curve, and its length is that of the true curve.
TEST(CurveSupportTest, PublishedCurveIsTheCurveTheDataSupport) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<mls::Polyline> curve = publishedCurve(c.points, c.width);
    double worst = 0;
    Point2D worstAt;
    for (const mls::Polyline& line : curve)
      for (const Point2D& p : line) {
        bool nearEnd = false;
        for (const Point2D& end : c.ends) nearEnd = nearEnd || (p - end).length() <= c.width;
        if (!nearEnd && c.distance(p) > worst) worst = c.distance(p), worstAt = p;
      }
    EXPECT_LE(worst, 0.2 * c.width) << "a piece of curve at (" << worstAt.x << ", " << worstAt.y << ")";

    double hole = 0;
    for (const Point2D& a : c.along) {
      double nearest = std::numeric_limits<double>::infinity();
      for (const mls::Polyline& line : curve)
        for (const Point2D& p : line) nearest = std::min(nearest, (p - a).length());
      hole = std::max(hole, nearest);
    }
    EXPECT_LE(hole, 0.5 * c.width) << "the curve misses part of the data";
    if (c.trueLength > 0) {
      EXPECT_NEAR(length(curve), c.trueLength, 0.03 * c.trueLength);
    }
  }
}

// The circle is one closed line, as traced; the sine, crossing the grid, one open line.
TEST(CurveSupportTest, WholeCurvesStayWhole) {
  const std::vector<Case> all = cases();
  for (const Case& c : all) {
    if (c.name != "circle" && c.name != "sine") continue;
    SCOPED_TRACE(c.name);
    const std::vector<mls::Polyline> curve = publishedCurve(c.points, c.width);
    ASSERT_EQ(curve.size(), 1u);
    EXPECT_EQ(curve[0].front() == curve[0].back(), c.name == "circle");
  }
}

// Cutting: a line is cut at its unsupported points, a closed line that is cut opens at them, and
// single supported points between unsupported ones are dropped.
TEST(CurveSupportTest, CutsLinesAtUnsupportedPoints) {
  // Samples along y = 0.5 from x = 0 to 0.4: points of that line within reach are supported, points
  // off it or beyond the samples are not.
  std::vector<Point2D> samples;
  for (int k = 0; k <= 40; ++k) samples.push_back({0.01 * k, 0.5});
  const mls::MlsEngine engine(samples, mls::Kernel::gaussian(), mls::WidthRule::fixed(0.05));
  mls::CurveSupport support(engine);
  EXPECT_TRUE(support.supports({0.2, 0.5}));
  EXPECT_TRUE(support.supports({0.2, 0.502}));
  EXPECT_FALSE(support.supports({0.2, 0.53}));  // off the samples' fits by more than a tenth of a width
  EXPECT_FALSE(support.supports({0.6, 0.5}));   // beyond the reach of every sample

  const Point2D a{0.1, 0.5}, b{0.2, 0.5}, c{0.3, 0.5}, off{0.2, 0.6}, far{0.7, 0.5};
  const std::vector<mls::Polyline> lines = {
      {a, b, off, c, far, b, c},  // open: [a, b] and [b, c]; c alone between off and far goes
      {b, c, off, a, b},          // closed, cut at off: one line from a round to c
      {a, b, c, a},               // closed and supported: unchanged
      {off, far}};                // nothing supported
  const std::vector<mls::Polyline> expected = {{a, b}, {b, c}, {a, b, c}, {a, b, c, a}};
  EXPECT_EQ(support.filter(lines), expected);
  EXPECT_TRUE(support.filter(lines, [] { return true; }).empty());
}

}  // namespace
