// The viewer as a person uses it: the command line, the fresh window, the popup menu's settings, the
// probe, the slider and the window's end. Expected positions come from the numerical core.

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

TEST(CommandLine, NoArgumentPrintsTheHelpAndEndsWithStatusOne) {
  Program program({}, {});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.exitStatus(), 1);
  const std::string expected = std::string("Usage: ") + ORRELIN_BINARY +
                               " <point file>\n"
                               "\tThis program takes in a single argument consisting of an ascii\n"
                               "\tfile enumerating a collection of 2D points, written out as a set\n"
                               "\tof space-delimited floating-point numbers\n\n"
                               "\tThe points are automatically centered and scaled by the program\n\n"
                               "\tThe viewer shows the 2D points, drawn in blue, and a red point\n"
                               "\tcorresponding to the point to be projected.\n\n"
                               "\tThe red point can be dragged around the screen, and the best fitting\n"
                               "\tline and quadratic and can be displayed by enabling them in the menu,\n"
                               "\twith the best-fit line shown in black and the best-fit quadratic shown\n"
                               "\tgreen. (Main Menu -> Line -> On, Main Menu -> Quadratic -> On)\n\n"
                               "\tThe projections of the point can also be displayed by enabling\n"
                               "\tthe \"projections\" option (Main Menu -> Projections).\n\n"
                               "\tFinally, the type of function used for weighting can be specified\n"
                               "\tvia the \"weight type\" option (Main Menu -> Weight Type), allowing\n"
                               "\tthe use of a Gaussian, or functions of the form f(x)=1/(x^n+1).\n"
                               "\tThe graph of the weighting function is displayed at the bottom, and\n"
                               "\the width/variance of the function can be controlled by the slider\n"
                               "\tat the bottom.\n";
  EXPECT_EQ(program.out(), expected);
  EXPECT_EQ(program.err(), "");
}

TEST_F(OrrelinTest, MissingFileIsNamedOnceAndTheWindowOpensWithoutPoints) {
  const std::string missing = dir.file("no-such-points.txt");
  start({missing});
  const std::string& message = program->err();
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  EXPECT_NE(message.find(missing), std::string::npos) << message;
  const Image image = shot();
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(countIn(image, PANEL, isBlue), 0);
  EXPECT_LT(distance(redCentre(image, toScreen({0.5, 0.5})), toScreen({0.5, 0.5})), 1.0);
}

// The second argument names no file; it must not matter.
TEST_F(OrrelinTest, FreshWindowShowsRingsProbeKnobAndNarrowGaussian) {
  start({pointFile(), dir.file("ignored.txt")});
  EXPECT_EQ(program->err(), "");
  const Image image = shot();
  ASSERT_TRUE(image.ok());
  ASSERT_EQ(image.width, SIZE);
  ASSERT_EQ(image.height, SIZE);

  // Each point a blue ring of radii 2 and 5 around its place: blue 3.5 pixels out, white in the hole.
  for (int i = 0; i < points.size(); ++i) {
    const Point2D p = toScreen(points[i]);
    SCOPED_TRACE("point " + std::to_string(i) + " at " + std::to_string(p.x) + ", " + std::to_string(p.y));
    for (const Point2D& d : {Point2D(3.5, 0), Point2D(-3.5, 0), Point2D(0, 3.5), Point2D(0, -3.5)})
      EXPECT_TRUE(isBlue(pixel(image, p.x + d.x, p.y + d.y)));
    EXPECT_TRUE(isWhite(pixel(image, p.x, p.y)));
  }
  // Nothing but rings and the probe: no line, quadratic or projection yet.
  EXPECT_EQ(countIn(image, PANEL, [](const Colour& c) { return isDark(c) || isGreen(c) || isGrey(c); }), 0);
  EXPECT_LT(distance(redCentre(image, toScreen({0.5, 0.5})), Point2D(250, 287)), 1.0);

  EXPECT_NEAR(knobColumn(image), SLIDER[0] + SLIDER[2] * 0.125, 1.0);
  std::string why;
  EXPECT_EQ(graphMismatches(image, startParams(), &why), 0) << why;
  // The narrow Gaussian: full height at the centre column, flat a few columns away.
  EXPECT_GE(curveTop(image, 250), GRAPH[1] + GRAPH[3] - 3);
  for (int column : {100, 230, 270, 400}) EXPECT_LE(curveTop(image, column), GRAPH[1] + 3) << column;
}

