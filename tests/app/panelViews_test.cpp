// The fit panel's optional views without a window: the diagnostics text against the engine's own
// values, and the vector figure written to files and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/curveView.h"
#include "app/diagnosticsLayer.h"
#include "app/figureExporter.h"
#include "app/figureWriter.h"
#include "app/fitViewable.h"
#include "app/ringImage.h"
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
      EXPECT_EQ(block[6], "projection converged in " + std::to_string(projection.steps) +
                              (projection.steps == 1 ? " step" : " steps"));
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

// A count of steps reads as a count: one step, any other number of steps.
TEST(DiagnosticsTest, StepCountsAgreeWithTheirNoun) {
  mls::PointFit fit;
  fit.local.line.normal = {0, 1};
  const std::pair<int, const char*> cases[] = {{0, "projection converged in 0 steps"},
                                               {1, "projection converged in 1 step"},
                                               {2, "projection converged in 2 steps"},
                                               {21, "projection converged in 21 steps"}};
  for (const auto& [steps, text] : cases) {
    mls::Projection projection;
    projection.converged = true;
    projection.steps = steps;
    EXPECT_EQ(diagnosticsText(fit, projection).back(), text);
  }
}

// The curve view's notice counts the points within the field's grid whose nearest sample is stable.
TEST(CurveViewTest, StableShareAtPoints) {
  mls::SampleGrid field({0, 0}, {1, 1}, 3, 2);
  field.at(0, 0) = std::nan("");
  Point2DList points;
  EXPECT_EQ(stableShareAtPoints(field, points), 1.0) << "no points";
  points.add({0.2, -0.4});  // nearest sample (0, 0): unstable
  points.add({2.4, 1.4});   // (2, 1)
  points.add({9.0, 0.0});   // outside the grid: not counted
  EXPECT_EQ(stableShareAtPoints(field, points), 0.5);
  points.add({1.0, 1.0});
  EXPECT_NEAR(stableShareAtPoints(field, points), 2.0 / 3, 1e-12);
}

// The newest result of the curve view for these inputs, once complete (null after 30 s).
std::shared_ptr<const mls::FieldResult> settledCurve(CurveView& view, const Point2DList& points,
                                                     const WeightParams& params, const int rect[4],
                                                     EngineShelf& shelf) {
  const PanelMapping mapping = PanelMapping::forViewport(rect[0], rect[1], rect[2], rect[3]);
  for (int k = 0; k < 6000; ++k) {
    view.update(&points, params, rect, mapping, shelf);
    const auto result = view.current();
    if (result && result->complete()) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

// The curve state shows the curve traced from the panel's points, vertices a few pixels apart at
// most; the next state the field with its zero set, as before. Where no fit is stable the traced
// curve is empty and the view says so.
TEST(CurveViewTest, CurveStateIsTheTracedCurve) {
  const Point2DList points = noisyCircle(2000);
  EngineShelf shelf;
  WeightParams params;
  params.width = 0.05f;
  const int rect[4] = {0, 0, 300, 300};  // 300 pixels a unit: a quarter width is 3.75 pixels
  CurveView view;
  view.cycle();
  ASSERT_EQ(view.mode(), CurveView::CURVE);
  auto result = settledCurve(view, points, params, rect, shelf);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->traced);
  ASSERT_EQ(result->pieces.size(), 1u);
  const mls::CurvePiece& circle = result->pieces.front();
  EXPECT_TRUE(circle.closed);
  EXPECT_NEAR(circle.length, 2 * M_PI * 0.3, 0.01);
  for (std::size_t k = 0; k < circle.vertices.size(); ++k) {
    const Point2D p = circle.vertices[k].position, next = circle.vertices[(k + 1) % circle.vertices.size()].position;
    EXPECT_NEAR((p - Point2D(0.5, 0.5)).length(), 0.3, 0.003);
    EXPECT_LE((next - p).length() * 300, 1.02 * 0.25 * 0.05 * 300);
  }
  EXPECT_EQ(view.notice(&points), "");
  const std::size_t coarse = circle.vertices.size();
  // A larger window: vertices at most TRACE_SPACING pixels apart.
  const int large[4] = {0, 0, 1200, 1200};
  result = settledCurve(view, points, params, large, shelf);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->pieces.size(), 1u);
  const std::vector<mls::CurveVertex>& fine = result->pieces.front().vertices;
  EXPECT_GT(fine.size(), 2 * coarse);
  for (std::size_t k = 0; k + 1 < fine.size(); ++k)
    EXPECT_LE((fine[k + 1].position - fine[k].position).length() * 1200, 1.02 * CurveView::TRACE_SPACING);

  view.cycle();
  ASSERT_EQ(view.mode(), CurveView::CURVE_OVER_FIELD);
  result = settledCurve(view, points, params, rect, shelf);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->traced);
  EXPECT_TRUE(result->pieces.empty());
  EXPECT_EQ(result->field.columns, 300 / CurveView::SAMPLE_STEP + 1);
  EXPECT_EQ(result->curve.size(), 1u);

  // Twelve points over the whole panel: no stable fit at a narrow width, nothing traced.
  Point2DList sparse;
  for (int i = 0; i < 12; ++i) sparse.add(Point2D(0.05 + 0.08 * i, 0.5 + 0.2 * std::sin(i)));
  params.width = 0.02f;
  CurveView empty;
  empty.cycle();
  result = settledCurve(empty, sparse, params, rect, shelf);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->traced);
  EXPECT_TRUE(result->pieces.empty());
  EXPECT_EQ(empty.notice(&sparse), CurveView::NO_STABLE_FIT);
}

