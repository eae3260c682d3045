// The fit panel keeps its rings between frames. Every frame drawn from the kept pixels must be the
// frame that drawing every ring gives, pixel for pixel over the whole window: for several viewports
// (odd sizes, partly outside the window, resized between frames), under a scissor box, with the
// caller's blending and pixel state, and with the line, quadratic and projections drawn on top. The
// order of the points does not change the picture.

// glWindowPos (OpenGL 1.4) is declared only with the extension prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "app/fitViewable.h"
#include "app/pointOrder.h"
#include "viewableTesting.h"

namespace {

using viewtest::readWindow;

using viewtest::displayAvailable;

using viewtest::WINDOW_SIZE;

// Success when both pictures are equal; otherwise names the number of differing pixels and the first.
testing::AssertionResult samePixels(const std::vector<unsigned char>& actual,
                                    const std::vector<unsigned char>& expected) {
  int differing = 0, first = -1;
  for (int i = 0; i < WINDOW_SIZE * WINDOW_SIZE; i++) {
    bool same = true;
    for (int c = 0; c < 4; c++) same = same && actual[4 * i + c] == expected[4 * i + c];
    if (!same && differing++ == 0) first = i;
  }
  if (differing == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differing << " pixels differ, the first at (" << first % WINDOW_SIZE << ", "
                                     << first / WINDOW_SIZE << ")";
}

// Pixels of the blue of the rings (drawn without blending or blended half onto white).
int bluePixels(const std::vector<unsigned char>& pixels) {
  int n = 0;
  for (int i = 0; i < WINDOW_SIZE * WINDOW_SIZE; i++) {
    const unsigned char* p = &pixels[4 * i];
    n += p[2] == 255 && p[0] == p[1] && p[0] <= 128;
  }
  return n;
}

// Seeded points over the unit square and a little beyond it, so that rings reach past the world
// square and are cut by the viewport.
Point2DList randomPoints(int count) {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> coordinate(-0.05, 1.05);
  Point2DList points;
  for (int i = 0; i < count; i++) {
    const double px = coordinate(rng);
    points.add({px, coordinate(rng)});
  }
  return points;
}

using viewtest::Frame;

class RingCacheTest : public testing::Test {
 protected:
  RingCacheTest() : points(randomPoints(2500)), cached(&points), reference(&points) {}

  void SetUp() override {
    if (!displayAvailable()) GTEST_SKIP() << "no X display";
    viewtest::useGlWindow();
    reference.cacheRings = false;
    for (FitViewable* panel : {&cached, &reference}) {
      panel->showLine = 1;
      panel->showQuadratic = 1;
      panel->projectionCount = 3;
      panel->setWidth(0.08f);
    }
  }

  void TearDown() override {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
  }

  // Draws `panel` into a window cleared to a colour the panel never uses, as the frame says.
  static std::vector<unsigned char> render(FitViewable& panel, const Frame& frame) {
    return viewtest::renderFrame(panel, frame);
  }

  void moveProbes(Point2D to) { cached.probes[0] = reference.probes[0] = to; }

  Point2DList points;
  FitViewable cached;
  FitViewable reference;
};

TEST_F(RingCacheTest, KeptRingsGiveTheSamePixelsAsDrawingEveryRing) {
  // One panel goes through every frame in turn, so each new viewport or scissor box is a resize of the
  // one before.
  const Frame frames[] = {
      {{0, 0, 500, 500}, false, {}},
      {{3, 7, 401, 299}, false, {}},
      {{2, 77, 496, 421}, true, {1, 76, 498, 423}},  // the panel's place in the viewer's window
      {{37, 11, 123, 457}, true, {36, 10, 125, 459}},
      {{260, 131, 250, 377}, false, {}},             // reaches past the window's right edge
      {{5, 9, 333, 333}, true, {100, 50, 101, 57}},  // a scissor box inside the viewport
      {{5, 9, 333, 333}, true, {40, 20, 251, 203}},  // the same viewport, another box
      {{2, 77, 496, 421}, false, {}},
  };
  for (const Frame& frame : frames) {
    SCOPED_TRACE(testing::Message() << "viewport " << frame.rect[0] << ' ' << frame.rect[1] << ' ' << frame.rect[2]
                                    << ' ' << frame.rect[3] << (frame.scissor ? " with scissor" : ""));
    moveProbes({0.5, 0.5});
    const std::vector<unsigned char> expected = render(reference, frame);
    ASSERT_GT(bluePixels(expected), 100);
    // The frame that draws the rings and keeps them, then frames drawn from the kept rings.
    EXPECT_TRUE(samePixels(render(cached, frame), expected)) << "frame that draws the rings";
    EXPECT_TRUE(samePixels(render(cached, frame), expected)) << "frame from the kept rings";
    for (Point2D probe : {Point2D(0.31, 0.62), Point2D(0.7, 0.2)}) {
      moveProbes(probe);
      EXPECT_TRUE(samePixels(render(cached, frame), render(reference, frame))) << "probe at " << probe;
    }
  }
}

TEST_F(RingCacheTest, IgnoresTheCallersBlendingAndPixelStateAndRestoresThem) {
  const Frame frame{{3, 7, 401, 299}, false, {}};
  // Blending lightens the rings and the probe disc in both panels alike; the kept pixels must go back
  // unblended. The pixel state would distort a plain copy if the panel used it as it finds it.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const std::vector<unsigned char> expected = render(reference, frame);
  for (int pass = 0; pass < 3; pass++) {
    SCOPED_TRACE(testing::Message() << "frame " << pass);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    glPixelZoom(2.0f, -1.5f);
    glPixelTransferf(GL_RED_SCALE, 0.5f);
    glReadBuffer(GL_FRONT);
    glWindowPos2i(11, 13);

    viewtest::clearToMarker();
    cached.setViewport(frame.rect);
    cached.draw();

    GLint value = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 8);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 2);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &value);
    EXPECT_EQ(value, 7);
    glGetIntegerv(GL_READ_BUFFER, &value);
    EXPECT_EQ(value, GL_FRONT);
    GLfloat zoom[2] = {0, 0}, scale = 0, raster[4] = {0, 0, 0, 0};
    glGetFloatv(GL_ZOOM_X, &zoom[0]);
    glGetFloatv(GL_ZOOM_Y, &zoom[1]);
    EXPECT_EQ(zoom[0], 2.0f);
    EXPECT_EQ(zoom[1], -1.5f);
    glGetFloatv(GL_RED_SCALE, &scale);
    EXPECT_EQ(scale, 0.5f);
    glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
    EXPECT_EQ(raster[0], 11.0f);
    EXPECT_EQ(raster[1], 13.0f);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelZoom(1.0f, 1.0f);
    glPixelTransferf(GL_RED_SCALE, 1.0f);
    EXPECT_TRUE(samePixels(readWindow(), expected));
  }
}