// Expected line and quadratic of the probe at q: the drawn segment's sample points and the strip's
// vertices, in framework pixels.
struct FitPicture {
  std::vector<Point2D> line, quadratic;
};

FitPicture expectedFit(const Point2DList& points, Point2D q, const WeightParams& params) {
  const WeightedFits fits(testsupport::pointsOf(points), params);
  const LineFit line = fits.fitLine(q);
  const Point3D c = fits.fitQuadratic(q, line);
  const Point2D t = line.tangent(), s = toScreen(line.foot);
  FitPicture picture;
  for (int j = -35; j <= 35; ++j) {
    const Point2D p = s + t * j;
    picture.line.push_back(p);
    const double u = (toWorld(p) - line.foot).dot(t);
    picture.quadratic.push_back(toScreen(LocalFit{line, mls::Quadratic::from(c)}.at(u)));
  }
  return picture;
}

double distanceToAll(Point2D p, const std::vector<Point2D>& others) {
  double best = 1e9;
  for (const Point2D& o : others) best = std::min(best, distance(p, o));
  return best;
}

TEST_F(OrrelinTest, LineAndQuadraticChosenFromThePopup) {
  start({pointFile()});
  const Point2D probe = toScreen({0.5, 0.5});
  const FitPicture fit = expectedFit(points, {0.5, 0.5}, startParams());
  // Samples clear of the probe's disc and of the segment's rounded ends.
  auto clear = [&](Point2D p) { return distance(p, probe) > 8; };

  choose({MAIN_MENU, LINE, ON});
  Image image;
  EXPECT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isBlack) > 100; }, &image));
  int checked = 0;
  for (int j = 3; j + 3 < static_cast<int>(fit.line.size()); j += 5) {
    if (!clear(fit.line[j])) continue;
    ++checked;
    EXPECT_TRUE(isBlack(pixel(image, fit.line[j].x, fit.line[j].y))) << "line sample " << j;
  }
  EXPECT_GE(checked, 10);
  EXPECT_EQ(countIn(image, PANEL, isGreen), 0) << "the quadratic is off";

  choose({MAIN_MENU, QUADRATIC, ON});
  EXPECT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isGreen) > 100; }, &image));
  // The quadratic bends away from the line towards the segment's ends; there the line still shows.
  int apart = 0;
  for (int j = 3; j + 3 < static_cast<int>(fit.quadratic.size()); j += 4) {
    const Point2D v = fit.quadratic[j];
    if (!clear(v)) continue;
    EXPECT_TRUE(isGreen(pixel(image, v.x, v.y))) << "quadratic vertex " << j;
    if (distanceToAll(fit.line[j], fit.quadratic) > 5) {
      ++apart;
      EXPECT_TRUE(isBlack(pixel(image, fit.line[j].x, fit.line[j].y))) << "line sample " << j;
    }
  }
  EXPECT_GE(apart, 2) << "the point set should bend the quadratic clearly away from the line";
}

TEST_F(OrrelinTest, DraggingTheProbeMovesItByThePointersMotion) {
  start({pointFile()});
  const Point2D probe = toScreen({0.5, 0.5});
  const Point2D grab = probe + Point2D(4, 3), motion(60, -40);
  drag(grab, grab + motion);
  const Point2D expected = probe + motion;  // the grab offset is kept
  Image image;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return distance(redCentre(i, expected), expected) < 1.0; }, &image))
      << "red centre at " << redCentre(image, expected).x << ", " << redCentre(image, expected).y;
  EXPECT_EQ(redCentre(image, probe, 6), Point2D(-1, -1)) << "nothing red is left at the start";

  // A press more than 10 pixels from the probe picks nothing: the probe stays, and the line that is
  // shown next is the fit around it.
  const Point2D far = expected + Point2D(-12, 0);
  drag(far, far + Point2D(-50, 50));
  choose({MAIN_MENU, LINE, ON});
  ASSERT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isBlack) > 100; }, &image));
  EXPECT_LT(distance(redCentre(image, expected), expected), 1.0);
  const FitPicture fit = expectedFit(points, toWorld(expected), startParams());
  for (int j = 5; j < static_cast<int>(fit.line.size()) - 5; j += 10) {
    if (distance(fit.line[j], expected) > 8) {
      EXPECT_TRUE(isBlack(pixel(image, fit.line[j].x, fit.line[j].y))) << "line sample " << j;
    }
  }
}

