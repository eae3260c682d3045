// The keys of the optional views, as a person uses them: c cycles the curve view (curve, curve over
// field, off), d switches fit diagnostics at the probe, m cycles the fit model of those two, e and E
// write the panel as a vector figure.
// Each changes the picture as described and leaves it exactly as it was once switched back; the
// figures are read back by an independent XML parser and compared with the panel's positions.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "engine/field.h"
#include "engine/mlsEngine.h"

namespace e2e {
namespace {

constexpr Colour CURVE_COLOUR = {217, 0, 153};  // the curve's magenta

bool isCurve(const Colour& c) { return near(c, CURVE_COLOUR, 30); }

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Framework positions (pixel centres) inside `rect` where the two pictures differ.
std::vector<Point2D> differences(const Image& a, const Image& b, const int rect[4]) {
  std::vector<Point2D> at;
  for (int y = rect[1]; y < rect[1] + rect[3]; ++y)
    for (int x = rect[0]; x < rect[0] + rect[2]; ++x)
      if (pixel(a, x + 0.5, y + 0.5) != pixel(b, x + 0.5, y + 0.5)) at.emplace_back(x + 0.5, y + 0.5);
  return at;
}

int differingPixels(const Image& a, const Image& b) {
  const int whole[4] = {0, 0, SIZE, SIZE};
  return a.width == b.width && a.height == b.height ? static_cast<int>(differences(a, b, whole).size())
                                                    : SIZE * SIZE + 1;
}

// The fixture's points, replaced by 400 points around a wavy closed curve: dense enough for stable
// fits everywhere near it at the starting width.
class ViewKeysTest : public OrrelinTest {
 protected:
  void SetUp() override {
    OrrelinTest::SetUp();
    std::string text;
    for (int i = 0; i < 400; ++i) {
      const double a = 2 * M_PI * i / 400, r = 1 + 0.1 * std::sin(3 * a);
      char line[64];
      std::snprintf(line, sizeof line, "%.5f %.5f\n", r * std::cos(a), r * std::sin(a));
      text += line;
    }
    testsupport::writeFile(pointFile(), text);
    points = Point2DList();
    ASSERT_EQ(points.readText(pointFile().c_str()), 1);
    ASSERT_EQ(points.size(), 400);
    normalisePoints(points);
  }

  // The window's picture once it has settled (two equal screenshots in a row).
  Image settled() {
    Image previous = shot(), current;
    EXPECT_TRUE(waitForScreen(
        [&](const Image& i) {
          const bool same = differingPixels(i, previous) == 0;
          previous = i;
          return same;
        },
        &current));
    return current;
  }

  // The picture once it has not changed for `seconds`: the curve over the field arrives level by
  // level, and on a busy machine a level can take longer than two screenshots.
  Image steadyFor(double seconds) {
    Image previous = shot();
    auto since = Clock::now();
    const auto deadline = since + std::chrono::duration<double>(WAIT_SECONDS);
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Image now = shot();
      if (differingPixels(now, previous) != 0) {
        previous = now;
        since = Clock::now();
      } else if (Clock::now() - since >= std::chrono::duration<double>(seconds)) {
        return now;
      }
    }
    ADD_FAILURE() << "the picture did not settle";
    return previous;
  }

  // Presses `key` with the pointer over the panel.
  void press(const std::string& key) {
    hover(250, 300);
    ASSERT_TRUE(xdotool("key " + key));
  }