// The figure of the curve state: each traced piece one magenta path, closed when the piece is, and a
// filled dot at each end of an open piece.
TEST(FigureWriterTest, TracedPiecesArePaths) {
  testsupport::TempDir dir;
  PanelFigure figure;
  figure.rect[2] = figure.rect[3] = 200;
  figure.mapping = PanelMapping::forViewport(0, 0, 200, 200);
  auto curve = std::make_shared<mls::FieldResult>();
  curve->traced = true;
  mls::CurvePiece closed, open;
  closed.closed = true;
  for (int k = 0; k < 40; ++k) {
    const double a = 2 * M_PI * k / 40;
    closed.vertices.push_back({Point2D(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a)), {}, 0.0});
  }
  for (int k = 0; k <= 10; ++k) open.vertices.push_back({Point2D(0.2 + 0.06 * k, 0.1 + 0.005 * k * k), {}, 0.0});
  curve->pieces = {closed, open};
  figure.curve = curve;
  const std::string name = dir.file("pieces.svg");
  ASSERT_TRUE(writeFigure(figure, name, FigureFormat::SVG));
  const std::string svg = testsupport::readFile(name);
  // Paths stroked (then filled) in the curve's colour, in the file's order.
  std::vector<std::string> stroked, filled;
  for (std::size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
    const std::string element = svg.substr(at, svg.find('>', at) - at);
    const std::size_t d = element.find(" d=\"");
    const std::string path = element.substr(d + 4, element.find('"', d + 4) - d - 4);
    if (element.find("stroke:rgb(85%,0%,60%)") != std::string::npos) stroked.push_back(path);
    if (element.find("fill:rgb(85%,0%,60%)") != std::string::npos) filled.push_back(path);
  }
  ASSERT_EQ(stroked.size(), 2u) << svg;
  EXPECT_NE(stroked[0].find('Z'), std::string::npos) << "the closed piece is closed";
  EXPECT_EQ(stroked[1].find('Z'), std::string::npos) << "the open piece is not";
  EXPECT_EQ(std::count(stroked[0].begin(), stroked[0].end(), 'L'), 39);
  EXPECT_EQ(std::count(stroked[1].begin(), stroked[1].end(), 'L'), 10);
  EXPECT_EQ(filled.size(), 2u) << "a dot at each end of the open piece";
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

