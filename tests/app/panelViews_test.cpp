// The fit panel's optional views without a window: the diagnostics text against the engine's own
// values, and the vector figure written to files and read back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/diagnosticsLayer.h"
#include "app/figureWriter.h"
#include "app/fitViewable.h"
#include "support/files.h"

namespace {

Point2DList noisyCircle(int count) {
  std::mt19937 rng{0};
  std::normal_distribution<double> noise(0.0, 0.003);
  Point2DList points;
  for (int i = 0; i < count; ++i) {
    const double a = 2 * M_PI * i / count;
    points.add(Point2D(0.5 + 0.3 * std::cos(a) + noise(rng), 0.5 + 0.3 * std::sin(a) + noise(rng)));
  }
  return points;
}

// The number after `label ` in `line`, NaN when the line does not start with the label.
double valueAfter(const std::string& line, const std::string& label) {
  if (line.rfind(label + " ", 0) != 0) return std::nan("");
  return std::stod(line.substr(label.size() + 1));
}

// The text shows the engine's values at each probe, to the six digits it prints.
TEST(DiagnosticsTest, LinesShowTheEnginesValuesAtEachProbe) {
  Point2DList points = noisyCircle(300);
  FitViewable panel(&points);
  panel.setWidth(0.04f);
  panel.probes = {{0.8, 0.5}, {0.5, 0.5}};
  const std::vector<std::string> lines = panel.diagnosticsLines();
  ASSERT_EQ(lines.size(), 2u * 7) << testing::PrintToString(lines);

  std::vector<Point2D> copy;
  for (int i = 0; i < points.size(); ++i) copy.push_back(points[i]);
  const mls::MlsEngine engine(copy, mls::Kernel::gaussian(), mls::WidthRule::fixed(0.04f));
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const std::vector<std::string> block(lines.begin() + 7 * p, lines.begin() + 7 * p + 7);
    EXPECT_EQ(block[0], "probe " + std::to_string(p));
    const mls::PointFit fit = engine.fit(panel.probes[p]);
    const mls::FitDiagnostics& d = fit.diagnostics;
    const auto close = [](double shown, double value) {
      return std::abs(shown - value) <= 1e-5 * std::abs(value) + 1e-300;
    };
    EXPECT_TRUE(close(valueAfter(block[1], "effective neighbours"), d.effectiveNeighbours)) << block[1];
    EXPECT_TRUE(close(valueAfter(block[2], "eigenvalue ratio"), d.eigenvalueRatio)) << block[2];
    EXPECT_TRUE(close(valueAfter(block[3], "curvature"), d.curvature)) << block[3];
    EXPECT_TRUE(close(valueAfter(block[4], "RMS residual"), d.rmsResidual)) << block[4];
    EXPECT_EQ(block[5], d.stable ? "stable yes" : "stable no");
    const mls::Projection projection =
        engine.project(panel.probes[p], mls::ProjectionRule::untilConverged());
    if (projection.converged)
      EXPECT_EQ(block[6], "projection converged in " + std::to_string(projection.steps) + " steps");
    else
      EXPECT_EQ(block[6], "projection not converged in 50");
  }
  // On the circle the fit is stable with a curvature near 1 / 0.3 (within the bias of a quadratic fit
  // over a few widths), whichever way the normal points.
  EXPECT_EQ(lines[5], "stable yes");
  EXPECT_NEAR(std::abs(valueAfter(lines[3], "curvature")), 1 / 0.3, 0.2 / 0.3);
}

TEST(DiagnosticsTest, NoFitIsSaidPlainly) {
  Point2DList points = noisyCircle(50);
  FitViewable panel(&points);
  panel.setWidth(0.0f);
  EXPECT_EQ(panel.diagnosticsLines(), std::vector<std::string>{"no fit: no points, or width 0"});
  mls::PointFit none;
  none.local.line.normal = {std::nan(""), 0};
  EXPECT_EQ(diagnosticsText(none, {}), std::vector<std::string>{"no fit: no weight near the probe"});
  mls::PointFit fit;
  fit.local.line.normal = {0, 1};
  mls::Projection stuck;
  stuck.steps = 50;
  EXPECT_EQ(diagnosticsText(fit, stuck).back(), "projection not converged in 50");
}

// Names count up past the files that exist; a file is written completely or not at all, and never
// replaces another.
TEST(FigureWriterTest, NamesAndFailures) {
  testsupport::TempDir dir;
  EXPECT_EQ(nextFigureName(dir.path(), FigureFormat::SVG), dir.file("orrelin_000.svg"));
  testsupport::writeFile(dir.file("orrelin_000.svg"), "x");
  testsupport::writeFile(dir.file("orrelin_001.svg"), "x");
  EXPECT_EQ(nextFigureName(dir.path(), FigureFormat::SVG), dir.file("orrelin_002.svg"));
  EXPECT_EQ(nextFigureName(dir.path(), FigureFormat::PDF), dir.file("orrelin_000.pdf"));

  Point2DList points = noisyCircle(40);
  FitViewable panel(&points);
  const int rect[4] = {10, 20, 300, 200};
  panel.setViewport(rect);
  panel.showLine = panel.showQuadratic = 1;
  panel.projectionCount = 3;
  const PanelFigure figure = panel.figure();
  EXPECT_EQ(figure.points.size(), 40u);
  EXPECT_EQ(figure.fits.size(), 1u);
  ASSERT_EQ(figure.paths.size(), 1u);

  EXPECT_FALSE(writeFigure(figure, dir.file("orrelin_000.svg"), FigureFormat::SVG));
  EXPECT_EQ(testsupport::readFile(dir.file("orrelin_000.svg")), "x");
  EXPECT_FALSE(writeFigure(figure, dir.file("missing/orrelin_000.svg"), FigureFormat::SVG));
  ASSERT_TRUE(writeFigure(figure, dir.file("orrelin_002.svg"), FigureFormat::SVG));
  ASSERT_TRUE(writeFigure(figure, dir.file("orrelin_000.pdf"), FigureFormat::PDF));
  const std::string svg = testsupport::readFile(dir.file("orrelin_002.svg"));
  EXPECT_NE(svg.find("width=\"300pt\" height=\"200pt\""), std::string::npos) << svg.substr(0, 300);
  EXPECT_NE(svg.find("stroke:rgb(0%,100%,0%)"), std::string::npos) << "the quadratic";
  EXPECT_EQ(testsupport::readFile(dir.file("orrelin_000.pdf")).substr(0, 5), "%PDF-");
  // Nothing else: no temporary file left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 4);
}

}  // namespace