  // The bundled spiral (data/sample.txt) as the points, normalised as the viewer shows them.
  void loadSpiral() {
    testsupport::writeFile(pointFile(), testsupport::readFile(std::string(ORRELIN_SOURCE_DIR) + "/data/sample.txt"));
    points = Point2DList();
    ASSERT_EQ(points.readText(pointFile().c_str()), 1);
    normalisePoints(points);
    arms.clear();
    for (int i = 0; i < points.size(); ++i) arms.push_back(points[i]);
  }
  // Drags the slider's knob from its start to a third of its track: a width of spiralWidth.
  void spiralSliderAtAThird() {
    const Point2D knob(SLIDER[0] + SLIDER[2] * 0.125, SLIDER[1] + SLIDER[3] / 2);
    drag(knob, {SLIDER[0] + SLIDER[2] / 3.0, knob.y});
  }
  // Distance from p to the polyline through the spiral's samples.
  double armDistance(Point2D p) const {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k + 1 < arms.size(); ++k) {
      const Point2D d = arms[k + 1] - arms[k];
      const double t = std::clamp((p - arms[k]).dot(d) / d.dot(d), 0.0, 1.0);
      best = std::min(best, (p - (arms[k] + d * t)).length());
    }
    return best;
  }
  // Within a width of one of the spiral's ends, where the curve may run on past the data.
  bool pastAnEnd(Point2D p) const { return distance(p, arms.front()) <= spiralWidth || distance(p, arms.back()) <= spiralWidth; }
  // Curve pixels off the arms, and samples without curve pixels near them.
  void checkSpiral(const Image& image, int& stray, int& uncovered) const {
    const double scale = std::min(PANEL[2], PANEL[3]);
    std::vector<Point2D> curve;
    for (int y = PANEL[1]; y < PANEL[1] + PANEL[3]; ++y)
      for (int x = PANEL[0]; x < PANEL[0] + PANEL[2]; ++x)
        if (isCurve(pixel(image, x + 0.5, y + 0.5))) curve.push_back(toWorld({x + 0.5, y + 0.5}));
    stray = uncovered = 0;
    for (const Point2D& p : curve) {
      // A fifth of a width, plus the line's half width and a pixel of rasterisation.
      if (!pastAnEnd(p) && armDistance(p) > 0.2 * spiralWidth + 2.5 / scale) ++stray;
    }
    for (const Point2D& a : arms) {
      double nearest = std::numeric_limits<double>::infinity();
      for (const Point2D& p : curve) nearest = std::min(nearest, distance(p, a));
      if (nearest > 0.5 * spiralWidth) ++uncovered;
    }
  }
  std::vector<Point2D> arms;  // the spiral's samples, in order
  static constexpr double spiralWidth = 1.0 / 15;  // at a third of the slider's track

  mls::MlsEngine engine() const {
    std::vector<Point2D> copy;
    for (int i = 0; i < points.size(); ++i) copy.push_back(points[i]);
    return mls::MlsEngine(copy, mls::Kernel::gaussian(), mls::WidthRule::fixed(startParams().width));
  }

  // Runs the system's Python on an SVG file: one line "x y" per path stroked in `stroke` (an SVG
  // colour as the file writes it), the centre of the path's bounding box; then "images N".
  std::vector<std::string> svgPaths(const std::string& file, const std::string& stroke) {
    const std::string script = scratch.file("paths.py");
    testsupport::writeFile(
        script,
        "import re, sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "images = 0\n"
        "for e in root.iter():\n"
        "    tag = e.tag.split('}')[-1]\n"
        "    if tag == 'image': images += 1\n"
        "    if tag != 'path' or ('stroke:' + sys.argv[2] + ';') not in e.get('style', ''): continue\n"
        "    n = [float(v) for v in re.findall(r'-?[0-9.]+(?:e-?[0-9]+)?', e.get('d'))]\n"
        "    xs, ys = n[0::2], n[1::2]\n"
        "    print('%.4f %.4f' % ((min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2))\n"
        "print('images %d' % images)\n");
    std::istringstream lines(
        commandOutput("timeout 20 /usr/bin/python3 " + script + " " + file + " '" + stroke + "' 2>&1"));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
};

TEST_F(ViewKeysTest, CurveKeyCyclesCurveAndFieldAndBackToTheSamePicture) {
  start({pointFile()});
  const Image plain = settled();

  // Curve: magenta pixels only, on the zero set of the engine's field.
  press("c");
  Image curve;
  ASSERT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isCurve) > 100; }, &curve));
  curve = settled();
  const std::vector<Point2D> changed = differences(plain, curve, PANEL);
  const mls::MlsEngine mlsEngine = engine();
  int offCurve = 0, onCurve = 0;
  for (const Point2D& p : changed) {
    if (!isCurve(pixel(curve, p.x, p.y))) {
      ++offCurve;
      continue;
    }
    const Point2D world = toWorld(p);
    const double value = mls::fieldValue(mlsEngine.fit(world), world);
    // Within the line's width and the grid's interpolation of the zero set, in pixels.
    EXPECT_LT(std::abs(value) * PANEL[3], 3.0) << "curve pixel " << p << " world " << world;
    ++onCurve;
  }
  EXPECT_EQ(offCurve, 0);
  EXPECT_GT(onCurve, 100);
  EXPECT_EQ(differences(plain, curve, GRAPH).size() + differences(plain, curve, SLIDER).size(), 0u);

  // Curve over field: the panel is tinted nearly everywhere, and the curve stays.
  press("c");
  Image field;
  ASSERT_TRUE(waitForScreen(
      [&](const Image& i) { return differences(plain, i, PANEL).size() > PANEL[2] * PANEL[3] / 2; }, &field));
  EXPECT_GT(countIn(field, PANEL, isCurve), 100);
  EXPECT_TRUE(isRed(pixel(field, toScreen({0.5, 0.5}).x, toScreen({0.5, 0.5}).y))) << "the probe stays on top";

  // Off: exactly the picture of before.
  press("c");
  Image back;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return differingPixels(i, plain) == 0; }, &back))
      << differingPixels(back, plain) << " pixels differ";
}

