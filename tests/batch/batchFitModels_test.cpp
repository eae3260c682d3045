// orrelin-mls --fit on real files: each model's points against the shape they were sampled from (the
// circle model keeps the radius a wide quadratic misses, the robust model keeps a sine that outliers
// pull the quadratic off), the same columns for every model in every format, the summary naming the
// model, and the traced curve following the model. Equality with the engine, model by model, is in
// batchAccuracy_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "batch/batchTool.h"

namespace batchtest {
namespace {

const char* const MODELS[] = {"quadratic", "circle", "robust"};

// Runs the tool on `input` with --fit model (none for ""), the extra arguments before the input; its
// output as text. Fails the test on a non-zero status.
RunResult runModel(const Scratch& scratch, const std::string& model, std::vector<std::string> args,
                   const std::string& input) {
  if (!model.empty()) args.insert(args.end(), {"--fit", model});
  args.push_back(input);
  RunResult r = runTool(scratch, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

double rms(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v * v;
  return std::sqrt(sum / static_cast<double>(values.size()));
}

// Distances of the projected points (x, y columns of t, the first `rows` rows) from the unit circle.
std::vector<double> offUnitCircle(const Table& t, std::size_t rows) {
  const std::vector<double> x = t.column("x"), y = t.column("y");
  std::vector<double> d;
  for (std::size_t i = 0; i < rows && i < x.size(); ++i) d.push_back(std::hypot(x[i], y[i]) - 1.0);
  return d;
}

// A noisy unit circle at a width of half its radius: a quadratic fitted over so much of the arc
// misses the radius (its points end up off the circle by more than half the noise); the circle model
// does not.
TEST(BatchFitModels, CircleModelKeepsTheRadiusAWideQuadraticMisses) {
  Scratch scratch;
  writeFile(scratch / "circle.txt", pointText(noisyCircle(2000, 0.0, 0.0, 1.0, 0.01, 5)));
  const std::vector<std::string> args = {"--width", "0.5", "--quiet"};
  const Table quadratic =
      parseOutput(runModel(scratch, "quadratic", args, (scratch / "circle.txt").string()).out, "txt");
  const Table circle = parseOutput(runModel(scratch, "circle", args, (scratch / "circle.txt").string()).out, "txt");
  ASSERT_EQ(quadratic.rows.size(), 2000u);
  ASSERT_EQ(circle.rows.size(), 2000u);
  const double quadraticError = rms(offUnitCircle(quadratic, 2000)), circleError = rms(offUnitCircle(circle, 2000));
  // Smoothing removes most of the noise (0.01) for the circle; the quadratic's bias stays.
  EXPECT_LT(circleError, quadraticError / 4) << "circle " << circleError << ", quadratic " << quadraticError;
  EXPECT_LT(circleError, 0.01 / 4);
  EXPECT_GT(quadraticError, 0.01 / 2);
}

// The distance from p to the sine y = A sin(2 pi x): the nearest of a dense sample near p's abscissa,
// refined by golden sections.
double offSine(double px, double py, double amplitude) {
  auto d2 = [&](double x) {
    const double y = amplitude * std::sin(2 * M_PI * x);
    return (x - px) * (x - px) + (y - py) * (y - py);
  };
  const double step = 1e-3;
  double best = px;
  for (double x = px - 0.3; x <= px + 0.3; x += step)
    if (d2(x) < d2(best)) best = x;
  double a = best - step, b = best + step;
  for (int k = 0; k < 60; ++k) {
    const double m1 = a + (b - a) * 0.381966, m2 = a + (b - a) * 0.618034;
    if (d2(m1) < d2(m2)) {
      b = m2;
    } else {
      a = m1;
    }
  }
  return std::sqrt(d2(0.5 * (a + b)));
}

// A sine sampled with little noise, and a fifth as many outliers scattered up to a tenth off it on
// either side (the output's first rows are the sine's points): the robust model brings the sine's
// points much closer to it than the quadratic, which the outliers pull about.
TEST(BatchFitModels, RobustModelKeepsASineThatOutliersPullAbout) {
  Scratch scratch;
  std::mt19937 rng{3};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.002);
  const double amplitude = 0.2;
  const int onCurve = 2000, outliers = 400;
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < onCurve; ++i) {
    const double x = unit(rng);
    points.push_back({x, amplitude * std::sin(2 * M_PI * x) + noise(rng)});
  }
  for (int i = 0; i < outliers; ++i) {
    const double x = unit(rng), side = unit(rng) < 0.5 ? -1.0 : 1.0;
    points.push_back({x, amplitude * std::sin(2 * M_PI * x) + side * (0.01 + 0.09 * unit(rng))});
  }
  writeFile(scratch / "sine.txt", pointText(points));
  double error[2];
  for (int k = 0; k < 2; ++k) {
    const char* model = k == 0 ? "quadratic" : "robust";
    const RunResult r = runModel(scratch, model, {"--width", "0.03"}, (scratch / "sine.txt").string());
    const Table t = parseOutput(r.out, "txt");
    ASSERT_EQ(t.rows.size(), points.size());
    std::vector<double> d;
    // The middle of the sine: its ends, where the data stop, bend every model.
    for (int i = 0; i < onCurve; ++i)
      if (points[i].first > 0.05 && points[i].first < 0.95) d.push_back(offSine(t.rows[i][0], t.rows[i][1], amplitude));
    error[k] = rms(d);
    // The summary names the model; the robust one counts the points whose reweighting did not settle.
    EXPECT_NE(r.err.find(std::string(" projected (") + model + " fits"), std::string::npos) << r.err;
    if (k == 1) {
      EXPECT_NE(r.err.find(" kept the plain quadratic), "), std::string::npos) << r.err;
    }
  }
  EXPECT_LT(error[1], 0.7 * error[0]) << "robust " << error[1] << ", quadratic " << error[0];
}

// Every model writes the same header (and PLY properties) in every format, with the same number of
// rows; --fit quadratic writes the bytes of a run without --fit.
TEST(BatchFitModels, SameColumnsForEveryModel) {
  Scratch scratch;
  writeFile(scratch / "in.txt", pointText(noisyCircle(300, 2.0, -1.0, 0.5, 0.003, 9)));
  const std::string columns = "x,y,nx,ny,curvature,residual,neighbours,weight,width,stable,steps,piece";
  for (const char* format : {"txt", "csv", "ply"}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> args = {"--width", "0.1", "--quiet", "--columns", columns, "--format", format};
    const std::string plain = runModel(scratch, "", args, (scratch / "in.txt").string()).out;
    const std::string header = plain.substr(0, plain.find(format == std::string("ply") ? "end_header\n" : "\n"));
    ASSERT_FALSE(header.empty());
    for (const char* model : MODELS) {
      SCOPED_TRACE(model);
      const std::string out = runModel(scratch, model, args, (scratch / "in.txt").string()).out;
      EXPECT_EQ(out.substr(0, header.size()), header);
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'));
      EXPECT_EQ(parseOutput(out, format).rows.size(), 300u);
      if (model == std::string("quadratic")) {
        EXPECT_EQ(out, plain);
      }
    }
  }
}

// --curve traces with the model: on the wide noisy circle the circle model's curve keeps the radius
// that the quadratic's misses, and both are one closed piece.
TEST(BatchFitModels, TracedCurveFollowsTheModel) {
  Scratch scratch;
  writeFile(scratch / "circle.txt", pointText(noisyCircle(1000, 0.0, 0.0, 1.0, 0.01, 6)));
  double error[2];
  for (int k = 0; k < 2; ++k) {
    const std::string curve = (scratch / (std::string("curve-") + MODELS[k] + ".csv")).string();
    const RunResult r =
        runModel(scratch, MODELS[k], {"--width", "0.5", "--curve", curve}, (scratch / "circle.txt").string());
    EXPECT_NE(r.err.find("curve: 1 piece (1 closed)"), std::string::npos) << r.err;
    const Table t = parseOutput(readFile(curve), "csv");
    ASSERT_GT(t.rows.size(), 20u);
    error[k] = rms(offUnitCircle(t, t.rows.size()));
  }
  EXPECT_LT(error[1], error[0] / 4) << "circle " << error[1] << ", quadratic " << error[0];
}

}  // namespace
}  // namespace batchtest
