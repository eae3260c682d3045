// The fit panel: the world-to-window mapping, probe picking and dragging, the half-length gesture
// and probe removal without GL; then the drawing itself, rendered into a GLUT window and read back.

#include "app/fitViewable.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "viewableTesting.h"
#include "support/files.h"

namespace {

using viewtest::displayAvailable;

// Every fixed pixel in these tests depends on this size: the scale is the smaller side, 300, and
// the square starts at x = 400/2 - 300/2 = 50, so world (x, y) lands on pixel (50 + 300x, 300y).
// Changing either number moves the presses and the expected positions.
constexpr int W = 400;
constexpr int H = 300;

void setRect(FitViewable& panel, int x, int y, int w, int h) {
  const int rect[4] = {x, y, w, h};
  panel.setViewport(rect);
}

// Compares each coordinate on its own; a tolerance of 0 demands exact equality.
void expectNear(const Point2D& actual, const Point2D& expected, double tol = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
}

// ---------------------------------------------------------------------------------------------------
// Without GL

TEST(FitViewableMapping, ShowsTheWorldSquareCentredInTheViewport) {
  struct Case {
    int rect[4];
    float scale;
    Point2D offset;
  };
  // The viewport's sides are halved as integers, the scale as a real number. The last case shows
  // both: x = 2 + 248 - 210.5 = 39.5 and y = 77 + 210 - 210.5 = 76.5, since 421/2 is 210.
  const Case cases[] = {
      {{0, 0, 400, 300}, 300.0f, {50, 0}},
      {{0, 0, 401, 300}, 300.0f, {50, 0}},  // 401/2 is 200
      {{10, 20, 300, 401}, 300.0f, {10, 70}},
      {{2, 77, 496, 421}, 421.0f, {39.5, 76.5}},  // the panel's rectangle in a 500 x 500 window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect[0] << ' ' << c.rect[1] << ' ' << c.rect[2] << ' ' << c.rect[3]);
    FitViewable panel(nullptr);
    panel.setViewport(c.rect);
    EXPECT_EQ(panel.screenScale(), c.scale);
    expectNear(panel.toScreen({0, 0}), c.offset, 0);
    expectNear(panel.toScreen({1, 1}), c.offset + Point2D(c.scale, c.scale), 0);
    // A point off the corners checks that toWorld undoes toScreen, which needs a tolerance because
    // the scaling and the division back round.
    const Point2D p(0.3125, 0.8);
    expectNear(panel.toWorld(panel.toScreen(p)), p, 1e-12);
  }
}

// Other tests build on these defaults: the drag tests press where the centred probe lies, and the
// vertex count of the quadratic follows from the half length of 35.
TEST(FitViewableConstruction, StartsWithOneCentredProbeAndNothingShown) {
  Point2DList points;
  FitViewable panel(&points);
  EXPECT_EQ(panel.points, &points);
  ASSERT_EQ(panel.probes.size(), 1u);
  EXPECT_EQ(panel.probes[0], Point2D(0.5, 0.5));
  // -1 stands for no probe picked, since 0 is a valid index.
  EXPECT_EQ(panel.pickedProbe, -1);
  EXPECT_EQ(panel.lineWidth, 4);
  EXPECT_EQ(panel.halfLength, 35);
  EXPECT_EQ(panel.getWidth(), 0.125f);
  EXPECT_EQ(panel.params.weightType, 0);
  EXPECT_EQ(panel.showLine, 0);
  EXPECT_EQ(panel.showQuadratic, 0);
  EXPECT_EQ(panel.projectionCount, 0);
}

TEST(FitViewablePick, NearestProbeWithinTenPixelsInclusive) {
  struct Case {
    const char* what;
    std::vector<Point2D> probesOnScreen;
    int pressX, pressY;
    int picked;
  };
  // The radius is checked on the Euclidean distance: (206, 158) is 6 and 8 px away, so 36 + 64 =
  // 100 is just inside. In the tie both probes are 5 px away, and the lower index must win.
  const Case cases[] = {
      {"exactly 10 px along x", {{200, 150}}, 210, 150, 0},
      {"exactly 10 px diagonally", {{200, 150}}, 206, 158, 0},
      {"10.1 px", {{199.9, 150}}, 210, 150, -1},
      {"far away", {{200, 150}}, 300, 150, -1},
      {"equal distances keep the first", {{200, 150}, {210, 150}}, 205, 150, 0},
      {"the nearer later probe", {{200, 150}, {208, 150}}, 205, 150, 1},
      {"the only one in range", {{100, 100}, {200, 150}}, 203, 146, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FitViewable panel(nullptr);
    setRect(panel, 0, 0, W, H);
    // The panel starts with a probe of its own; without clearing it the expected indices would be
    // off by one and it could be picked itself.
    panel.probes.clear();
    for (const Point2D& s : c.probesOnScreen) panel.addProbe(panel.toWorld(s));
    panel.mousePress(0, c.pressX, c.pressY);
    EXPECT_EQ(panel.pickedProbe, c.picked);
  }
}

// A drag passes the press position first and the current position second. The probe goes to the
// current position less the grab offset, 300 - 6 = 294, and not to where the pointer is.
TEST(FitViewableDrag, MovesThePickedProbeKeepingTheGrabOffset) {
  FitViewable panel(nullptr);
  setRect(panel, 0, 0, W, H);
  // The probe (0.5, 0.5) is at pixel (200, 150); grab it 6 px to the right of its centre.
  panel.mousePress(0, 206, 150);
  ASSERT_EQ(panel.pickedProbe, 0);
  panel.drag(206, 150, 250, 100);
  // The second drag repeats the same press position, so the shift must not be added to that of the
  // first: 44 px and then 94 px would otherwise carry the probe to 338 instead of 294.
  panel.drag(206, 150, 300, 120);
  expectNear(panel.toScreen(panel.probes[0]), {294, 120}, 1e-9);
  expectNear(panel.probes[0], {(294 - 50) / 300.0, 120 / 300.0}, 1e-12);

  // Releasing ends the motion; the next drag with no button held moves nothing.
  panel.mouseRelease(0, 206, 150, 300, 120);
  // The target differs from the last one, so a probe that still followed the pointer would show up
  // here.
  panel.drag(206, 150, 350, 200);
  expectNear(panel.toScreen(panel.probes[0]), {294, 120}, 1e-9);
}

TEST(FitViewableDrag, OtherButtonsAndMissedPressesMoveNothing) {
  struct Case {
    const char* what;
    int button, x, y;
  };
  // The first two presses hit the probe's exact centre, so only the button can keep it from being
  // picked; the third uses the picking button but lands 15 px away, beyond the 10 px radius.
  const Case cases[] = {{"middle press on the probe", 1, 200, 150},
                        {"right press on the probe", 2, 200, 150},
                        {"left press beyond the radius", 0, 215, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FitViewable panel(nullptr);
    setRect(panel, 0, 0, W, H);
    // A previous left grab must not survive the new press.
    panel.mousePress(0, 200, 150);
    ASSERT_EQ(panel.pickedProbe, 0);
    panel.mouseRelease(0, 200, 150, 200, 150);
    panel.mousePress(c.button, c.x, c.y);
    // The press itself must reset the index, even when it picks nothing; otherwise the following
    // drag could move the probe of the earlier grab.
    EXPECT_EQ(panel.pickedProbe, -1);
    panel.drag(c.x, c.y, c.x + 40, c.y - 30);
    EXPECT_EQ(panel.probes[0], Point2D(0.5, 0.5));
  }
}

// Each pixel of upward motion multiplies the half length by 1.05, and the product is truncated to
// an integer. The result stays between 0 and MAX_HALF_LENGTH, and 0 can't grow again because it is
// only ever multiplied.
TEST(FitViewableDrag, FourthButtonScalesTheHalfLength) {
  struct Case {
    int start, dy, expected;
  };
  const Case cases[] = {
      {35, 14, 69},                                                               // 35 * 1.05^14 = 69.30
      {35, -1, 33},                                                               // 33.33
      {19, 1, 19},                                                                // 19.95 truncates
      {0, 5, 0},        {35, 0, 35}, {35, 100000, FitViewable::MAX_HALF_LENGTH},  // far beyond any int
      {35, -100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " dy " << c.dy);
    FitViewable panel(nullptr);
    setRect(panel, 0, 0, W, H);
    panel.halfLength = c.start;
    panel.mousePress(3, 100, 100);
    panel.drag(100, 100, 100, 100 + c.dy);
    EXPECT_EQ(panel.halfLength, c.expected);
    EXPECT_EQ(panel.probes[0], Point2D(0.5, 0.5));
  }

  // Repeated single-pixel steps from 19 never grow it; from 20 they do.
  FitViewable panel(nullptr);
  panel.halfLength = 19;
  panel.mousePress(3, 0, 0);
  // Each drag counts from the previous position, not from the press, so every step is one pixel
  // and is truncated on its own: 19 * 1.05 = 19.95 falls back to 19 ten times. Measured from the
  // press, the tenth step would give 19 * 1.05^10, about 30.
  for (int i = 1; i <= 10; i++) panel.drag(0, 0, 0, i);
  EXPECT_EQ(panel.halfLength, 19);
  panel.halfLength = 20;
  // One pixel beyond the last drag, so a single step: 20 * 1.05 = 21. It starts from the value
  // just assigned, which shows that the gesture keeps no copy of the half length from the press.
  panel.drag(0, 0, 0, 11);
  EXPECT_EQ(panel.halfLength, 21);
}

// The probe made by the constructor has index 0, so the added ones are 1 and 2. Removal closes the
// gap and keeps the order, so later indices shift down by one; indices out of range are ignored,
// also on an empty list.
TEST(FitViewableProbes, RemoveProbeTakesOnlyValidIndices) {
  FitViewable panel(nullptr);
  panel.addProbe({0.1, 0.1});
  panel.addProbe({0.2, 0.2});
  panel.removeProbe(1);
  ASSERT_EQ(panel.probes.size(), 2u);
  EXPECT_EQ(panel.probes[0], Point2D(0.5, 0.5));
  EXPECT_EQ(panel.probes[1], Point2D(0.2, 0.2));
  for (int bad : {-1, 2, 100}) panel.removeProbe(bad);
  EXPECT_EQ(panel.probes.size(), 2u);
  panel.removeProbe(0);
  ASSERT_EQ(panel.probes.size(), 1u);
  EXPECT_EQ(panel.probes[0], Point2D(0.2, 0.2));
  panel.removeProbe(0);
  EXPECT_TRUE(panel.probes.empty());
  panel.removeProbe(0);
  EXPECT_TRUE(panel.probes.empty());
}

// 41 points on y = x from (0.1, 0.1) to (0.9, 0.9). In the W x H viewport neighbours are 6 px
// apart in x and in y, about 8.5 px along the line.
Point2DList diagonalPoints() {
  Point2DList points;
  for (int i = 0; i <= 40; i++) points.add({0.1 + 0.02 * i, 0.1 + 0.02 * i});
  return points;
}

// The points are evenly spaced from angle 0, and the last stops one step short of a full turn, so
// the first isn't repeated.
Point2DList circlePoints(Point2D centre, double radius, int count) {
  Point2DList points;
  for (int i = 0; i < count; i++) {
    const double a = 2 * M_PI * i / count;
    points.add(centre + Point2D(std::cos(a), std::sin(a)) * radius);
  }
  return points;
}

TEST(FitViewableGeometry, QuadraticOfStraightPointsLiesOnTheDrawnSegment) {
  const Point2DList points = diagonalPoints();
  FitViewable panel(&points);
  setRect(panel, 0, 0, W, H);
  const Point2D q(0.55, 0.45);
  const LineFit line = panel.fitLine(q);
  const std::vector<Point2D> vertices = panel.quadraticVertices(line, panel.fitQuadratic(q, line));
  // One vertex for each pixel from -35 to 35 along the tangent: 2 * 35 + 1 = 71, with the foot at
  // index 35.
  ASSERT_EQ(vertices.size(), 71u);
  // One pixel apart along the line y = x through the foot (0.5, 0.5), i.e. pixel (200, 150).
  const Point2D s = panel.toScreen(line.foot);
  expectNear(s, {200, 150}, 1e-6);
  for (int j = 0; j < 71; j++) {
    const Point2D d = vertices[j] - s;
    EXPECT_NEAR(d.x - d.y, 0.0, 1e-6);
    // The absolute value leaves open which end comes first, because the sign of the tangent isn't
    // fixed by the points.
    EXPECT_NEAR(d.length(), std::abs(j - 35), 1e-6);
  }
}

TEST(FitViewableGeometry, ProjectionPathFollowsProjectAndStopsWithoutWeight) {
  const Point2DList points = circlePoints({0.5, 0.5}, 0.3, 120);
  FitViewable panel(&points);
  panel.setWidth(0.05f);
  const Point2D probe(0.5, 0.68);

  panel.projectionCount = 0;
  EXPECT_TRUE(panel.projectionPath(probe).empty());

  panel.projectionCount = 4;
  const std::vector<Point2D> path = panel.projectionPath(probe);
  ASSERT_EQ(path.size(), 4u);
  Point2D q = probe;
  for (const Point2D& p : path) {
    // Each projection starts from the previous result. Both sides do the same arithmetic on the
    // same input, so they must agree exactly.
    q = panel.project(q);
    EXPECT_EQ(p, q);
  }
  // The path settles on the circle.
  EXPECT_NEAR((path.back() - Point2D(0.5, 0.5)).length(), 0.3, 0.01);

  // No weight anywhere: no path and no quadratic, instead of points that are not numbers.
  panel.setWidth(0.0f);
  EXPECT_TRUE(panel.projectionPath(probe).empty());
  const LineFit line = panel.fitLine(probe);
  EXPECT_TRUE(panel.quadraticVertices(line, panel.fitQuadratic(probe, line)).empty());
}

// ---------------------------------------------------------------------------------------------------
// Drawing, read back from a GLUT window

enum class Colour { White, Blue, Red, Black, Green, Grey, Other };

// Each channel has a margin of about 40 levels for white, the pure colours and black, and 20 for
// grey. The classes don't overlap, so the order of the tests doesn't matter; blended edge pixels
// fall into Other.
Colour classify(const unsigned char* p) {
  const int r = p[0], g = p[1], b = p[2];
  auto low = [](int v) { return v < 40; };
  auto high = [](int v) { return v > 215; };
  if (high(r) && high(g) && high(b)) return Colour::White;
  if (low(r) && low(g) && high(b)) return Colour::Blue;
  if (high(r) && low(g) && low(b)) return Colour::Red;
  if (low(r) && low(g) && low(b)) return Colour::Black;
  if (low(r) && high(g) && low(b)) return Colour::Green;
  if (std::abs(r - 128) < 20 && std::abs(g - 128) < 20 && std::abs(b - 128) < 20) return Colour::Grey;
  return Colour::Other;
}

// Each render replaces the stored pixels, and at and count read only that copy, so render must
// come before them.
class FitViewableDrawTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!displayAvailable()) GTEST_SKIP() << "no X display";
    viewtest::useGlWindow();
  }

