// The Viewable base (defaults, names, colour ids, the three picks), menu commands and the mouse
// tracker.

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "viewableTesting.h"
#include "viewables/menuCommand.h"
#include "viewables/mouseTracker.h"
#include "viewables/viewable.h"

using namespace viewtest;

namespace {

// Defines only what every concrete viewable must.
class MinimalViewable : public Viewable {
 public:
  // Keeps the rectangle as x, y, width and height, in the order of the four entries; no GL call is
  // made, so this needs no context.
  void setViewport(const int rect[4]) override { storeViewport(rect); }
  void draw() override { ++draws; }
  int draws = 0;
};

// A zero from getMenu means no menu, and a zero from the two draw hooks tells the picks that
// nothing was drawn. The default snapshot falls back on a single call of draw.
TEST(ViewableTest, MinimalViewableIgnoresInputAndSnapshotsByDrawing) {
  MinimalViewable v;
  const int rect[4] = {1, 2, 30, 40};
  v.setViewport(rect);
  EXPECT_EQ(v.x, 1);
  EXPECT_EQ(v.height, 40);
  EXPECT_EQ(v.getMenu(5, 5), 0);
  EXPECT_EQ(v.drawSelect(5, 5), 0);
  EXPECT_EQ(v.drawIdColours(5, 5), 0);
  EXPECT_EQ(v.menusEnabled, 0);
  v.drawSnapshot();
  EXPECT_EQ(v.draws, 1);
}

// Overwriting the caller's buffer shows that the text was copied. Both words have five letters, so
// the strcpy fits the array. A null name takes the viewable back to having none.
TEST(ViewableTest, NameIsAPrivateCopy) {
  MinimalViewable v;
  EXPECT_EQ(v.getName(), nullptr);
  char text[] = "panel";
  v.setName(text);
  std::strcpy(text, "other");
  EXPECT_STREQ(v.getName(), "panel");
  v.setName(v.getName());  // renaming to its own name must not read freed memory
  EXPECT_STREQ(v.getName(), "panel");
  v.setName(nullptr);
  EXPECT_EQ(v.getName(), nullptr);
}

// The id is r + 256 g + 65536 b + 16777216 a, read as a signed int. So {1, 2, 3, 0} gives 1 + 512
// + 196608 = 0x030201, four bytes of 255 give -1, and an alpha of 128 alone sets just the sign
// bit.
TEST(ColourIdTest, DecodesChannelsAsLittleEndianBytes) {
  struct Case {
    unsigned char rgba[4];
    int id;
  };
  const Case cases[] = {
      {{255, 0, 0, 0}, 255},    {{0, 1, 0, 0}, 256},        {{0, 0, 1, 0}, 65536},     {{0, 0, 0, 1}, 16777216},
      {{1, 2, 3, 0}, 0x030201}, {{255, 255, 255, 255}, -1}, {{0, 0, 0, 128}, INT_MIN}, {{0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rgba[0]) + "," + std::to_string(c.rgba[1]) + "," + std::to_string(c.rgba[2]) + "," +
                 std::to_string(c.rgba[3]));
    EXPECT_EQ(decodeColourId(c.rgba), c.id);
  }
}

TEST(ColourIdTest, RegionIdsInColumnOrderFromTheTopDown) {
  // A 3 x 2 block as glReadPixels returns it: bottom row first.
  //   top row:    5  W  7
  //   bottom row: 6  5  8
  const unsigned char W = 255;
  // Read by columns from the top: 5 and 6, then white and a second 5, then 7 and 8. White decodes
  // to -1, the background, and is left out; the repeated 5 is listed once, at its first place.
  const unsigned char block[] = {
      6, 0, 0, 0, 5, 0, 0, 0, 8, 0, 0, 0,  // bottom row
      5, 0, 0, 0, W, W, W, W, 7, 0, 0, 0,  // top row
  };
  EXPECT_EQ(collectRegionIds(block, 3, 2), (std::vector<int>{5, 6, 7, 8}));
  EXPECT_TRUE(collectRegionIds(block, 0, 2).empty());
}

// Each record is a name count, the smallest and largest depth, then that many names. Records
// therefore vary in length, and even a skipped one must be stepped over by 3 plus its count.
TEST(SelectionHitTest, ChoosesNearestRecordWithNames) {
  {
    SCOPED_TRACE("records without names are skipped; the nearest named record gives its first name");
    // Splits into {0, 100, 100}, {1, 500, 600, 7} and {2, 200, 300, 9, 4}. The first is nearest
    // but nameless; of the others 200 beats 500, and 9 is the first of its two names.
    const unsigned int buffer[] = {0, 100, 100, 1, 500, 600, 7, 2, 200, 300, 9, 4};
    EXPECT_EQ(chooseSelectionHit(buffer, 3), 9);
  }
  {
    SCOPED_TRACE("equal depths: the first record wins");
    // Only the smallest depth counts: both are 50, and the second record's lower maximum of 55
    // does not help it.
    const unsigned int buffer[] = {1, 50, 60, 3, 1, 50, 55, 4};
    EXPECT_EQ(chooseSelectionHit(buffer, 2), 3);
  }
  {
    SCOPED_TRACE("depths compare as unsigned");
    // Read as a signed int, 0xF0000000 would be negative and seem nearer than 0x10.
    const unsigned int buffer[] = {1, 0xF0000000u, 0xF0000000u, 3, 1, 0x10u, 0x10u, 4};
    EXPECT_EQ(chooseSelectionHit(buffer, 2), 4);
  }
  {
    SCOPED_TRACE("no named record, or an overflowed buffer (-1 hits)");
    // Two records of three entries each, both with a name count of 0. GL reports an overflowed
    // selection buffer as -1 hits, which must not be used as a record count.
    const unsigned int buffer[] = {0, 1, 2, 0, 3, 4};
    EXPECT_EQ(chooseSelectionHit(buffer, 2), -1);
    EXPECT_EQ(chooseSelectionHit(buffer, -1), -1);
  }
}

// ---------------------------------------------------------------------------------------------------
// Menu commands

class RecordingHandler : public MenuHandler {
 public:
  void menuCommand(int commandId, int value) override { calls.push_back({commandId, value}); }
  std::vector<std::pair<int, int>> calls;
};

// The integer from registerMenuCommand is the only link between a menu entry and its command. Two
// commands share id 2 and differ in value, so the owner must receive both numbers, in dispatch
// order.
TEST(MenuCommandTest, DispatchReachesTheOwnerThroughTheTable) {
  RecordingHandler owner;
  MenuCommand on{&owner, 2, 1};
  MenuCommand off{&owner, 2, 0};
  MenuCommand orphan{nullptr, 3, 1};
  const int onEntry = registerMenuCommand(&on);
  const int offEntry = registerMenuCommand(&off);
  const int orphanEntry = registerMenuCommand(&orphan);
  const int emptyEntry = registerMenuCommand(nullptr);
  EXPECT_NE(onEntry, offEntry);

  dispatchMenuCommand(onEntry);
  dispatchMenuCommand(offEntry);
  // From here on nothing may reach the owner: a command without an owner, a null entry, and two
  // numbers outside the table, one below it and one far above.
  dispatchMenuCommand(orphanEntry);
  dispatchMenuCommand(emptyEntry);
  dispatchMenuCommand(-1);
  dispatchMenuCommand(emptyEntry + 1000);
  EXPECT_EQ(owner.calls, (std::vector<std::pair<int, int>>{{2, 1}, {2, 0}}));
}

// ---------------------------------------------------------------------------------------------------
// Mouse tracker

constexpr int LEFT = 0, MIDDLE = 1, RIGHT = 2, DOWN = 0, UP = 1;

TEST(MouseTrackerTest, DoubleClickCountsFromTheFirstReleaseOfASeries) {
  ManualClock clock;
  MouseTracker tracker;
  // Offsets in seconds from a start time; the rule needs a positive clock.
  const double start = 100.0;
  // Times are relative to start. lastClickAfter is where the current series began, which a double
  // click leaves unchanged.
  struct Step {
    double t;
    bool doubleClick;
    double lastClickAfter;
  };
  const Step steps[] = {
      {0.0, false, 0.0},                    // a fresh tracker has no earlier click
      {0.2, true, 0.0},  {0.4, true, 0.0},  // still measured from the first release
      {0.7, false, 0.7},                    // too late: a new series starts here
      {0.9, true, 0.7},
  };
  // At 0.4 the distance to the first release is still under half a second, so it counts again. At
  // 0.7 it is not, so that release becomes the new reference, and 0.9 is only 0.2 after it.
  for (const Step& s : steps) {
    SCOPED_TRACE("left release at t = " + std::to_string(s.t));
    clock.set(start + s.t);
    tracker.update(LEFT, DOWN, 5, 5);
    EXPECT_EQ(tracker.update(LEFT, UP, 5, 5), s.doubleClick);
    EXPECT_DOUBLE_EQ(tracker.lastClickTime, start + s.lastClickAfter);
  }
}

TEST(MouseTrackerTest, OnlyLeftReleasesTakePartInDoubleClicks) {
  ManualClock clock;
  MouseTracker tracker;
  clock.set(50.0);
  EXPECT_FALSE(tracker.update(RIGHT, UP, 0, 0));
  EXPECT_FALSE(tracker.update(LEFT, DOWN, 0, 0));
  // -1 is the value of a fresh tracker; neither the right release nor the left press has touched
  // it.
  EXPECT_DOUBLE_EQ(tracker.lastClickTime, -1.0);
  EXPECT_FALSE(tracker.update(LEFT, UP, 0, 0));
  // 50.0 and 50.5 are exact in binary, so the difference is precisely 0.5 and tests the limit
  // itself. The late release starts a new series at 50.5.
  clock.set(50.5);  // exactly half a second is too slow
  EXPECT_FALSE(tracker.update(LEFT, UP, 0, 0));
  EXPECT_DOUBLE_EQ(tracker.lastClickTime, 50.5);
  // Only 0.1 after the last left release, so time alone would make this a double click; the button
  // rules it out.
  clock.set(50.6);
  EXPECT_FALSE(tracker.update(MIDDLE, UP, 0, 0));
  EXPECT_DOUBLE_EQ(tracker.lastClickTime, 50.5);
}

// There is one press position for all buttons, so the middle press replaces the left one's. A
// release clears its own button and moves the last position, but leaves the press position alone.
TEST(MouseTrackerTest, PressesAndReleasesUpdateButtonsAndPositions) {
  MouseTracker tracker;
  tracker.update(LEFT, DOWN, 10, 20);
  tracker.update(MIDDLE, DOWN, 30, 40);
  EXPECT_EQ(tracker.pressX, 30);
  EXPECT_EQ(tracker.pressY, 40);

  tracker.update(MIDDLE, UP, 50, 60);
  EXPECT_EQ(tracker.buttonDown[LEFT], 1);
  EXPECT_EQ(tracker.buttonDown[MIDDLE], 0);
  EXPECT_EQ(tracker.pressX, 30);
  EXPECT_EQ(tracker.pressY, 40);
  EXPECT_EQ(tracker.lastX, 50);
  EXPECT_EQ(tracker.lastY, 60);

  // Buttons beyond the four tracked ones move only the positions.
  tracker.update(7, DOWN, 70, 80);
  tracker.update(-1, UP, 71, 81);
  // The remaining 1 is the left button, still held from the first press. Numbers 7 and -1 must not
  // be used to index the four entries.
  EXPECT_EQ(tracker.buttonDown[0] + tracker.buttonDown[1] + tracker.buttonDown[2] + tracker.buttonDown[3], 1);
  EXPECT_EQ(tracker.pressX, 70);
  EXPECT_EQ(tracker.lastX, 71);
  EXPECT_EQ(tracker.lastY, 81);

  // Outside a GLUT input callback there are no modifiers to read.
  EXPECT_EQ(currentModifiers(), 0);
  EXPECT_EQ(tracker.shift + tracker.ctrl + tracker.alt, 0);
}

// Presses, releases and motionDelta itself all move the reference point. From (10, 20) to (15, 18)
// is (5, -2); asking again at the same place gives zero; the release at (12, 30) then makes (10,
// 31) a step of (-2, 1).
TEST(MouseTrackerTest, MotionDeltaIsTheDisplacementSinceTheLastPosition) {
  ManualClock clock;
  MouseTracker tracker;
  tracker.update(LEFT, DOWN, 10, 20);
  clock.set(7.25);
  EXPECT_EQ(tracker.motionDelta(15, 18), Point2D(5, -2));
  EXPECT_DOUBLE_EQ(tracker.lastMotionTime, 7.25);
  EXPECT_EQ(tracker.motionDelta(15, 18), Point2D(0, 0));
  tracker.update(LEFT, UP, 12, 30);
  EXPECT_EQ(tracker.motionDelta(10, 31), Point2D(-2, 1));
}

// ---------------------------------------------------------------------------------------------------
// Picks in a real GL context

// Left half of its rectangle drawn in id 0x01020304, right half in id 5, with the alpha byte carrying
// the top bits. For selection, two quads with names 11 (far) and 12 (near) overlap in the middle.
class IdViewable : public Viewable {
 public:
  void setViewport(const int rect[4]) override { storeViewport(rect); }
  void draw() override {}
  // Sets up its own projection and restores it, unlike drawSelect, which has to build on the one
  // it is given.
  int drawIdColours(int, int) override {
    if (!drawsIds) return 0;
    useWindowPixels();
    quad(x, x + width / 2, 0x01020304u, 0.0);
    quad(x + width / 2, x + width, 5u, 0.0);
    restore();
    return 1;
  }
  int drawSelect(int, int) override {
    if (!drawsIds) return 0;
    // The projection holds the pick matrix; multiply the window mapping onto it.
    glMatrixMode(GL_PROJECTION);
    glOrtho(x, x + width, y, y + height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // glLoadName replaces the top of the name stack and is an error on an empty one, so the caller
    // must have pushed a name before this runs.
    glLoadName(11);
    // For the test's rectangle, x from 100 to 300, name 11 covers 100 to 250 and name 12 covers
    // 150 to 300. Between 150 and 250 depth decides.
    quad(x, x + width * 3 / 4, 0, -0.5);  // further away
    glLoadName(12);
    quad(x + width / 4, x + width, 0, 0.5);
    // Both matrices are left changed; putting them back is the caller's task, which the selection
    // test checks.
    return 1;
  }
  void picked(int px, int py, int id) override { pickedCalls.push_back({px, py, id}); }
  void regionPicked(int px, int py, const int* ids, int count) override {
    // Copies the ids, so the record does not depend on how long the caller keeps its array.
    regionCalls.push_back({px, py, std::vector<int>(ids, ids + count)});
  }

  struct Region {
    int x, y;
    std::vector<int> ids;
  };
  bool drawsIds = true;
  std::vector<std::array<int, 3>> pickedCalls;
  std::vector<Region> regionCalls;

 private:
  // Makes one unit equal one pixel of the rectangle. It pushes both matrices and ends in
  // model-view mode, which restore relies on when it pops that matrix first.
  void useWindowPixels() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(x, x + width, y, y + height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(x, y, width, height);
  }
  void restore() {
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
  // z in eye coordinates: under the ortho above, larger z is nearer.
  void quad(int x0, int x1, unsigned id, double z) {
    // Lowest byte into red, highest into alpha, the inverse of decodeColourId: 0x01020304 becomes
    // (4, 3, 2, 1).
    glColor4ub(id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF, (id >> 24) & 0xFF);
    glBegin(GL_QUADS);
    glVertex3d(x0, y, z);
    glVertex3d(x1, y, z);
    glVertex3d(x1, y + height, z);
    glVertex3d(x0, y + height, z);
    glEnd();
  }
};

class PickTest : public ::testing::Test {
 protected:
  // The context must exist before any GL query. Ids have to come back byte for byte, so dithering
  // is off and alpha needs its eight bits; if the assertion fails, the test body does not run.
  void SetUp() override {
    useGlWindow();
    GLint alphaBits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
    ASSERT_GE(alphaBits, 8) << "colour ids need an alpha channel";
    const int rect[4] = {100, 100, 200, 100};
    view.setViewport(rect);
    glViewport(0, 0, WINDOW_SIZE, WINDOW_SIZE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_DITHER);
  }
  IdViewable view;
};

// The rectangle is split at x = 200, so 120 lies in the left half and 250 in the right. The
// background is still reported, as -1, whereas a viewable that draws no ids causes no call at all.
TEST_F(PickTest, ColourPickReportsTheIdUnderThePixel) {
  view.pickColour(120, 150);
  view.pickColour(250, 150);
  view.pickColour(50, 50);  // outside the drawing: the white background
  const std::vector<std::array<int, 3>> expected = {{120, 150, 0x01020304}, {250, 150, 5}, {50, 50, -1}};
  EXPECT_EQ(view.pickedCalls, expected);

  view.drawsIds = false;
  view.pickColour(120, 150);
  EXPECT_EQ(view.pickedCalls.size(), 3u) << "nothing drawn, nothing picked";
}

TEST_F(PickTest, RegionPickClampsToTheViewportAndListsIdsInScanOrder) {
  // Corners given in reverse order and reaching beyond the viewport on every side.
  view.pickRegion(400, 250, 0, 0);
  // The viewport spans 100 to 300 by 100 to 200. The reported point is the first corner given,
  // (400, 250), after clamping, and the ids run from the left column to the right.
  ASSERT_EQ(view.regionCalls.size(), 1u);
  EXPECT_EQ(view.regionCalls[0].x, 300);
  EXPECT_EQ(view.regionCalls[0].y, 200);
  EXPECT_EQ(view.regionCalls[0].ids, (std::vector<int>{0x01020304, 5}));

  view.pickRegion(250, 120, 260, 130);
  ASSERT_EQ(view.regionCalls.size(), 2u);
  EXPECT_EQ(view.regionCalls[1].ids, (std::vector<int>{5}));

  // Empty after clamping: left of the viewport, or of zero height.
  view.pickRegion(0, 120, 90, 130);
  // Both rows are 130, which leaves no pixels, so regionPicked is not called.
  view.pickRegion(150, 130, 180, 130);
  view.drawsIds = false;
  view.pickRegion(100, 100, 300, 200);
  EXPECT_EQ(view.regionCalls.size(), 2u);
}

// Both matrices and the matrix mode are set to something other than GL's defaults, so a pick that
// merely reset them would be noticed.
TEST_F(PickTest, SelectionPickChoosesTheNearestNameAndRestoresGlState) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 7, 0, 3, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslated(1, 2, 0);
  glMatrixMode(GL_TEXTURE);
  GLdouble projection[16], modelview[16];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);

  // Run after picks with and without drawing, since the early way out has to restore the state
  // too. Elements compare exactly, because saved matrices come back unchanged.
  auto expectRestored = [&] {
    GLint mode = 0, renderMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glGetIntegerv(GL_RENDER_MODE, &renderMode);
    EXPECT_EQ(mode, GL_TEXTURE);
    EXPECT_EQ(renderMode, GL_RENDER);
    GLdouble p[16], m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(p[i], projection[i]) << "projection " << i;
      EXPECT_EQ(m[i], modelview[i]) << "model-view " << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  };

  view.pickSelect(120, 150);  // only the far quad
  view.pickSelect(200, 150);  // both: the near one wins
  view.pickSelect(290, 150);  // only the near quad
  const std::vector<std::array<int, 3>> expected = {{120, 150, 11}, {200, 150, 12}, {290, 150, 12}};
  EXPECT_EQ(view.pickedCalls, expected);
  expectRestored();

  view.drawsIds = false;
  view.pickSelect(200, 150);
  EXPECT_EQ(view.pickedCalls.size(), 3u);
  expectRestored();
  // Later tests share this context, so the texture matrix must not stay selected.
  glMatrixMode(GL_MODELVIEW);
}

}  // namespace