// m cycles the fit model of the curve view: over the field (whose values come from the model's own
// fits) each model gives another picture, and three presses bring back exactly the quadratic's
// picture. The wavy curve with some noise and a tenth as many stray points near it: there the robust
// model's fits differ from the quadratic's (on clean data they agree).
TEST_F(ViewKeysTest, ModelKeyChangesTheCurveViewAndCyclesBackToTheSamePicture) {
  std::string text;
  std::mt19937 rng{7};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 440; ++i) {
    const double a = 2 * M_PI * unit(rng);
    const double off = i < 400 ? 0.01 * (unit(rng) - 0.5) : 0.3 * (unit(rng) - 0.5);
    const double r = 1 + 0.1 * std::sin(3 * a) + off;
    char line[64];
    std::snprintf(line, sizeof line, "%.5f %.5f\n", r * std::cos(a), r * std::sin(a));
    text += line;
  }
  testsupport::writeFile(pointFile(), text);
  start({pointFile()});
  const Image plain = settled();
  press("c");
  press("c");
  const auto fieldAndCurve = [&](const Image& i) {
    return differences(plain, i, PANEL).size() > PANEL[2] * PANEL[3] / 4 && countIn(i, PANEL, isCurve) > 100;
  };
  ASSERT_TRUE(waitForScreen(fieldAndCurve));
  const Image quadratic = steadyFor(1.5);
  std::vector<Image> pictures = {quadratic};
  for (const char* model : {"circle", "robust"}) {
    SCOPED_TRACE(model);
    press("m");
    // A picture unlike those of the models before, with the field over a good part of the panel
    // again once the model's levels are in (blank where a fit is not stable).
    ASSERT_TRUE(waitForScreen([&](const Image& i) {
      return fieldAndCurve(i) && std::all_of(pictures.begin(), pictures.end(), [&](const Image& before) {
               return !differences(before, i, PANEL).empty();
             });
    }));
    const Image now = steadyFor(1.5);
    EXPECT_TRUE(fieldAndCurve(now));
    for (const Image& before : pictures) EXPECT_GT(differences(before, now, PANEL).size(), 0u);
    EXPECT_EQ(differences(quadratic, now, GRAPH).size() + differences(quadratic, now, SLIDER).size(), 0u);
    pictures.push_back(now);
  }
  press("m");
  Image back;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return differingPixels(i, quadratic) == 0; }, &back))
      << differingPixels(back, quadratic) << " pixels differ from the quadratic's picture";
}