TEST_F(OrrelinTest, ProjectionsDrawGreyDiscsWhereProjectPutsThem) {
  start({pointFile()});
  const WeightParams params = startParams();
  const WeightedFits fits(testsupport::pointsOf(points), params);
  std::vector<Point2D> path = {{0.5, 0.5}};
  for (int k = 0; k < 5; ++k) path.push_back(fits.project(path.back()));
  const Point2D probe = toScreen(path[0]);

  choose({MAIN_MENU, PROJECTIONS, 5});
  Image image;
  EXPECT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isGrey) > 20; }, &image));
  int checked = 0;
  for (int k = 1; k <= 5; ++k) {
    const Point2D p = toScreen(path[k]);
    if (distance(p, probe) < 9) continue;
    ++checked;
    EXPECT_TRUE(isGrey(pixel(image, p.x, p.y))) << "projection " << k << " at " << p.x << ", " << p.y;
  }
  EXPECT_GE(checked, 2);
  // The black path from the probe to its first projection, between the discs.
  const Point2D first = toScreen(path[1]);
  ASSERT_GT(distance(first, probe), 20);
  const Point2D middle = (probe + first) * 0.5;
  EXPECT_TRUE(isBlack(pixel(image, middle.x, middle.y)));
  EXPECT_EQ(countIn(image, PANEL, isGreen), 0);
}

TEST_F(OrrelinTest, SliderAndWeightTypeChangeTheGraph) {
  start({pointFile()});
  std::string why;
  // The knob dragged to the middle of the track: width 0.5 / 5.
  const Point2D knob(SLIDER[0] + SLIDER[2] * 0.125, SLIDER[1] + SLIDER[3] / 2);
  const Point2D middle(SLIDER[0] + SLIDER[2] / 2, knob.y);
  drag(knob, middle);
  WeightParams params = startParams();
  params.width = 0.5f / 5;
  Image image;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return graphMismatches(i, params) == 0; }, &image))
      << (graphMismatches(image, params, &why), why);
  EXPECT_NEAR(knobColumn(image), middle.x, 1.0);

  // The Gaussian has all but vanished at 2.5 widths from the centre; the inverse square has not.
  const int column = static_cast<int>(graphColumn(0.25));
  EXPECT_LE(curveTop(image, column), GRAPH[1] + 2);

  choose({MAIN_MENU, WEIGHT_TYPE, 2});  // " Inverse-2 "
  params.weightType = 2;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return graphMismatches(i, params) == 0; }, &image))
      << (graphMismatches(image, params, &why), why);
  EXPECT_GE(curveTop(image, column), GRAPH[1] + 5);
  EXPECT_NEAR(knobColumn(image), middle.x, 1.0) << "the weight type leaves the width alone";
}

// A popup entry is chosen when the button goes down; the release then lands on the window, whose
// last press it saw was on the slider. A release without its press must not move the knob.
TEST_F(OrrelinTest, ChoosingAnEntryOverTheWindowLeavesTheSliderAlone) {
  start({pointFile()});
  const Point2D knob(SLIDER[0] + SLIDER[2] * 0.125, SLIDER[1] + SLIDER[3] / 2);
  const Point2D middle(SLIDER[0] + SLIDER[2] / 2, knob.y);
  drag(knob, middle);
  ASSERT_TRUE(waitForScreen([&](const Image& i) { return std::abs(knobColumn(i) - middle.x) < 1; }));

  choose({MAIN_MENU, WEIGHT_TYPE, 2}, Point2D(60, 440), true);  // the entry lies over the panel
  WeightParams params = startParams();
  params.width = 0.5f / 5;
  params.weightType = 2;
  const int tail = static_cast<int>(graphColumn(0.25));
  Image image;
  ASSERT_TRUE(waitForScreen([&](const Image& i) { return curveTop(i, tail) >= GRAPH[1] + 5; }, &image));
  EXPECT_NEAR(knobColumn(image), middle.x, 1.0);
  EXPECT_EQ(graphMismatches(image, params), 0);
}

