// Layout, routing, boundary dragging and framed drawing of the composites.

#include "viewables/compositeViewable.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "viewableTesting.h"

using namespace viewtest;

namespace {

// The numbers equal GLUT_LEFT_BUTTON and GLUT_MIDDLE_BUTTON, and they appear as the first number
// in the expected press and release lines.
constexpr int LEFT = 0, MIDDLE = 1;

// The viewer's arrangement: three children with the shares 0.05, 0.1 and 0.85 in a 500 x 500 window.
class CompositeTest : public ::testing::Test {
 protected:
  // The order matters. addChildren fills in equal shares, so the wanted shares are assigned after
  // it, and setViewport comes last because it computes the child rectangles from them.
  void SetUp() override {
    Viewable* list[] = {&bottom, &middle, &top};
    composite.addChildren(list, 3);
    composite.relativeSizes = {0.05f, 0.1f, 0.85f};
    const int rect[4] = {0, 0, 500, 500};
    composite.setViewport(rect);
  }
  // Returns {x, y, width, height}. A failed lookup is reported through EXPECT and leaves the zeros
  // of the initialiser in place, since ASSERT cannot be used in a function that returns a value.
  Rect childRect(int i) {
    Rect r{};
    EXPECT_EQ(composite.childViewport(i, r.data()), 1);
    return r;
  }
  float shareSum() const {
    return std::accumulate(composite.relativeSizes.begin(), composite.relativeSizes.end(), 0.0f);
  }
  // Joins the logs child by child, not in the order of the events: a key sent to the bottom child
  // after a press on the top child is still listed first. The order of events is therefore checked
  // within one child only.
  std::vector<std::string> logs() const {
    std::vector<std::string> all;
    for (const RecordingViewable* v : {&bottom, &middle, &top})
      for (const std::string& s : v->log)
        all.push_back(std::to_string(v == &bottom ? 0 : v == &middle ? 1 : 2) + ": " + s);
    return all;
  }
  // Empties the event logs only; the recorded viewports and draw counts carry on.
  void clearLogs() {
    for (RecordingViewable* v : {&bottom, &middle, &top}) v->log.clear();
  }