// With the curve view and the diagnostics off, m changes nothing on screen; with the diagnostics on it
// names the model in their first line, and the third press gives back the quadratic's text.
TEST_F(ViewKeysTest, ModelKeyChangesNothingWhileItsViewsAreOffAndNamesTheModelInTheDiagnostics) {
  start({pointFile()});
  const Image plain = settled();
  for (int k = 0; k < 3; ++k) {
    press("m");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Image now = settled();
    EXPECT_EQ(differingPixels(now, plain), 0) << "after " << k + 1 << " presses";
  }

  press("d");
  const int corner[4] = {PANEL[0], PANEL[1] + PANEL[3] - 120, 300, 120};
  ASSERT_TRUE(waitForScreen([&](const Image& i) { return countIn(i, corner, isDark) > 200; }));
  const Image quadratic = settled();
  press("m");
  Image circle;
  ASSERT_TRUE(waitForScreen([&](const Image& i) { return differingPixels(i, quadratic) > 0; }, &circle));
  circle = settled();
  // Only the text changes: one more line (the model's) pushes the block down.
  for (const Point2D& p : differences(quadratic, circle, PANEL)) {
    EXPECT_TRUE(p.x < corner[0] + corner[2] && p.y >= corner[1]) << p;
    if (HasFailure()) break;
  }
  const auto lowestDark = [&](const Image& i) {
    for (int y = corner[1]; y < corner[1] + corner[3]; ++y)
      for (int x = corner[0]; x < corner[0] + corner[2]; ++x)
        if (isDark(pixel(i, x + 0.5, y + 0.5))) return y;
    return corner[1] + corner[3];
  };
  EXPECT_LT(lowestDark(circle), lowestDark(quadratic) - 8) << "a line more of text";
  press("m");
  press("m");
  Image back;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return differingPixels(i, quadratic) == 0; }, &back))
      << differingPixels(back, quadratic) << " pixels differ";
}

// The bundled spiral with the slider at a third of its track: in both states of the curve view the
// magenta curve lies on the two arms (near the polyline through the samples, or running on for up to
// a width past its ends) and covers them, with nothing between the arms.
TEST_F(ViewKeysTest, CurveOfTheSpiralLiesOnItsArmsOnly) {
  loadSpiral();
  start({pointFile()});
  spiralSliderAtAThird();
  settled();
  for (int state = 1; state <= 2; ++state) {
    SCOPED_TRACE(state == 1 ? "curve" : "curve over field");
    press("c");
    // The coarse levels come first: wait for a picture that passes, then check the settled one.
    int stray = 0, uncovered = 0;
    waitForScreen([&](const Image& i) { return checkSpiral(i, stray, uncovered), stray == 0 && uncovered == 0; });
    checkSpiral(settled(), stray, uncovered);
    EXPECT_EQ(stray, 0) << "curve pixels off the arms";
    EXPECT_EQ(uncovered, 0) << "samples with no curve near them";
  }
}