// A panel squeezed to nothing in one direction is written as a blank page of its other side (the
// panel draws nothing then); nothing of it is a failure.
TEST(FigureWriterTest, SqueezedPanelIsABlankPage) {
  testsupport::TempDir dir;
  Point2DList points = noisyCircle(40);
  FitViewable panel(&points);
  panel.showLine = 1;
  const struct {
    int rect[4];
    const char* size;
  } cases[] = {{{2, 77, -1, 591}, "width=\"1pt\" height=\"591pt\""},
               {{2, 2, 696, 0}, "width=\"696pt\" height=\"1pt\""},
               {{2, 2, 0, 0}, "width=\"1pt\" height=\"1pt\""}};
  int n = 0;
  for (const auto& c : cases) {
    panel.setViewport(c.rect);
    const std::string name = dir.file("squeezed" + std::to_string(n++) + ".svg");
    ASSERT_TRUE(writeFigure(panel.figure(), name, FigureFormat::SVG)) << c.size;
    const std::string svg = testsupport::readFile(name);
    EXPECT_NE(svg.find(c.size), std::string::npos) << svg.substr(0, 300);
    EXPECT_EQ(svg.find("stroke:rgb(0%,0%,100%)"), std::string::npos) << "no rings";
    ASSERT_TRUE(writeFigure(panel.figure(), name + ".pdf", FigureFormat::PDF));
  }
}

// Rings on the page: circles up to the threshold, one image above it; rings off the page are left out
// either way.
TEST(FigureWriterTest, ManyRingsAreOneImage) {
  testsupport::TempDir dir;
  const auto figureOf = [](int count) {
    PanelFigure f;
    f.rect[2] = 200, f.rect[3] = 100;
    f.mapping = PanelMapping::forViewport(0, 0, 200, 100);
    for (int i = 0; i < count; ++i) f.points.push_back({0.5 + 0.45 * std::cos(i * 0.001), 0.5 + 0.45 * std::sin(i)});
    f.points.push_back({5.0, 5.0});  // far off the page
    return f;
  };
  const auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const PanelFigure few = figureOf(RING_IMAGE_THRESHOLD), many = figureOf(RING_IMAGE_THRESHOLD + 1);
  EXPECT_EQ(ringsShown(few), static_cast<std::size_t>(RING_IMAGE_THRESHOLD));
  EXPECT_FALSE(ringsAsImage(few));
  EXPECT_TRUE(ringsAsImage(many));
  ASSERT_TRUE(writeFigure(few, dir.file("few.svg"), FigureFormat::SVG));
  ASSERT_TRUE(writeFigure(many, dir.file("many.svg"), FigureFormat::SVG));
  const std::string fewText = testsupport::readFile(dir.file("few.svg"));
  const std::string manyText = testsupport::readFile(dir.file("many.svg"));
  EXPECT_EQ(count(fewText, "stroke:rgb(0%,0%,100%)"), RING_IMAGE_THRESHOLD);
  EXPECT_EQ(count(fewText, "<image"), 0);
  EXPECT_EQ(count(manyText, "stroke:rgb(0%,0%,100%)"), 0);
  EXPECT_EQ(count(manyText, "<image"), 1);
  EXPECT_LT(manyText.size(), fewText.size() / 4);
}

// One ring: covered on its band (radius 2 to 5 panel pixels), clear inside and outside, blue; a ring
// off the page leaves nothing; overlapping rings stay opaque blue.
TEST(RingImageTest, RingsCoverTheirBand) {
  const RingImage image = ringImage({{10.0, 8.0}, {-20.0, 5.0}, {1000.0, 1000.0}}, 30, 20, 2.0);
  ASSERT_EQ(image.width, 60);
  ASSERT_EQ(image.height, 40);
  const auto alphaAt = [&](double x, double y) {  // at a page position
    return static_cast<int>(image.pixels[static_cast<int>(y * 2) * image.width + static_cast<int>(x * 2)] >> 24);
  };
  for (double angle = 0; angle < 6.28; angle += 0.3) {
    const double c = std::cos(angle), s = std::sin(angle);
    EXPECT_EQ(alphaAt(10 + 3.5 * c, 8 + 3.5 * s), 255) << angle;
    EXPECT_EQ(alphaAt(10 + 6.0 * c, 8 + 6.0 * s), 0) << angle;
    EXPECT_EQ(alphaAt(10 + 1.0 * c, 8 + 1.0 * s), 0) << angle;
  }
  int covered = 0;
  for (std::uint32_t p : image.pixels) {
    EXPECT_EQ(p & 0xFFFFFFu, p >> 24) << "premultiplied blue";
    covered += (p >> 24) > 0;
  }
  // The band's area, pi (5^2 - 2^2) page pixels, is 4 image pixels a page pixel; its edges add a few.
  EXPECT_NEAR(covered, M_PI * 21 * 4, 80);

  const RingImage twice = ringImage({{10.0, 8.0}, {10.0, 8.0}, {13.0, 8.0}}, 30, 20, 2.0);
  for (std::uint32_t p : twice.pixels) EXPECT_EQ(p & 0xFFFFFFu, p >> 24);
  EXPECT_EQ(twice.pixels[16 * twice.width + 26] >> 24, 255u);
}

