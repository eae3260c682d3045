// Accuracy of orrelin-mls against the engine's own single-point projection, orientation of the
// normals, independence of the thread count, and data far from the origin.

#include <gtest/gtest.h>

#include <cmath>

#include "batch/batchTool.h"
#include "engine/mlsEngine.h"

namespace batchtest {
namespace {

struct AccuracyCase {
  const char* name;
  std::vector<std::string> widthArgs;
  mls::Kernel kernel;
  mls::WidthRule rule;
  double offsetX, offsetY;  // where the circle lies
  mls::FitModel model = mls::FitModel::QUADRATIC;  // --fit, given when not the default
};

const char* fitName(mls::FitModel model) {
  return model == mls::FitModel::CIRCLE ? "circle" : model == mls::FitModel::ROBUST ? "robust" : "quadratic";
}

class BatchAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

// Every output row equals engine.project(point, 3, 0) on the same points, with the same fit model: the
// point within 1e-12 of the width (or a few units in the last place of the coordinate), the normal up
// to the orientation, curvature with the orientation's sign, and the diagnostics.
TEST_P(BatchAccuracy, MatchesTheEngineSinglePointProjection) {
  const AccuracyCase& c = GetParam();
  Scratch scratch;
  auto circle = noisyCircle(2000, c.offsetX, c.offsetY, 1.0, 0.001, 11);
  writeFile(scratch / "in.txt", pointText(circle));
  std::vector<std::string> args = {"--kernel", c.kernel.name(), "--quiet", "--columns",
                                   "x,y,nx,ny,curvature,residual,neighbours,weight,width,stable,steps"};
  args.insert(args.end(), c.widthArgs.begin(), c.widthArgs.end());
  if (c.model != mls::FitModel::QUADRATIC) args.insert(args.end(), {"--fit", fitName(c.model)});
  args.push_back((scratch / "in.txt").string());
  RunResult r = runTool(scratch, args);
  ASSERT_EQ(r.status, 0) << r.err;
  Table t = parseOutput(r.out, "txt");
  ASSERT_EQ(t.rows.size(), circle.size());

  // The reference: the engine over the offsets from (offsetX, offsetY), which are exact here.
  std::vector<Point2D> points;
  for (auto [x, y] : circle) points.emplace_back(x - c.offsetX, y - c.offsetY);
  mls::EngineOptions options;
  options.numerics.model = c.model;
  mls::MlsEngine engine(points, c.kernel, c.rule, options);
  int outward = 0;
  double meanCurvature = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    mls::Projection p = engine.project(points[i], 3, 0.0);
    const auto& row = t.rows[i];
    const double w = p.fit.width, tolerance = 1e-12 * w;
    const double ulps = 4 * std::nextafter(std::fabs(c.offsetX) + 2, INFINITY) - 4 * (std::fabs(c.offsetX) + 2);
    EXPECT_NEAR(row[0], p.point.x + c.offsetX, std::max(tolerance, ulps));
    EXPECT_NEAR(row[1], p.point.y + c.offsetY, std::max(tolerance, ulps));
    const Point2D n = p.fit.local.line.normal;
    const double sign = row[2] * n.x + row[3] * n.y < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(row[2], sign * n.x, 1e-12);
    EXPECT_NEAR(row[3], sign * n.y, 1e-12);
    EXPECT_NEAR(row[4], sign * p.fit.diagnostics.curvature, 1e-12 * std::max(1.0, std::fabs(row[4])));
    EXPECT_NEAR(row[5], p.fit.diagnostics.rmsResidual, 1e-12 * w);
    EXPECT_NEAR(row[6], p.fit.diagnostics.effectiveNeighbours, 1e-9 * row[6]);
    EXPECT_NEAR(row[7], p.fit.diagnostics.totalWeight, 1e-9 * row[7]);
    EXPECT_NEAR(row[8], w, 1e-15 * w);
    EXPECT_EQ(row[9], p.fit.diagnostics.stable ? 1.0 : 0.0);
    EXPECT_EQ(row[10], p.steps);
    // Oriented outwards; the curvature of the unit circle, negative as it curves away from the normal.
    outward += row[2] * (row[0] - c.offsetX) + row[3] * (row[1] - c.offsetY) > 0;
    meanCurvature += row[4] / points.size();
  }
  EXPECT_EQ(outward, static_cast<int>(points.size()));
  EXPECT_NEAR(meanCurvature, -1.0, 0.5);  // the heavy-tailed inverse powers bias it most
}

const AccuracyCase ACCURACY[] = {
    {"Gaussian", {"--width", "0.05"}, mls::Kernel::gaussian(), {0.05, 0, 1.0}, 0.0, 0.0},
    {"GaussianFarFromOrigin", {"--width", "0.05"}, mls::Kernel::gaussian(), {0.05, 0, 1.0}, 1.0e6, -2.0e6},
    {"Wendland", {"--width", "0.12"}, mls::Kernel::wendland(), {0.12, 0, 1.0}, 0.0, 0.0},
    {"Inverse4", {"--width", "0.03"}, mls::Kernel::inversePower(4), {0.03, 0, 1.0}, 0.0, 0.0},
    {"Adaptive",
     {"--neighbours", "30", "--neighbour-factor", "1.5"},
     mls::Kernel::wendland(),
     {0.0, 30, 1.5},
     0.0,
     0.0},
    // The other fit models, through --fit.
    {"GaussianCircle", {"--width", "0.05"}, mls::Kernel::gaussian(), {0.05, 0, 1.0}, 0.0, 0.0, mls::FitModel::CIRCLE},
    {"GaussianRobust", {"--width", "0.05"}, mls::Kernel::gaussian(), {0.05, 0, 1.0}, 0.0, 0.0, mls::FitModel::ROBUST},
    {"RobustFarFromOrigin",
     {"--width", "0.05"},
     mls::Kernel::gaussian(),
     {0.05, 0, 1.0},
     1.0e6,
     -2.0e6,
     mls::FitModel::ROBUST},
    {"WendlandCircle", {"--width", "0.12"}, mls::Kernel::wendland(), {0.12, 0, 1.0}, 0.0, 0.0, mls::FitModel::CIRCLE},
    {"AdaptiveRobust",
     {"--neighbours", "30", "--neighbour-factor", "1.5"},
     mls::Kernel::wendland(),
     {0.0, 30, 1.5},
     0.0,
     0.0,
     mls::FitModel::ROBUST},
};

INSTANTIATE_TEST_SUITE_P(KernelsAndModels, BatchAccuracy, ::testing::ValuesIn(ACCURACY),
                         [](const auto& info) { return std::string(info.param.name); });

// Two circles and an open arc: each a piece of its own (numbered by its first row), each oriented
// consistently; the circles' normals point out, the arc's to its convex side.
TEST(BatchOrientation, EachPieceConsistent) {
  Scratch scratch;
  auto a = noisyCircle(300, 0.0, 0.0, 1.0, 0.002, 1), b = noisyCircle(200, 5.0, 0.0, 0.7, 0.002, 2);
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < 300; ++i) {  // interleaved, so pieces are not runs of rows
    points.push_back(a[i]);
    if (i < b.size()) points.push_back(b[i]);
  }
  for (int i = 0; i <= 100; ++i) points.push_back({10.0 + 2 * std::cos(M_PI * i / 100), 2 * std::sin(M_PI * i / 100)});
  writeFile(scratch / "in.txt", pointText(points));
  RunResult r = runTool(
      scratch, {"--width", "0.1", "--quiet", "--columns", "x,y,nx,ny,curvature,piece", (scratch / "in.txt").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Table t = parseOutput(r.out, "txt");
  ASSERT_EQ(t.rows.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& row = t.rows[i];
    double cx = row[0] > 7 ? 10.0 : row[0] > 3 ? 5.0 : 0.0;
    double piece = row[0] > 7 ? 500.0 : row[0] > 3 ? 1.0 : 0.0;
    EXPECT_EQ(row[5], piece);
    EXPECT_GT(row[2] * (row[0] - cx) + row[3] * row[1], 0.9 * std::hypot(row[0] - cx, row[1])) << "outward";
    EXPECT_LT(row[4], 0.0) << "curving away from the outward normal";
  }
}

// The output does not depend on the thread count; far from the origin it is the same curve.
TEST(BatchDeterminism, ThreadsAndTranslation) {
  Scratch scratch;
  auto circle = noisyCircle(3000, 0.0, 0.0, 1.0, 0.003, 4), far = circle;
  for (auto& p : far) p = {p.first + 3.0e6, p.second + 1.0e6};
  writeFile(scratch / "in.txt", pointText(circle));
  writeFile(scratch / "far.txt", pointText(far));
  const std::vector<std::string> common = {"--width", "0.02", "--quiet", "--columns", "x,y,nx,ny,curvature"};
  auto run = [&](std::vector<std::string> extra, const char* file) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((scratch / file).string());
    RunResult r = runTool(scratch, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string one = run({"--threads", "1"}, "in.txt");
  EXPECT_EQ(run({"--threads", "2"}, "in.txt"), one);
  EXPECT_EQ(run({"--threads", "5"}, "in.txt"), one);
  Table near = parseOutput(one, "txt"), shifted = parseOutput(run({}, "far.txt"), "txt");
  ASSERT_EQ(near.rows.size(), shifted.rows.size());
  for (std::size_t i = 0; i < near.rows.size(); ++i) {
    // The far input was rounded to about 5e-10 when shifted: results agree to that order.
    EXPECT_NEAR(shifted.rows[i][0] - 3.0e6, near.rows[i][0], 1e-8);
    EXPECT_NEAR(shifted.rows[i][1] - 1.0e6, near.rows[i][1], 1e-8);
    EXPECT_NEAR(shifted.rows[i][2], near.rows[i][2], 1e-6);
    EXPECT_NEAR(shifted.rows[i][3], near.rows[i][3], 1e-6);
  }
}

}  // namespace
}  // namespace batchtest