// The same spiral in the curve state: the curve traced along the arms, in the window and in the
// figure, where it is one magenta path of many vertices (read back with Python's XML parser) on the
// arms and covering them, with a dot at either end, near the ends of the data.
TEST_F(ViewKeysTest, TracedCurveOfTheSpiralIsDrawnAndWrittenAsPaths) {
  loadSpiral();
  start({pointFile()});
  spiralSliderAtAThird();
  settled();
  press("c");
  int stray = 0, uncovered = 0;
  waitForScreen([&](const Image& i) { return checkSpiral(i, stray, uncovered), stray == 0 && uncovered == 0; });
  checkSpiral(settled(), stray, uncovered);
  EXPECT_EQ(stray, 0) << "curve pixels off the arms";
  EXPECT_EQ(uncovered, 0) << "samples with no curve near them";

  press("e");
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_000.svg\n")) << program->out();
  const std::string script = scratch.file("pieces.py");
  testsupport::writeFile(
      script,
      "import re, sys, xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "for e in root.iter():\n"
      "    style = e.get('style', '')\n"
      "    if e.tag.split('}')[-1] != 'path': continue\n"
      "    tokens = re.findall(r'[A-Za-z]|-?[0-9.]+(?:e-?[0-9]+)?', e.get('d'))\n"
      "    if 'stroke:rgb(85%,0%,60%);' in style:\n"
      "        numbers = [float(t) for t in tokens if not t.isalpha()]\n"
      "        print('path', 'closed' if 'Z' in tokens else 'open', len([t for t in tokens if t in 'ML']),\n"
      "              ' '.join('%.4f' % v for v in numbers))\n"
      "    elif 'fill:rgb(85%,0%,60%);' in style:\n"
      "        numbers = [float(t) for t in tokens if not t.isalpha()]\n"
      "        xs, ys = numbers[0::2], numbers[1::2]\n"
      "        print('dot', '%.4f %.4f' % ((min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2))\n");
  std::istringstream lines(
      commandOutput("timeout 20 /usr/bin/python3 " + script + " " + dir.file("orrelin_000.svg") + " 2>&1"));
  // Page coordinates (pixels from the panel's top-left corner, y down) to world ones.
  const auto world = [](double x, double y) { return toWorld({x + PANEL[0], PANEL[1] + PANEL[3] - y}); };
  int paths = 0, open = 0;
  std::vector<Point2D> vertices, dots;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "path") {
      std::string closed;
      int count = 0;
      words >> closed >> count;
      ++paths;
      open += closed == "open";
      EXPECT_GT(count, 20) << "a polyline of many vertices: " << line.substr(0, 200);
      for (double x, y; words >> x >> y;) vertices.push_back(world(x, y));
    } else if (kind == "dot") {
      double x = 0, y = 0;
      words >> x >> y;
      dots.push_back(world(x, y));
    } else {
      ADD_FAILURE() << line;
    }
  }
  // The spiral is one open curve: one piece, with its two dots.
  EXPECT_EQ(paths, 1);
  EXPECT_EQ(open, paths);
  ASSERT_EQ(dots.size(), 2u * open) << "a dot at each end of an open piece";
  int off = 0;
  for (const Point2D& v : vertices)
    if (!pastAnEnd(v) && armDistance(v) > 0.2 * spiralWidth) ++off;
  EXPECT_EQ(off, 0) << "of " << vertices.size() << " vertices lie off the arms";
  for (const Point2D& a : arms) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const Point2D& v : vertices) nearest = std::min(nearest, distance(v, a));
    EXPECT_LT(nearest, 0.5 * spiralWidth) << "sample " << a << " has no vertex near it";
    if (HasFailure()) break;
  }
  // The dots mark where the data end, one within a width of each of the spiral's two ends.
  const auto dotsNear = [&](Point2D end) {
    return std::count_if(dots.begin(), dots.end(), [&](Point2D d) { return distance(d, end) <= spiralWidth; });
  };
  EXPECT_EQ(dotsNear(arms.front()), 1);
  EXPECT_EQ(dotsNear(arms.back()), 1);
}

TEST_F(ViewKeysTest, DiagnosticsKeyShowsTextTopLeftThatCapturesLeaveOut) {
  start({pointFile()});
  const Image plain = settled();
  press("d");
  Image shown;
  const int corner[4] = {PANEL[0], PANEL[1] + PANEL[3] - 100, 260, 100};
  ASSERT_TRUE(waitForScreen([&](const Image& i) { return countIn(i, corner, isDark) > 200; }, &shown));
  // Only the corner changes.
  const std::vector<Point2D> changed = differences(plain, shown, PANEL);
  for (const Point2D& p : changed) {
    EXPECT_TRUE(p.x < corner[0] + corner[2] && p.y >= corner[1]) << p;
    if (HasFailure()) break;
  }

  choose({SNAPSHOT});
  ASSERT_TRUE(program->waitFor("Header: ")) << program->out();
  program->send("diagnostics\n");
  ASSERT_TRUE(program->waitFor("Wrote to file: diagnostics.bmp\n")) << program->out();
  const Image saved = testsupport::decodeImageFile(dir.file("diagnostics.bmp"));
  EXPECT_EQ(differingPixels(saved, plain), 0) << "the capture leaves the text out";

  press("d");
  Image back;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return differingPixels(i, plain) == 0; }, &back))
      << differingPixels(back, plain) << " pixels differ";
}

