// The fit panel's ring layer composed from stamps must be the picture that drawing every ring gives,
// pixel for pixel over the whole window: for sparse and dense point sets, a dense curve whose rings
// pile up into a band with a ragged edge, points placed on the boundaries of the sub-pixel phase
// classes, several viewports (odd sizes, partly outside the window) and scissor boxes. While a layer
// builds over several frames, each frame shows a part of the final rings and nothing else.

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

#include "app/fitViewable.h"
#include "viewableTesting.h"

namespace {

using viewtest::readWindow;

using viewtest::displayAvailable;

using viewtest::WINDOW_SIZE;

int differingPixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int n = 0;
  for (int i = 0; i < WINDOW_SIZE * WINDOW_SIZE; i++)
    for (int c = 0; c < 4; c++)
      if (a[4 * i + c] != b[4 * i + c]) {
        n++;
        break;
      }
  return n;
}

bool isRing(const unsigned char* rgba) { return rgba[2] == 255 && rgba[0] == 0 && rgba[1] == 0; }

int ringPixels(const std::vector<unsigned char>& pixels) {
  int n = 0;
  for (int i = 0; i < WINDOW_SIZE * WINDOW_SIZE; i++) n += isRing(&pixels[4 * i]);
  return n;
}

// Pixels that are ring pixels in `partial` but not in `final`, or differ in any other way than a ring
// pixel of `final` not yet shown.
int notPartOf(const std::vector<unsigned char>& partial, const std::vector<unsigned char>& final) {
  int n = 0;
  for (int i = 0; i < WINDOW_SIZE * WINDOW_SIZE; i++) {
    bool same = true;
    for (int c = 0; c < 4; c++) same = same && partial[4 * i + c] == final[4 * i + c];
    n += !same && !isRing(&final[4 * i]);
  }
  return n;
}

Point2DList uniformPoints(int count, double from, double to) {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> coordinate(from, to);
  Point2DList points;
  for (int i = 0; i < count; i++) {
    const double px = coordinate(rng);
    points.add({px, coordinate(rng)});
  }
  return points;
}

Point2DList noisyCircle(int count) { return viewtest::noisyCircle(count, 1); }

// World points that the 500 x 500 panel at the origin puts exactly on, and a rounding step either
// side of, the boundaries of pixels, half pixels and phase classes.
Point2DList phaseBoundaryPoints() {
  Point2DList points;
  const int phases = RingLayer::PHASES;
  for (int i = 0; i < 60; i++) {
    for (int j = 0; j < 60; j++) {
      const float sx = 20.0f + 7.0f * i + static_cast<float>((i * 7) % phases) / phases;
      const float sy = 20.0f + 7.0f * j + static_cast<float>((j * 5) % phases) / phases;
      for (int step : {-1, 0, 1}) {
        const float x = std::nextafter(sx, step < 0 ? 0.0f : step > 0 ? 1e9f : sx);
        points.add({x / 500.0, sy / 500.0});
      }
    }
  }
  return points;
}

using viewtest::Frame;

const Frame FRAMES[] = {
    {{0, 0, 500, 500}, false, {}},
    {{2, 77, 496, 421}, true, {1, 76, 498, 423}},  // the panel's place in the viewer's window
    {{3, 7, 401, 299}, false, {}},
    {{260, 131, 250, 377}, false, {}},             // reaches past the window's right edge
    {{5, 9, 333, 333}, true, {40, 20, 251, 203}},  // a scissor box inside the viewport
};

class RingStampsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!displayAvailable()) GTEST_SKIP() << "no X display";
    viewtest::useGlWindow();
  }
  void TearDown() override { glDisable(GL_SCISSOR_TEST); }

  static std::vector<unsigned char> render(FitViewable& panel, const Frame& frame) {
    return viewtest::renderFrame(panel, frame);
  }

  // Every frame of FRAMES drawn from stamps (the layer built in one draw) against drawing every ring.
  static void expectSamePictures(const Point2DList& points, const char* name) {
    FitViewable stamped(&points), reference(&points);
    stamped.ringLayer().method = RingLayer::Method::STAMPS;
    stamped.ringLayer().budgetSeconds = std::numeric_limits<double>::infinity();
    reference.cacheRings = false;
    for (const Frame& frame : FRAMES) {
      SCOPED_TRACE(testing::Message() << name << ", viewport " << frame.rect[0] << ' ' << frame.rect[1] << ' '
                                      << frame.rect[2] << ' ' << frame.rect[3]
                                      << (frame.scissor ? " with scissor" : ""));
      const std::vector<unsigned char> expected = render(reference, frame);
      ASSERT_GT(ringPixels(expected), 100);
      const std::vector<unsigned char> built = render(stamped, frame);
      ASSERT_TRUE(stamped.ringLayer().complete());
      EXPECT_TRUE(stamped.ringLayer().lastBuiltFromStamps());
      const int differing = differingPixels(built, expected);
      std::cout << "[ stamps   ] " << name << ", viewport " << frame.rect[2] << 'x' << frame.rect[3] << ": "
                << differing << " of " << WINDOW_SIZE * WINDOW_SIZE << " pixels differ, "
                << stamped.ringLayer().lastUndecidedRings() << " of " << points.size() << " rings drawn by GL\n";
      EXPECT_EQ(differing, 0);
      EXPECT_EQ(differingPixels(render(stamped, frame), expected), 0) << "frame from the kept pixels";
    }
  }
};

