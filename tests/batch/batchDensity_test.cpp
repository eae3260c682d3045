// orrelin-mls on dense and repeated data: points given many times (one output row each, every copy
// projected as the point alone) and --accuracy (results within A times the width of the default run,
// bad values refused as usage errors).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "batch/batchTool.h"

namespace {

using namespace batchtest;

TEST(BatchDensity, RepeatedRowsGiveOneRowEachAndTheProjectionOfThePointAlone) {
  Scratch scratch;
  const auto circle = noisyCircle(600, 3.0, -2.0, 1.0, 0.002, 4);
  std::string once = pointText(circle), many = once;
  for (int copy = 0; copy < 3; ++copy) many += once;  // every point four times
  for (int i = 0; i < 5000; ++i) many += "3 -1\n";    // one point of the circle 5000 times more
  writeFile(scratch / "once.txt", once + "3 -1\n");
  writeFile(scratch / "many.txt", many);
  const std::vector<std::string> common = {"--width", "0.05", "--columns", "x,y,nx,ny,curvature,neighbours", "-q"};
  std::vector<std::string> a = common, b = common;
  a.push_back((scratch / "once.txt").string());
  b.push_back((scratch / "many.txt").string());
  const RunResult single = runTool(scratch, a), repeated = runTool(scratch, b);
  ASSERT_EQ(single.status, 0) << single.err;
  ASSERT_EQ(repeated.status, 0) << repeated.err;
  const Table s = parseOutput(single.out, "txt"), r = parseOutput(repeated.out, "txt");
  ASSERT_EQ(r.rows.size(), 4 * circle.size() + 5000);
  // Each copy of a circle point (rows i, i + n, i + 2n, i + 3n) projects to the same place, and to where
  // the point alone projects (a common factor on every weight changes no fit) except near (3, -1),
  // whose 5000 copies pull the fits there.
  const std::size_t n = circle.size();
  int compared = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (int copy = 1; copy < 4; ++copy) {
      EXPECT_EQ(r.rows[i + copy * n][0], r.rows[i][0]) << i;
      EXPECT_EQ(r.rows[i + copy * n][1], r.rows[i][1]) << i;
    }
    const double dx = circle[i].first - 3.0, dy = circle[i].second + 1.0;
    if (std::hypot(dx, dy) < 0.5) continue;
    ++compared;
    EXPECT_NEAR(r.rows[i][0], s.rows[i][0], 1e-12 * 0.05) << i;
    EXPECT_NEAR(r.rows[i][1], s.rows[i][1], 1e-12 * 0.05) << i;
    EXPECT_NEAR(r.rows[i][5], 4 * s.rows[i][5], 1e-9 * r.rows[i][5]) << i;  // effective neighbours count copies
  }
  EXPECT_GT(compared, 400);
  for (std::size_t i = 4 * n; i < r.rows.size(); ++i) EXPECT_EQ(r.rows[i], r.rows[4 * n]);
}

TEST(BatchDensity, AccuracyKeepsResultsWithinItsShareOfTheWidth) {
  Scratch scratch;
  writeFile(scratch / "in.txt", pointText(noisyCircle(6000, 0.0, 0.0, 1.0, 0.003, 9)));
  const double width = 0.01;
  for (const char* kernel : {"gaussian", "inverse8", "wendland"}) {
    SCOPED_TRACE(kernel);
    const std::vector<std::string> common = {"--width", "0.01", "--kernel",
                                             kernel,    "-q",   (scratch / "in.txt").string()};
    const RunResult reference = runTool(scratch, common);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const Table expected = parseOutput(reference.out, "txt");
    for (const char* accuracy : {"1e-12", "1e-6", "0.01"}) {
      std::vector<std::string> args = common;
      args.insert(args.begin(), {"--accuracy", accuracy});
      const RunResult run = runTool(scratch, args);
      ASSERT_EQ(run.status, 0) << run.err;
      const Table got = parseOutput(run.out, "txt");
      ASSERT_EQ(got.rows.size(), expected.rows.size());
      double worst = 0.0;
      for (std::size_t i = 0; i < got.rows.size(); ++i)
        worst = std::max(
            {worst, std::fabs(got.rows[i][0] - expected.rows[i][0]), std::fabs(got.rows[i][1] - expected.rows[i][1])});
      EXPECT_LE(worst, std::max(std::stod(accuracy), 1e-12) * width) << accuracy;
    }
  }
  for (const char* bad : {"0", "-1e-6", "0.5", "nan", "x"}) {
    const RunResult run = runTool(scratch, {"--width", "0.01", "--accuracy", bad, (scratch / "in.txt").string()});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_NE(run.err.find("--accuracy"), std::string::npos) << run.err;
  }
}

}  // namespace