  // Draws the panel into the bottom-left W x H pixels of the window and reads them back.
  void render(FitViewable& panel) {
    // The return type has to be void because ASSERT_EQ returns from the function on failure.
    setRect(panel, 0, 0, W, H);
    panel.draw();
    glFinish();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    pixels.assign(W * H * 4, 0);
    // Rows must follow each other without padding, since at finds a pixel at (py * W + px) * 4.
    // Row 0 is the bottom one, which matches the upward y of toScreen.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }

  Colour at(int px, int py) const { return classify(&pixels[(py * W + px) * 4]); }
  // Takes the pixel that contains the point: x = 110.7 lies in pixel 110. The position must be
  // inside the W x H area, as there is no range check.
  Colour at(const Point2D& p) const { return at(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y))); }
  int count(Colour c) const {
    int n = 0;
    for (int i = 0; i < W * H; i++) n += classify(&pixels[i * 4]) == c;
    return n;
  }

  std::vector<unsigned char> pixels;
};

TEST_F(FitViewableDrawTest, FreshPanelShowsBlueRingsAndTheRedProbe) {
  Point2DList points;
  for (Point2D p : {Point2D(0.2, 0.3), Point2D(0.8, 0.7), Point2D(0.3, 0.8)}) points.add(p);
  FitViewable panel(&points);
  render(panel);
  for (int i = 0; i < points.size(); i++) {
    const Point2D s = panel.toScreen(points[i]);
    SCOPED_TRACE(testing::Message() << "ring at " << s);
    EXPECT_EQ(at(s), Colour::White);  // the ring's hole
    // Pixel +3 spans 3 to 4 and pixel -4 spans -4 to -3, so on both sides the pixel centre is 3.5
    // px from the ring's centre, midway between its radii of 2 and 5.
    for (Point2D d : {Point2D(3, 0), Point2D(-4, 0), Point2D(0, 3), Point2D(0, -4)}) EXPECT_EQ(at(s + d), Colour::Blue);
    EXPECT_EQ(at(s + Point2D(7, 0)), Colour::White);
  }
  EXPECT_EQ(at(200, 150), Colour::Red);  // the probe, at the centre of the square
  EXPECT_EQ(at(203, 152), Colour::Red);
  EXPECT_EQ(at(207, 150), Colour::White);
  // About 3 * pi * (25 - 4) ring pixels and pi * 25 probe pixels; nothing else.
  EXPECT_GT(count(Colour::Blue), 150);
  // The expected area is 3 * pi * 21, about 198 pixels; the bounds leave room for how the edges
  // are rasterised.
  EXPECT_LT(count(Colour::Blue), 250);
  EXPECT_EQ(count(Colour::Black) + count(Colour::Green) + count(Colour::Grey), 0);
}