TEST_F(ViewKeysTest, FigureKeyWritesNumberedSvgsWithOneCirclePerPoint) {
  start({pointFile()});
  press("e");
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_000.svg\n")) << program->out();
  press("e");
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_001.svg\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"), "Wrote to file: orrelin_000.svg\nWrote to file: orrelin_001.svg\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"orrelin_000.svg", "orrelin_001.svg", "points.txt"}));

  // One blue circle per point, centred where the panel puts the point (page y runs down from the
  // panel's top), and no field image while the curve view is off.
  const std::vector<std::string> rings = svgPaths(dir.file("orrelin_000.svg"), "rgb(0%,0%,100%)");
  ASSERT_EQ(rings.size(), static_cast<std::size_t>(points.size()) + 1) << testing::PrintToString(rings);
  EXPECT_EQ(rings.back(), "images 0");
  std::vector<Point2D> centres;
  for (std::size_t k = 0; k + 1 < rings.size(); ++k) {
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(rings[k].c_str(), "%lf %lf", &x, &y), 2) << rings[k];
    centres.emplace_back(x + PANEL[0], PANEL[1] + PANEL[3] - y);
  }
  for (int i = 0; i < points.size(); ++i) {
    const Point2D expected = toScreen(points[i]);
    double nearest = 1e9;
    for (const Point2D& c : centres) nearest = std::min(nearest, distance(c, expected));
    EXPECT_LT(nearest, 0.01) << "point " << i << " at " << expected;
  }

  // With the curve over the field: the field as an image, the curve as magenta lines.
  press("c");
  press("c");
  ASSERT_TRUE(waitForScreen([&](const Image& i) { return countIn(i, PANEL, isCurve) > 100; }));
  press("e");
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_002.svg\n")) << program->out();
  const std::vector<std::string> curve = svgPaths(dir.file("orrelin_002.svg"), "rgb(85%,0%,60%)");
  ASSERT_GE(curve.size(), 2u);
  EXPECT_EQ(curve.back(), "images 1");

  press("E");
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_000.pdf\n")) << program->out();
  EXPECT_EQ(testsupport::readFile(dir.file("orrelin_000.pdf")).substr(0, 5), "%PDF-");
}

// On 24 points of a sine wave no fit is stable at the starting width: the curve view says so in the
// panel's top-left corner, in both of its modes, and captures leave the words out. On the dense curve
// of the other tests it says nothing (there the curve view changes only curve pixels).
TEST_F(OrrelinTest, CurveViewSaysWhenNoFitIsStable) {
  std::string text;
  for (int i = 0; i < 24; ++i) {
    const double x = 2 * M_PI * i / 23;
    text += std::to_string(x) + " " + std::to_string(std::sin(x)) + "\n";
  }
  testsupport::writeFile(pointFile(), text);
  start({pointFile()});
  const Image plain = shot();
  const int corner[4] = {PANEL[0], PANEL[1] + PANEL[3] - 30, PANEL[2], 30};
  ASSERT_EQ(countIn(plain, corner, isDark), 0);

  // The words: one line of dark text from the left margin, well over half the panel's width wide.
  const auto notice = [&](const Image& i) {
    int left = SIZE, right = -1, top = -1, bottom = SIZE;
    for (int y = corner[1]; y < corner[1] + corner[3]; ++y)
      for (int x = corner[0]; x < corner[0] + corner[2]; ++x)
        if (isDark(pixel(i, x + 0.5, y + 0.5)))
          left = std::min(left, x), right = std::max(right, x), top = std::max(top, y), bottom = std::min(bottom, y);
    return right >= 0 && left < PANEL[0] + 10 && right - left > 250 && top - bottom < 16;
  };
  hover(250, 300);
  ASSERT_TRUE(xdotool("key c"));
  Image shown;
  ASSERT_TRUE(waitForScreen(notice, &shown)) << "no notice in the curve view";
  ASSERT_TRUE(xdotool("key s"));
  ASSERT_TRUE(program->waitFor("Wrote to file: orrelin_000.bmp\n")) << program->out();
  const Image saved = testsupport::decodeImageFile(dir.file("orrelin_000.bmp"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(countIn(saved, corner, isDark), 0) << "the snapshot leaves the notice out";

  ASSERT_TRUE(xdotool("key c"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(waitForScreen(notice)) << "no notice over the field";
  ASSERT_TRUE(xdotool("key c"));
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return countIn(i, corner, isDark) == 0; })) << "the notice stays";
}

// A disk that fills up part way through: the failure is reported and no file is left, not even the
// temporary one.
TEST_F(ViewKeysTest, FigureThatCannotBeWrittenLeavesNoFile) {
  Program::Options options;
  options.fileSizeLimit = 1000;
  start({pointFile()}, options);
  press("e");
  ASSERT_TRUE(program->waitFor("Couldn't write orrelin_000.svg\n")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"), "Couldn't write orrelin_000.svg\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"points.txt"}));
  EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace e2e