  // Declared before the composite, which is handed pointers to them, so that they are destroyed
  // after it.
  RecordingViewable bottom, middle, top;
  CompositeViewable composite;
};

TEST_F(CompositeTest, LayoutStacksInsetChildrenFromTheBottom) {
  // The shares cut the 500 rows at 25 and 75, and each child is inset by 2 pixels on every side.
  // The bottom child has rows 0 to 25, hence y = 2 and height 25 - 4 = 21; the middle one starts
  // at 25 + 2 = 27 with height 50 - 4 = 46.
  EXPECT_EQ(childRect(0), (Rect{2, 2, 496, 21}));
  EXPECT_EQ(childRect(1), (Rect{2, 27, 496, 46}));
  EXPECT_EQ(childRect(2), (Rect{2, 77, 496, 421}));
  // The children must have been given the same rectangles that childViewport reports.
  EXPECT_EQ(bottom.viewports.back(), childRect(0));
  EXPECT_EQ(middle.viewports.back(), childRect(1));
  EXPECT_EQ(top.viewports.back(), childRect(2));
  // An index outside the children returns 0 and must leave the caller's array as it was.
  Rect untouched{9, 9, 9, 9};
  EXPECT_EQ(composite.childViewport(3, untouched.data()), 0);
  EXPECT_EQ(composite.childViewport(-1, untouched.data()), 0);
  EXPECT_EQ(untouched, (Rect{9, 9, 9, 9}));

  // The last child reaches the top edge exactly, even when the shares fall short of 1.
  composite.relativeSizes = {0.25f, 0.25f, 0.25f};
  const int offset[4] = {10, 20, 300, 333};
  composite.setViewport(offset);
  // A quarter of 333 is 83.25, so the cuts are at 20 + 83 = 103 and 20 + 166 = 186 after dropping
  // the fractions. The middle child starts at 105 and has height 83 - 4 = 79.
  EXPECT_EQ(childRect(1), (Rect{12, 105, 296, 79}));
  // The last child starts at 186 + 2 = 188 and ends 2 below the top edge at 20 + 333 = 353, which
  // gives 351 - 188 = 163 rows instead of the 79 its share alone would give.
  EXPECT_EQ(childRect(2), (Rect{12, 188, 296, 163}));
}

TEST_F(CompositeTest, ChildAtIncludesLeftAndBottomEdgesOnly) {
  struct Case {
    int x, y, child;
  };
  // A child covers x up to but not including x + width, and the same for y. The bottom child {2,
  // 2, 496, 21} holds (497, 22) but neither (498, 10) nor (2, 23). Points in the inset between
  // children belong to none and give -1.
  const Case cases[] = {
      {2, 2, 0},    {497, 22, 0},  {498, 10, -1}, {2, 23, -1},   {1, 10, -1},    {250, 27, 1},
      {250, 72, 1}, {250, 73, -1}, {250, 77, 2},  {250, 497, 2}, {250, 498, -1}, {0, 250, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    EXPECT_EQ(composite.childAt(c.x, c.y), c.child);
  }
}

TEST_F(CompositeTest, BoundariesAreGrabbedWithinThreePixels) {
  struct Case {
    int x, y, separator;
  };
  // Boundary k is named after the child above it, and 0 means no boundary. The zone is centred on
  // the lower row of that child's rectangle, 27 or 77, and reaches 3 rows to each side: 24 to 30
  // and 74 to 80. It spans x from 0 to 500 inclusive. The outer edges of the composite are not
  // boundaries.
  const Case cases[] = {
      {250, 23, 0}, {250, 24, 1}, {250, 27, 1}, {250, 30, 1}, {250, 31, 0}, {250, 73, 0}, {250, 74, 2},  {250, 80, 2},
      {250, 81, 0}, {0, 27, 1},   {500, 27, 1}, {-1, 27, 0},  {501, 27, 0}, {250, 0, 0},  {250, 499, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    EXPECT_EQ(composite.separatorAt(c.x, c.y), c.separator);
  }
  // The same rows that gave 1 and 2 above give 0 once resizing is locked.
  composite.resizeLocked = 1;
  EXPECT_EQ(composite.separatorAt(250, 27), 0);
  EXPECT_EQ(composite.separatorAt(250, 77), 0);
}

TEST_F(CompositeTest, EventsGoToTheChildUnderThePointerOrThePress) {
  // Row 200 lies in the top child. The drag and the release below are routed by this press
  // position, which they carry as their first pair of coordinates.
  composite.mousePress(LEFT, 250, 200);
  composite.drag(250, 200, 250, 10);                 // pointer over the bottom child, still the top's gesture
  composite.mouseRelease(LEFT, 250, 200, 600, -40);  // released outside the window
  composite.doubleClick(100, 50);
  composite.keyboard('q', 100, 10);
  composite.special(GLUT_KEY_LEFT, 100, 10);
  composite.passiveMotion(100, 50);
  // Frame and border pixels outside every child and every grab zone: nothing receives these.
  composite.mousePress(LEFT, 250, 73);
  // Both presses miss the children and the grab zones: row 73 is just below the zone that starts
  // at 74, and x = 0 is in the left inset.
  composite.mousePress(LEFT, 0, 250);
  composite.keyboard('k', 250, 73);
  composite.passiveMotion(0, 250);
  // The release point (250, 250) is inside the top child, but the press position (0, 250) is not
  // in any child, so nobody is told. The drag from x = 498 is dropped for the same reason.
  composite.mouseRelease(MIDDLE, 0, 250, 250, 250);
  composite.drag(498, 250, 250, 250);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "0: key 113 100 10",
                        "0: special 100 100 10",
                        "1: double 100 50",
                        "1: motion 100 50",
                        "2: press 0 250 200",
                        "2: drag 250 200 250 10",
                        "2: release 0 250 200 600 -40",
                    }));
}