TEST_F(FitViewableDrawTest, LineAndQuadraticFollowTheFit) {
  const Point2DList points = diagonalPoints();
  FitViewable panel(&points);
  panel.probes[0] = {0.55, 0.45};
  const LineFit line = panel.fitLine(panel.probes[0]);
  const Point2D t = line.tangent();

  struct Case {
    int showLine, showQuadratic;
    Colour along;
  };
  // The quadratic of straight points covers the line; without the line neither is drawn.
  const Case cases[] = {{1, 0, Colour::Black}, {1, 1, Colour::Green}, {0, 1, Colour::White}, {0, 0, Colour::White}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.showLine << " quadratic " << c.showQuadratic);
    panel.showLine = c.showLine;
    panel.showQuadratic = c.showQuadratic;
    render(panel);
    const Point2D s = panel.toScreen(line.foot);
    // All offsets are within the half length of 35. Ring centres are about 8.5 px apart, so the
    // sample at 20 px falls on the ring centred near 17; hence the cases without a line only rule
    // out black and green instead of requiring white.
    for (int k : {-33, -20, -9, 9, 20, 33}) {
      const Point2D p = s + t * k;
      // Between rings the background shows unless the line is drawn.
      if (c.along == Colour::White) {
        EXPECT_NE(at(p), Colour::Black);
        EXPECT_NE(at(p), Colour::Green);
      } else {
        EXPECT_EQ(at(p), c.along) << "at " << p;
      }
    }
    // Beyond the half length and beside the line there is no line colour.
    EXPECT_NE(at(s + t * 45), Colour::Black);
    EXPECT_NE(at(s + t * 45), Colour::Green);
    // The sign of the normal doesn't matter here: the probe is about 21 px from the foot, so even
    // on its side this pixel is some 9 px from its centre and clear of its disc.
    EXPECT_EQ(at(s + line.normal * 12), Colour::White);
    EXPECT_EQ(at(panel.toScreen(panel.probes[0])), Colour::Red);
    if (!c.showLine) {
      EXPECT_EQ(count(Colour::Black) + count(Colour::Green), 0);
    }
  }
}