TEST_F(OrrelinTest, WidthZeroDrawsNoFitButKeepsTheProbe) {
  start({pointFile()});
  choose({MAIN_MENU, QUADRATIC, ON});  // shows the line as well
  ASSERT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isGreen) > 100; }));

  const Point2D knob(SLIDER[0] + SLIDER[2] * 0.125, SLIDER[1] + SLIDER[3] / 2);
  drag(knob, Point2D(0, knob.y));
  Image image;
  EXPECT_TRUE(waitForScreen([](const Image& i) { return knobColumn(i) < SLIDER[0] + 6; }, &image)) << knobColumn(image);
  EXPECT_TRUE(program->running());
  EXPECT_EQ(countIn(image, PANEL, isBlack), 0) << "no line without weights";
  EXPECT_EQ(countIn(image, PANEL, isGreen), 0) << "no quadratic without weights";
  EXPECT_LT(distance(redCentre(image, toScreen({0.5, 0.5})), toScreen({0.5, 0.5})), 1.0);

  // Back to a width: the fits return.
  drag(Point2D(SLIDER[0] + 1, knob.y), knob);
  EXPECT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isGreen) > 100; }, &image));
  EXPECT_TRUE(program->running());
}

TEST_F(OrrelinTest, ResizeIsReportedAndEscapeEnds) {
  start({pointFile()});
  ASSERT_TRUE(xdotool("windowsize " + program->window + " 640 480"));
  ASSERT_TRUE(program->waitForLine("640 480")) << program->out();
  EXPECT_EQ(program->outputAfter("500 500"), "640 480\n");
  // The panel band of the larger window keeps the probe at the centre of its square.
  const int panel[4] = {2, 74, 636, 404};
  const Point2D probe = toScreen({0.5, 0.5}, panel);
  Image image;
  EXPECT_TRUE(waitForScreen(
      [&](const Image& i) { return i.width == 640 && distance(redCentre(i, probe), probe) < 1.0; }, &image));

  hover(100, 300);
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_EQ(program->exitStatus(), 0);
}

TEST_F(OrrelinTest, QuitEntryEndsWithStatusZero) {
  start({pointFile()});
  choose({QUIT});
  EXPECT_EQ(program->exitStatus(), 0);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    Program program({option}, {});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.exitStatus(), 0);
    EXPECT_EQ(program.out().rfind(std::string("Usage: ") + ORRELIN_BINARY + " <point file>\n", 0), 0u);
    for (const char* listed : {"\tat the bottom.\n", "--version", "Escape", "\tr\t", "\ts\t", "\tm\t",
                               "orrelin_NNN.bmp", "Weight Type", "Projections", "Frame Rate", "Snapshot", "Video",
                               "Quit"})
      EXPECT_NE(program.out().find(listed), std::string::npos) << listed;
    EXPECT_EQ(program.err(), "");
  }
  Program version({"--version", "ignored"}, {});
  ASSERT_TRUE(version.started());
  EXPECT_EQ(version.exitStatus(), 0);
  EXPECT_EQ(version.out(), std::string("orrelin ") + ORRELIN_VERSION + "\n");
  EXPECT_EQ(version.err(), "");
}

// A probe dragged beyond the window's edge is out of reach; key r brings every probe back.
TEST_F(OrrelinTest, KeyRPutsALostProbeBackAtTheCentre) {
  start({pointFile()});
  const Point2D probe = toScreen({0.5, 0.5});
  drag(probe, Point2D(SIZE + 150, SIZE + 120), 20);
  ASSERT_TRUE(waitForScreen([](const Image& i) { return countIn(i, PANEL, isRed) == 0; })) << "the probe is gone";
  hover(100, 300);
  ASSERT_TRUE(xdotool("key r"));
  Image image;
  EXPECT_TRUE(waitForScreen([&](const Image& i) { return distance(redCentre(i, probe), probe) < 1.0; }, &image));
  drag(probe, probe + Point2D(30, 20));  // and it can be dragged again
  EXPECT_TRUE(waitForScreen(
      [&](const Image& i) { return distance(redCentre(i, probe + Point2D(30, 20)), probe + Point2D(30, 20)) < 1.0; }));
  EXPECT_EQ(program->err(), "");
}

}  // namespace
}  // namespace e2e