TEST_F(CompositeTest, BroadcastSendsEveryEventToEveryChild) {
  composite.broadcast = 1;
  // Without broadcast neither event would arrive: (250, 73) is between two children and (-5, -5)
  // is outside the window. The positions are passed on unchanged.
  composite.mousePress(MIDDLE, 250, 73);
  composite.keyboard('a', -5, -5);
  for (const RecordingViewable* v : {&bottom, &middle, &top})
    EXPECT_EQ(v->log, (std::vector<std::string>{"press 1 250 73", "key 97 -5 -5"}));
}

TEST_F(CompositeTest, NotificationsReachEveryChild) {
  composite.idle(2.5);
  composite.setFrameCount(30);
  composite.setFrame(4, 30);
  composite.drawSnapshot();
  composite.reset();
  for (const RecordingViewable* v : {&bottom, &middle, &top}) {
    // drawSnapshot leaves no line in the log; it shows only in the draw count checked next.
    EXPECT_EQ(v->log, (std::vector<std::string>{"idle 2.500000", "frames 30", "frame 4 30", "reset"}));
    EXPECT_EQ(v->draws, 1);
  }
  EXPECT_EQ(top.viewports.back(), (Rect{2, 77, 496, 421})) << "reset lays the children out again";
}

TEST_F(CompositeTest, MenusAndPickResultsComeFromTheChildUnderThePointer) {
  middle.menuId = 7;
  // Only the middle child, rows 27 to 72, has a menu and a pick result. Row 300 is in the top
  // child, which reports 0 by default, and row 73 is in no child, which also gives 0.
  middle.selectResult = 3;
  EXPECT_EQ(composite.getMenu(250, 50), 0) << "child menus are offered only when enabled";
  composite.menusEnabled = 1;
  EXPECT_EQ(composite.getMenu(250, 50), 7);
  EXPECT_EQ(composite.getMenu(250, 73), 0);
  EXPECT_EQ(composite.getMenu(250, 300), 0);
  EXPECT_EQ(composite.drawSelect(250, 50), 3);
  EXPECT_EQ(composite.drawIdColours(250, 50), 3);
  EXPECT_EQ(composite.drawIdColours(250, 300), 0);
  EXPECT_EQ(composite.drawSelect(250, 73), 0);
}

TEST_F(CompositeTest, DraggingABoundaryRescalesBothSides) {
  composite.mousePress(LEFT, 250, 77);  // grabs the boundary below the top child
  EXPECT_EQ(composite.dragSeparator, 2);
  // Every child has been laid out equally often so far, so this one count serves for all three.
  // The drag must add exactly one layout to each.
  const std::size_t layouts = top.viewports.size();
  // Row 250 is half of the height. The shares below the boundary, 0.05 + 0.1 = 0.15, are scaled to
  // 0.5 together and keep their ratio, giving 1/6 and 2/6; the share above goes from 0.85 to 0.5.
  composite.drag(250, 77, 250, 250);
  EXPECT_NEAR(composite.relativeSizes[0], 1.0 / 6, 1e-6);
  EXPECT_NEAR(composite.relativeSizes[1], 2.0 / 6, 1e-6);
  EXPECT_NEAR(composite.relativeSizes[2], 0.5, 1e-6);
  EXPECT_EQ(bottom.viewports.size(), layouts + 1);
  EXPECT_EQ(middle.viewports.size(), layouts + 1);
  EXPECT_EQ(top.viewports.size(), layouts + 1);
  // The sum of the two lower shares may land slightly under 0.5 in float, so the cut can be row
  // 249 or 250.
  EXPECT_NEAR(top.viewports.back()[1], 252, 1);
  EXPECT_EQ(top.viewports.back(), childRect(2));
  EXPECT_EQ(bottom.viewports.back(), childRect(0));
  EXPECT_EQ(middle.viewports.back(), childRect(1));

  // The release ends the drag and still goes to the child under the press position.
  composite.mouseRelease(LEFT, 250, 77, 250, 250);
  // The press that grabbed the boundary was kept from the children, which is why the log below
  // holds the release alone.
  EXPECT_EQ(composite.dragSeparator, 0);
  // After the resize that position lies in the bottom child.
  EXPECT_EQ(logs(), (std::vector<std::string>{"0: release 0 250 77 250 250"}));
  composite.drag(250, 300, 250, 100);
  EXPECT_NEAR(composite.relativeSizes[2], 0.5, 1e-6) << "no boundary is held any more";
}