// Figures asked for in a row get consecutive names while none is written yet; each is reported once
// written, in order; a figure that cannot be written is reported and leaves no file, and its name
// is free again.
TEST(FigureExporterTest, NamesMessagesAndFailures) {
  testsupport::TempDir dir;
  Point2DList points = noisyCircle(3000);
  FitViewable panel(&points);
  const int rect[4] = {0, 0, 400, 300};
  panel.setViewport(rect);
  const std::string log = dir.file("log.txt");
  std::FILE* out = std::fopen(log.c_str(), "w");
  ASSERT_NE(out, nullptr);
  {
    FigureExporter exporter(dir.path(), out);
    EXPECT_EQ(exporter.start(panel.figure(), FigureFormat::SVG), dir.file("orrelin_000.svg"));
    EXPECT_EQ(exporter.start(panel.figure(), FigureFormat::PDF), dir.file("orrelin_000.pdf"));
    EXPECT_EQ(exporter.start(panel.figure(), FigureFormat::SVG), dir.file("orrelin_001.svg"));
    EXPECT_EQ(exporter.start(panel.figure(), FigureFormat::SVG), dir.file("orrelin_002.svg"));
    exporter.finish();
    EXPECT_EQ(testsupport::readFile(log),
              "Wrote to file: orrelin_000.svg\nWrote to file: orrelin_000.pdf\nWrote to file: orrelin_001.svg\n"
              "Wrote to file: orrelin_002.svg\n");
    EXPECT_EQ(exporter.start(panel.figure(), FigureFormat::SVG), dir.file("orrelin_003.svg"));
    // Left to the destructor: it writes what was asked for before it returns.
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("orrelin_003.svg")));
  {
    FigureExporter exporter(dir.file("missing"), out);
    EXPECT_EQ(exporter.start(panel.figure(), FigureFormat::SVG), dir.file("missing/orrelin_000.svg"));
    exporter.finish();
    EXPECT_EQ(exporter.start(panel.figure(), FigureFormat::SVG), dir.file("missing/orrelin_000.svg"));
  }
  ASSERT_EQ(std::fclose(out), 0);
  const std::string text = testsupport::readFile(log);
  EXPECT_EQ(text.substr(text.find("orrelin_003")),
            "orrelin_003.svg\nCouldn't write orrelin_000.svg\n"
            "Couldn't write orrelin_000.svg\n");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 6) << "four SVGs, a PDF and the log";

  // Many rings: the extra line comes before the file's.
  Point2DList many = noisyCircle(RING_IMAGE_THRESHOLD * 2);
  FitViewable large(&many);
  large.setViewport(rect);
  std::FILE* second = std::fopen(log.c_str(), "w");
  ASSERT_NE(second, nullptr);
  {
    FigureExporter exporter(dir.path(), second);
    exporter.start(large.figure(), FigureFormat::PDF);
  }
  ASSERT_EQ(std::fclose(second), 0);
  EXPECT_EQ(testsupport::readFile(log),
            "Rings drawn as one image in orrelin_001.pdf (20000 rings, more than 10000)\n"
            "Wrote to file: orrelin_001.pdf\n");
}

}  // namespace
