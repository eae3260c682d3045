// The panel's fits, its diagnostics and its curve view share one engine per (points, kernel, width)
// and fit model: the diagnostics describe the fit that is drawn.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/curveView.h"
#include "app/diagnosticsLayer.h"
#include "app/engineShelf.h"
#include "app/panelFits.h"
#include "util/panelMapping.h"

namespace {

Point2DList noisyCircle(int n) {
  Point2DList list;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * i / n;
    const double r = 0.3 + 0.003 * std::sin(37.0 * t);
    list.add(Point2D(0.5 + r * std::cos(t), 0.5 + r * std::sin(t)));
  }
  return list;
}

double valueAfter(const std::string& line, const std::string& name) {
  return std::stod(line.substr(line.find(name) + name.size()));
}

TEST(EngineShelfTest, FitsDiagnosticsAndCurveViewShareOneEngine) {
  const Point2DList points = noisyCircle(PanelFits::ENGINE_THRESHOLD + 5000);
  auto shelf = std::make_shared<EngineShelf>();
  PanelFits fits(shelf);
  DiagnosticsLayer diagnostics(shelf);
  CurveView curve;
  curve.cycle();
  WeightParams params;
  params.width = 0.02f;
  const Point2D probe(0.81, 0.5);

  const LocalFit drawn = fits.fit(&points, params, probe);
  const std::vector<std::string> lines = diagnostics.lines(&points, params, {probe});
  const int rect[4] = {0, 0, 200, 200};
  curve.update(&points, params, rect, PanelMapping::forViewport(0, 0, 200, 200), *shelf);
  EXPECT_EQ(shelf->built(), 1);

  // The curvature the diagnostics print is that of the drawn quadratic.
  ASSERT_TRUE(drawn.isFinite());
  ASSERT_GE(lines.size(), 3u);
  const double printed = valueAfter(lines[2], "curvature");
  EXPECT_NEAR(printed, drawn.quadratic.curvature(), 1e-3 * std::fabs(drawn.quadratic.curvature())) << lines[2];

  // A new width is a new engine, once for all three.
  params.width = 0.03f;
  fits.fit(&points, params, probe);
  diagnostics.lines(&points, params, {probe});
  curve.update(&points, params, rect, PanelMapping::forViewport(0, 0, 200, 200), *shelf);
  EXPECT_EQ(shelf->built(), 2);
}

// The model is part of the key: the probe's fits keep the quadratic engine while the diagnostics and
// the curve view share one engine of another model; each is built once, and the diagnostics name any
// model but the quadratic, whose text stays as it was.
TEST(EngineShelfTest, OneEnginePerModelSharedByTheDiagnosticsAndTheCurveView) {
  const Point2DList points = noisyCircle(PanelFits::ENGINE_THRESHOLD + 5000);
  auto shelf = std::make_shared<EngineShelf>();
  PanelFits fits(shelf);
  DiagnosticsLayer diagnostics(shelf);
  CurveView curve;
  curve.cycle();
  WeightParams params;
  params.width = 0.02f;
  const Point2D probe(0.81, 0.5);
  const int rect[4] = {0, 0, 200, 200};
  const PanelMapping mapping = PanelMapping::forViewport(0, 0, 200, 200);

  const LocalFit drawn = fits.fit(&points, params, probe);
  const std::vector<std::string> quadratic = diagnostics.lines(&points, params, {probe});
  EXPECT_EQ(shelf->built(), 1);
  ASSERT_FALSE(quadratic.empty());
  EXPECT_EQ(quadratic[0].rfind("effective neighbours", 0), 0u) << quadratic[0];

  const std::vector<std::string> circle = diagnostics.lines(&points, params, {probe}, mls::FitModel::CIRCLE);
  curve.update(&points, params, rect, mapping, *shelf, mls::FitModel::CIRCLE);
  EXPECT_EQ(shelf->built(), 2) << "one circle engine for the diagnostics and the curve view";
  ASSERT_EQ(circle.size(), quadratic.size() + 1);
  EXPECT_EQ(circle[0], "fit model circle");
  const auto circleEngine = shelf->engineFor(&points, mls::Kernel::gaussian(), params.width, mls::FitModel::CIRCLE);
  EXPECT_EQ(circleEngine->options().numerics.model, mls::FitModel::CIRCLE);
  // A new probe's fit comes from the quadratic engine built first, still on the shelf.
  EXPECT_TRUE(fits.fit(&points, params, Point2D(0.2, 0.5)).isFinite());
  EXPECT_TRUE(drawn.isFinite());
  EXPECT_EQ(shelf->built(), 2);

  const std::vector<std::string> robust = diagnostics.lines(&points, params, {probe}, mls::FitModel::ROBUST);
  EXPECT_EQ(shelf->built(), 3);
  ASSERT_EQ(robust.size(), quadratic.size() + 2);
  EXPECT_EQ(robust[0], "fit model robust");
  EXPECT_EQ(robust.back(), "robust reweighting settled") << "a clean circle: the reweighting settles";

  EXPECT_EQ(diagnostics.lines(&points, params, {probe}), quadratic);
  EXPECT_EQ(shelf->built(), 3);
}

}  // namespace