TEST_F(RingStampsTest, SparseSetGivesTheSamePixelsAsDrawingEveryRing) {
  expectSamePictures(uniformPoints(2500, -0.05, 1.05), "2500 uniform points");
}

TEST_F(RingStampsTest, DenseSetGivesTheSamePixelsAsDrawingEveryRing) {
  expectSamePictures(uniformPoints(50000, -0.05, 1.05), "50000 uniform points");
}

TEST_F(RingStampsTest, DenseCurveGivesTheSamePixelsAsDrawingEveryRing) {
  expectSamePictures(noisyCircle(50000), "50000 points on a noisy circle");
}

TEST_F(RingStampsTest, PointsOnPhaseBoundariesGiveTheSamePixelsAsDrawingEveryRing) {
  expectSamePictures(phaseBoundaryPoints(), "points on phase boundaries");
}

TEST_F(RingStampsTest, SmallSetsAndUnusualStateDrawEveryRing) {
  // Below the threshold, and under blending (overlapping rings blend twice), the layer draws every
  // ring; both give the reference picture.
  const Point2DList few = uniformPoints(RingLayer::STAMP_THRESHOLD - 1, 0.0, 1.0);
  const Point2DList many = uniformPoints(RingLayer::STAMP_THRESHOLD, 0.0, 1.0);
  const Frame& frame = FRAMES[0];
  for (const Point2DList* points : {&few, &many}) {
    for (bool blend : {false, true}) {
      SCOPED_TRACE(testing::Message() << points->size() << " points" << (blend ? ", blending" : ""));
      FitViewable automatic(points), reference(points);
      automatic.ringLayer().budgetSeconds = std::numeric_limits<double>::infinity();
      reference.cacheRings = false;
      if (blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      }
      const std::vector<unsigned char> expected = render(reference, frame);
      EXPECT_EQ(differingPixels(render(automatic, frame), expected), 0);
      EXPECT_EQ(automatic.ringLayer().lastBuiltFromStamps(), points == &many && !blend);
      glDisable(GL_BLEND);
    }
  }
}

TEST_F(RingStampsTest, FramesWhileBuildingShowPartOfTheFinalRings) {
  const Point2DList points = noisyCircle(300000);
  FitViewable building(&points), reference(&points);
  building.ringLayer().budgetSeconds = 0.002;
  reference.cacheRings = false;
  const Frame& frame = FRAMES[1];
  const Frame& other = FRAMES[2];
  const std::vector<unsigned char> expected = render(reference, frame);

  // A resize in the middle of the build starts it afresh for the new viewport.
  render(building, other);
  ASSERT_FALSE(building.ringLayer().complete());

  int frames = 0, previous = -1;
  bool grew = false;
  while (frames < 10000) {
    const std::vector<unsigned char> shown = render(building, frame);
    frames++;
    if (building.ringLayer().complete()) {
      EXPECT_EQ(differingPixels(shown, expected), 0);
      break;
    }
    EXPECT_EQ(notPartOf(shown, expected), 0) << "frame " << frames;
    const int rings = ringPixels(shown);
    EXPECT_GE(rings, previous) << "frame " << frames;
    grew = grew || (previous >= 0 && rings > previous);
    previous = rings;
  }
  EXPECT_TRUE(building.ringLayer().complete());
  EXPECT_GT(frames, 2);
  EXPECT_TRUE(grew);
  std::cout << "[ stamps   ] 300000 points built over " << frames << " frames\n";
}

TEST_F(RingStampsTest, ASnapshotShowsTheWholeLayer) {
  const Point2DList points = uniformPoints(200000, 0.0, 1.0);
  FitViewable building(&points), reference(&points);
  building.ringLayer().budgetSeconds = 0.001;
  reference.cacheRings = false;
  const Frame& frame = FRAMES[0];
  const std::vector<unsigned char> expected = render(reference, frame);
  viewtest::clearToMarker();
  building.setViewport(frame.rect);
  building.drawSnapshot();
  EXPECT_TRUE(building.ringLayer().complete());
  EXPECT_EQ(differingPixels(readWindow(), expected), 0);
  EXPECT_EQ(building.ringLayer().budgetSeconds, 0.001);
}

}  // namespace