TEST_F(RingCacheTest, RedrawsTheRingsForNewPointsButNotForPointsMovedInPlace) {
  const Frame frame{{10, 20, 300, 300}, false, {}};
  render(cached, frame);

  // A point moved in place goes unnoticed until the cache is dropped: the kept rings are what later
  // frames show.
  const std::vector<unsigned char> before = render(reference, frame);
  const Point2D saved = points[0];
  points[0] = {0.5, 0.9};
  const std::vector<unsigned char> moved = render(reference, frame);
  ASSERT_FALSE(samePixels(moved, before));
  EXPECT_TRUE(samePixels(render(cached, frame), before));
  cached.invalidateRingCache();
  EXPECT_TRUE(samePixels(render(cached, frame), moved));
  EXPECT_TRUE(samePixels(render(cached, frame), moved));

  // Another point, another list, or the cache switched off: drawn afresh.
  points.add({0.25, 0.15});
  EXPECT_TRUE(samePixels(render(cached, frame), render(reference, frame))) << "one point more";
  const Point2DList others = randomPoints(40);
  cached.points = reference.points = &others;
  EXPECT_TRUE(samePixels(render(cached, frame), render(reference, frame))) << "another list";

  // Switched off, the panel draws every ring, and pixels kept before are not trusted afterwards.
  cached.points = reference.points = &points;
  render(cached, frame);
  cached.cacheRings = false;
  points[0] = saved;
  EXPECT_TRUE(samePixels(render(cached, frame), render(reference, frame))) << "cache off";
  cached.cacheRings = true;
  EXPECT_TRUE(samePixels(render(cached, frame), render(reference, frame))) << "cache on again";
}