TEST_F(FitViewableDrawTest, ProjectionsDrawGreyDiscsWhereProjectPutsThem) {
  const Point2DList points = circlePoints({0.5, 0.5}, 0.3, 120);
  FitViewable panel(&points);
  panel.setWidth(0.05f);
  panel.probes[0] = {0.5, 0.68};
  panel.projectionCount = 3;
  render(panel);

  const std::vector<Point2D> path = panel.projectionPath(panel.probes[0]);
  ASSERT_EQ(path.size(), 3u);
  // The black path runs through these centres, so grey here also means that the discs are drawn
  // over it.
  for (const Point2D& q : path) EXPECT_EQ(at(panel.toScreen(q)), Colour::Grey) << "at " << panel.toScreen(q);
  // The path from the probe to its first projection, in black between the discs.
  const Point2D probe = panel.toScreen(panel.probes[0]);
  EXPECT_EQ(at((probe + panel.toScreen(path[0])) * 0.5), Colour::Black);
  EXPECT_EQ(at(probe), Colour::Red);

  panel.projectionCount = 0;
  render(panel);
  // The fitted line is off by default, so the path was the only source of black.
  EXPECT_EQ(count(Colour::Grey) + count(Colour::Black), 0);
}

TEST_F(FitViewableDrawTest, FitWithoutWeightDrawsOnlyTheProbe) {
  struct Case {
    const char* what;
    float width;
    Point2D probe;
  };
  // The points sit near (0.1, 0.1); with width 0.025 a Gaussian underflows for every one of them
  // seen from (0.95, 0.95).
  const Case cases[] = {{"width 0", 0.0f, {0.5, 0.5}}, {"probe far from every point", 0.025f, {0.95, 0.95}}};
  Point2DList points;
  for (int i = 0; i < 10; i++) points.add({0.05 + 0.01 * i, 0.1 + 0.005 * i * i});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FitViewable panel(&points);
    panel.setWidth(c.width);
    panel.probes[0] = c.probe;
    panel.showLine = 1;
    panel.showQuadratic = 1;
    panel.projectionCount = 5;
    const LineFit line = panel.fitLine(c.probe);
    // Makes sure that the case really has no usable fit; otherwise the missing colours below would
    // prove nothing.
    ASSERT_FALSE(line.isFinite() && isFinite(panel.fitQuadratic(c.probe, line)));
    render(panel);
    EXPECT_EQ(at(panel.toScreen(c.probe)), Colour::Red);
    EXPECT_EQ(count(Colour::Black) + count(Colour::Green) + count(Colour::Grey), 0);
  }
}