TEST_F(CompositeTest, OnlyTheLeftButtonGrabsABoundary) {
  // Row 27 is in the grab zone and also the first row of the middle child, so a middle press goes
  // to that child. The left press at the same point grabs the boundary and is not logged.
  composite.mousePress(MIDDLE, 250, 27);
  EXPECT_EQ(composite.dragSeparator, 0);
  composite.mousePress(LEFT, 250, 27);
  EXPECT_EQ(composite.dragSeparator, 1);
  EXPECT_EQ(logs(), (std::vector<std::string>{"1: press 1 250 27"}));

  clearLogs();
  composite.resizeLocked = 1;
  // No release came after the earlier left press, so dragSeparator is still 1 here; the 0 expected
  // below shows that the old grab does not survive. With the lock on, the press and the motion go
  // to the child.
  composite.mousePress(LEFT, 250, 27);
  composite.passiveMotion(250, 27);
  EXPECT_EQ(composite.dragSeparator, 0);
  EXPECT_EQ(logs(), (std::vector<std::string>{"1: press 0 250 27", "1: motion 250 27"}));
}

TEST_F(CompositeTest, SharesStayPositiveWhenDraggedOutOfTheComposite) {
  struct Case {
    int separator;
    int pointerY;
  };
  // As fractions of the height these targets are -0.2, -0.002, 1.2, 10, 1 and 0, all at or beyond
  // the ends of the composite.
  const Case cases[] = {{1, -100}, {2, -1}, {1, 600}, {2, 5000}, {1, 500}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("boundary " + std::to_string(c.separator) + " to y = " + std::to_string(c.pointerY));
    composite.relativeSizes = {0.05f, 0.1f, 0.85f};
    composite.resizeAt(c.separator, static_cast<float>(c.pointerY) / 500.0f);
    // Sums the shares under the boundary, which is the height of the boundary as a fraction.
    float below = 0.0f;
    for (int i = 0; i < 3; ++i) {
      EXPECT_GT(composite.relativeSizes[i], 0.0f) << "share " << i;
      if (i < c.separator) below += composite.relativeSizes[i];
    }
    EXPECT_NEAR(shareSum(), 1.0f, 1e-5);
    // The boundary sits at the pointer as far as the composite reaches, within the smallest share.
    const float expected = std::min(std::max(c.pointerY / 500.0f, 0.00001f), 1.0f - 0.00001f);
    EXPECT_NEAR(below, expected, 1e-6);
    for (const Rect& r : {childRect(0), childRect(1), childRect(2)}) {
      EXPECT_GE(r[1], 2);
      EXPECT_LE(r[1] + r[3], 498);
    }
  }
  // The bottom child keeps its proportion among the children below the upper boundary.
  composite.relativeSizes = {0.05f, 0.1f, 0.85f};
  // The lower shares end up tiny, yet must keep the ratio 0.1 / 0.05 = 2, so that a later drag
  // back can restore the proportions.
  composite.resizeAt(2, -0.5f);
  EXPECT_NEAR(composite.relativeSizes[1] / composite.relativeSizes[0], 2.0f, 1e-4);
}