// Pixels that differ between two pictures.
int differingPixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int n = 0;
  for (int i = 0; i < WINDOW_SIZE * WINDOW_SIZE; i++) n += std::memcmp(&a[4 * i], &b[4 * i], 4) != 0;
  return n;
}

// The program puts a large point set in the order of the index its fits share. The panel over the
// reordered points, sharing that index, draws the picture of the points as read, pixel for pixel: the
// rings, and the line, quadratic and 50 projections of Gaussian weights (engine fits) and of an inverse
// power (full passes, summed in another order). One exception: the sign of the line's normal is the
// solver's choice, and where the scatter is nearly the same in every direction (the probe in the
// middle of the circle) the rounding of the sums decides it. The line and the quadratic are then the
// same but drawn from their other end, and GL may set a few pixels at the segments' ends differently.
TEST(PointOrderTest, ThePanelOverPointsInTheIndexOrderDrawsThePictureOfThePointsAsRead) {
  if (!displayAvailable()) GTEST_SKIP() << "no X display";
  viewtest::useGlWindow();
  const Point2DList points = viewtest::noisyCircle(PanelFits::ENGINE_THRESHOLD + 1000, 17);
  Point2DList reordered = points;
  const auto index = orderForQueries(reordered);
  ASSERT_TRUE(index);
  int moved = 0;
  for (int i = 0; i < points.size(); i++) moved += points[i].x != reordered[i].x || points[i].y != reordered[i].y;
  ASSERT_GT(moved, points.size() / 2);  // the order did change
  FitViewable asRead(&points), ordered(&reordered);
  ordered.sharePointIndex(index);
  for (FitViewable* panel : {&asRead, &ordered}) {
    panel->cacheRings = false;
    panel->showLine = 1;
    panel->showQuadratic = 1;
    panel->projectionCount = 50;
  }
  const Frame frame{{2, 77, 496, 421}, false, {}};
  int exact = 0;
  for (int weightType : {0, 2}) {
    for (float width : {0.005f, 0.03f}) {
      for (Point2D probe : {Point2D(0.9, 0.5), Point2D(0.55, 0.12), Point2D(0.5, 0.5)}) {
        SCOPED_TRACE(testing::Message() << "weight type " << weightType << ", width " << width << ", probe " << probe);
        for (FitViewable* panel : {&asRead, &ordered}) {
          panel->setWeightType(weightType);
          panel->setWidth(width);
          panel->probes[0] = probe;
        }
        const std::vector<unsigned char> expected = viewtest::renderFrame(asRead, frame);
        ASSERT_GT(bluePixels(expected), 1000);
        const int differing = differingPixels(viewtest::renderFrame(ordered, frame), expected);
        const WeightParams params{width, weightType};
        const Point2D n = asRead.panelFits().fit(&points, params, probe).line.normal;
        const Point2D m = ordered.panelFits().fit(&reordered, params, probe).line.normal;
        if (n.dot(m) > 0) {
          EXPECT_EQ(differing, 0);
        } else {
          EXPECT_LE(differing, 20) << "normals of opposite signs";
        }
        exact += differing == 0;
      }
    }
  }
  EXPECT_GE(exact, 10);  // of 12
  EXPECT_EQ(ordered.panelFits().engineIndex(), index.get());
}

}  // namespace