TEST_F(FitViewableDrawTest, EveryProbeGetsItsOwnFit) {
  const Point2DList points = diagonalPoints();
  FitViewable panel(&points);
  // The feet of the two probes are about 170 px apart on the diagonal, far more than two half
  // lengths of 35, so black near one foot can't come from the other probe's line.
  panel.probes[0] = {0.3, 0.35};
  panel.addProbe({0.75, 0.7});
  panel.showLine = 1;
  render(panel);
  for (const Point2D& q : panel.probes) {
    const LineFit line = panel.fitLine(q);
    const Point2D s = panel.toScreen(line.foot);
    EXPECT_EQ(at(s + line.tangent() * 25), Colour::Black) << "near " << s;
    EXPECT_EQ(at(panel.toScreen(q)), Colour::Red);
  }
}

TEST_F(FitViewableDrawTest, LeavesTheCallersGlStateAsItWas) {
  const Point2DList points = circlePoints({0.5, 0.5}, 0.3, 40);
  FitViewable panel(&points);
  // Everything is switched on so that each kind of drawing gets a chance to disturb the state.
  panel.showLine = panel.showQuadratic = 1;
  panel.projectionCount = 3;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The matrices, the matrix mode, the depth test and the line width all get values other than
  // GL's defaults, so that a panel which resets the state instead of restoring it fails.
  glOrtho(-1, 3, -2, 5, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(7, 8, 0);
  glMatrixMode(GL_PROJECTION);
  glEnable(GL_DEPTH_TEST);
  glLineWidth(1.5f);
  GLdouble projection[16], modelview[16];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);

  render(panel);

  GLdouble projectionAfter[16], modelviewAfter[16];
  glGetDoublev(GL_PROJECTION_MATRIX, projectionAfter);
  glGetDoublev(GL_MODELVIEW_MATRIX, modelviewAfter);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(projectionAfter[i], projection[i]) << i;
    EXPECT_EQ(modelviewAfter[i], modelview[i]) << i;
  }
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_PROJECTION);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  GLfloat lineWidth = 0;
  glGetFloatv(GL_LINE_WIDTH, &lineWidth);
  EXPECT_EQ(lineWidth, 1.5f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glDisable(GL_DEPTH_TEST);
  glLineWidth(1.0f);
  // The matrix mode is still GL_PROJECTION, so this clears the projection first and the modelview
  // matrix after the switch. The mode ends at its default, for whatever draws next in this
  // context.
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

}  // namespace