TEST_F(CompositeTest, ResizeIgnoresBoundariesThatDoNotExist) {
  // Three children have the boundaries 1 and 2 only. Other numbers must leave the shares exactly
  // as they were, not merely rescaled to nearly equal values.
  for (int k : {0, 3, -1}) composite.resizeAt(k, 0.5f);
  EXPECT_EQ(composite.relativeSizes, (std::vector<float>{0.05f, 0.1f, 0.85f}));
}

TEST(CompositeLayoutTest, MissingSharesBecomeEqualAndChildrenCanBeCleared) {
  RecordingViewable a, b, c;
  CompositeViewable composite;
  Viewable* first[] = {&a};
  composite.addChildren(first, 1);
  EXPECT_EQ(composite.relativeSizes, std::vector<float>{1.0f});
  Viewable* more[] = {&b, &c};
  // The call appends to the existing child and replaces the share 1.0 by a third for each of the
  // three.
  composite.addChildren(more, 2);
  EXPECT_EQ(composite.relativeSizes, std::vector<float>(3, 1.0f / 3.0f));

  // With no shares at all, setViewport must create equal ones before the layout: bands of 100
  // rows, so the children start at 2, 102 and 202 with height 96.
  composite.relativeSizes.clear();
  const int rect[4] = {0, 0, 300, 300};
  composite.setViewport(rect);
  EXPECT_EQ(composite.relativeSizes, std::vector<float>(3, 1.0f / 3.0f));
  EXPECT_EQ(a.viewports.back(), (Rect{2, 2, 296, 96}));
  EXPECT_EQ(b.viewports.back(), (Rect{2, 102, 296, 96}));
  EXPECT_EQ(c.viewports.back(), (Rect{2, 202, 296, 96}));

  composite.clearChildren();
  EXPECT_TRUE(composite.children.empty());
  EXPECT_TRUE(composite.relativeSizes.empty());
  EXPECT_EQ(composite.childAt(150, 150), -1);
  // An event and a layout without children must simply do nothing; the former child may no longer
  // hear of them.
  composite.mousePress(LEFT, 150, 150);
  composite.setViewport(rect);
  EXPECT_TRUE(a.log.empty());
}

// ---------------------------------------------------------------------------------------------------
// Drawing and cursor shapes in a real window

class CompositeDrawTest : public CompositeTest {
 protected:
  // The window is made ready before the base fixture sets up the composite. Each child then fills
  // its rectangle with one pure colour, so a pixel tells which child drew it.
  void SetUp() override {
    useGlWindow();
    CompositeTest::SetUp();
    for (RecordingViewable* v : {&bottom, &middle, &top}) v->fill = true;
    bottom.fillColour[0] = 1.0f;  // red
    middle.fillColour[1] = 1.0f;  // green
    top.fillColour[2] = 1.0f;     // blue
  }
  // The marker goes in first, so that a pixel the composite fails to paint is not mistaken for one
  // it painted black.
  Pixels drawn() {
    clearToMarker();
    composite.draw();
    return Pixels();
  }
};

constexpr std::array<int, 3> GREY = {179, 179, 179};
constexpr std::array<int, 3> RED = {255, 0, 0};
constexpr std::array<int, 3> GREEN = {0, 255, 0};
constexpr std::array<int, 3> BLUE = {0, 0, 255};

TEST_F(CompositeDrawTest, ChildrenSitInGreyFramesOnBlack) {
  const Pixels pixels = drawn();
  // Rows along the column x = 250, from the bottom: black, grey frame, child, grey, two black rows...
  struct Band {
    int from, to;
    std::array<int, 3> colour;
  };
  // Each child has a frame one pixel wide just outside its rectangle, and one black pixel outside
  // that. The bottom band ends with black row 24 and the middle band begins with black row 25,
  // which makes two black rows between neighbours.
  const Band rows[] = {
      {0, 0, BLACK},   {1, 1, GREY},     {2, 22, RED},      {23, 23, GREY},  {24, 25, BLACK},
      {26, 26, GREY},  {27, 72, GREEN},  {73, 73, GREY},    {74, 75, BLACK}, {76, 76, GREY},
      {77, 497, BLUE}, {498, 498, GREY}, {499, 499, BLACK},
  };
  for (const Band& b : rows)
    for (int row = b.from; row <= b.to; ++row) ASSERT_TRUE(colourAt(pixels, 250, row, b.colour));
  // Row 300 crosses the top child, away from the boundaries.
  const Band columns[] = {{0, 0, BLACK}, {1, 1, GREY}, {2, 497, BLUE}, {498, 498, GREY}, {499, 499, BLACK}};
  for (const Band& b : columns)
    for (int column = b.from; column <= b.to; ++column) ASSERT_TRUE(colourAt(pixels, column, 300, b.colour));
  EXPECT_EQ(bottom.draws + middle.draws + top.draws, 3);
}

TEST_F(CompositeDrawTest, ASqueezedChildLeavesTheOthersIntact) {
  // The bottom child shrinks below the size of its own frame.
  composite.mousePress(LEFT, 250, 27);
  // The bottom share shrinks to 0.00001, less than one pixel of the 500, which leaves no room for
  // its insets. That child must not be drawn at all, while the other two keep complete frames.
  composite.drag(250, 27, 250, -100);
  const Pixels pixels = drawn();
  EXPECT_EQ(bottom.draws, 0);
  EXPECT_TRUE(colourAt(pixels, 250, 499, BLACK));
  EXPECT_TRUE(colourAt(pixels, 250, 498, GREY));
  EXPECT_TRUE(colourAt(pixels, 0, 300, BLACK));
  EXPECT_TRUE(colourAt(pixels, 250, 300, BLUE));
  const Rect r = childRect(1);
  EXPECT_TRUE(colourAt(pixels, 250, r[1], GREEN));
  EXPECT_TRUE(colourAt(pixels, 250, r[1] - 1, GREY));
}

TEST_F(CompositeDrawTest, DrawingRestoresViewportScissorAndClearColour) {
  // Unusual values on purpose: the composite would not set these itself, so finding them
  // afterwards means that they were put back.
  glViewport(5, 6, 70, 80);
  glScissor(1, 2, 3, 4);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  composite.draw();
  GLint viewport[4], scissor[4];
  GLfloat clear[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_SCISSOR_BOX, scissor);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(Rect({viewport[0], viewport[1], viewport[2], viewport[3]}), (Rect{5, 6, 70, 80}));
  EXPECT_EQ(Rect({scissor[0], scissor[1], scissor[2], scissor[3]}), (Rect{1, 2, 3, 4}));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_FLOAT_EQ(clear[1], 0.5f);
}

TEST_F(CompositeDrawTest, CursorShowsWhereABoundaryCanBeGrabbed) {
  composite.passiveMotion(250, 24);
  EXPECT_EQ(glutGet(GLUT_WINDOW_CURSOR), GLUT_CURSOR_UP_DOWN);
  EXPECT_TRUE(middle.log.empty()) << "the motion over a boundary is not passed on";
  composite.passiveMotion(250, 50);
  EXPECT_EQ(glutGet(GLUT_WINDOW_CURSOR), GLUT_CURSOR_RIGHT_ARROW);
  composite.passiveMotion(250, 77);
  EXPECT_EQ(glutGet(GLUT_WINDOW_CURSOR), GLUT_CURSOR_UP_DOWN);
  composite.resizeLocked = 1;
  // The pointer has not moved since the up-down shape was set. With the lock on, the shape must
  // still go back to the arrow, and the motion must reach the top child.
  composite.passiveMotion(250, 77);
  EXPECT_EQ(glutGet(GLUT_WINDOW_CURSOR), GLUT_CURSOR_RIGHT_ARROW);
  EXPECT_EQ(logs(), (std::vector<std::string>{"1: motion 250 50", "2: motion 250 77"}));
}

}  // namespace
