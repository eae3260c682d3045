// The slider's value rules and its drawing.

#include "viewables/sliderViewable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "viewableTesting.h"

using namespace viewtest;

namespace {

// Pins down the slider's behaviour from two sides: how its value reacts to setValue and to pointer
// gestures, and what it paints. The value tests install a callback that appends to a vector, then
// compare both the stored value and the exact notifications after each action. Gestures run as
// tables of steps through one player, which supplies the press position that drags and releases
// need. The drawing tests work on a shared GL window: they clear it to a marker colour, draw
// inside a scissor box and check single pixels at the edges of track and knob.
constexpr int LEFT = 0, MIDDLE = 1;

// A slider across (10, 0, 200, 20) that records its notifications; the value starts at 0.125.
class SliderTest : public ::testing::Test {
 protected:
  // With x = 10 and width 200, a pointer at px stands for (px - 10) / 200, so 60 gives 0.25 and
  // 160 gives 0.75. The tables below rest on this.
  void SetUp() override {
    const int rect[4] = {10, 0, 200, 20};
    slider.setViewport(rect);
    slider.setChangeCallback(record, &reports);
    slider.setValue(0.125f);
    // The setValue above has already notified through the callback, so its entry must go before a
    // test counts its own.
    reports.clear();
  }
  // Static, so that it can be passed as a plain function; the vector comes back through the
  // context pointer, which must be exactly the address given to setChangeCallback.
  static void record(void* context, float value) { static_cast<std::vector<float>*>(context)->push_back(value); }

  SliderViewable slider;
  std::vector<float> reports;
};

TEST_F(SliderTest, SetValueClampsAndAlwaysNotifies) {
  struct Case {
    float in, stored;
  };
  // 0.5 appears twice because setting an unchanged value must notify again. NaN compares false
  // with everything, so it needs a row of its own: it is stored and reported as 0.
  const Case cases[] = {{-0.3f, 0.0f},
                        {1.7f, 1.0f},
                        {0.5f, 0.5f},
                        {0.5f, 0.5f},
                        {0.0f, 0.0f},
                        {1.0f, 1.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("setValue(" + std::to_string(c.in) + ")");
    reports.clear();
    slider.setValue(c.in);
    EXPECT_EQ(slider.getValue(), c.stored);
    EXPECT_EQ(reports, std::vector<float>{c.stored});
  }
}

// The value must still move while the callback stays silent: the drag to 110 gives 0.5 and the
// release at 160 gives 0.75. A call to record would dereference the null context.
TEST_F(SliderTest, NothingIsReportedWithoutAContext) {
  slider.setChangeCallback(record, nullptr);
  slider.setValue(0.75f);
  slider.mousePress(LEFT, 60, 5);
  slider.drag(60, 5, 110, 5);
  slider.mouseRelease(LEFT, 60, 5, 160, 5);
  EXPECT_FLOAT_EQ(slider.getValue(), 0.75f);
  EXPECT_TRUE(reports.empty());
}

// One pointer event of a gesture and what the slider holds and reports afterwards.
struct Step {
  // The player treats any text other than the first two as a release.
  const char* event;  // "press", "drag" or "release"
  int button, px, py;
  float value;                  // value afterwards
  std::vector<float> reported;  // notifications caused by this step
};

// Takes the same vector that the slider's callback fills. Clearing it before each step makes
// s.reported cover that step alone.
void play(SliderViewable& slider, std::vector<float>& reports, const std::vector<Step>& steps) {
  int pressX = -1, pressY = -1;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.event) + " " + std::to_string(s.button) + " at (" + std::to_string(s.px) + ", " +
                 std::to_string(s.py) + ")");
    reports.clear();
    const std::string event = s.event;
    if (event == "press") {
      // Kept until the next press, so all drags and the release of one gesture pass the same
      // starting point.
      pressX = s.px;
      pressY = s.py;
      slider.mousePress(s.button, s.px, s.py);
    } else if (event == "drag") {
      // A drag carries no button, so the button in a drag step serves only the trace message.
      slider.drag(pressX, pressY, s.px, s.py);
    } else {
      slider.mouseRelease(s.button, pressX, pressY, s.px, s.py);
    }
    // The value gets a rounding tolerance, for results such as -0.05 that a float cannot hold
    // exactly. The reported values are exact binary fractions and compare with plain equality.
    EXPECT_FLOAT_EQ(slider.getValue(), s.value);
    EXPECT_EQ(reports, s.reported);
  }
}

TEST_F(SliderTest, LeftGesturesSetClampedValuesOnDragAndRelease) {
  play(slider, reports,
       {
           {"press", LEFT, 60, 5, 0.125f, {}},  // a press alone changes nothing
           {"release", LEFT, 0, 0, 0.0f, {0.0f}},
           {"press", LEFT, 60, 5, 0.0f, {}},
           {"release", LEFT, 60, 5, 0.25f, {0.25f}},  // released where pressed: that place's value
           {"press", LEFT, 60, 5, 0.25f, {}},
           {"drag", LEFT, 10, 5, 0.0f, {0.0f}},
           {"drag", LEFT, 210, 5, 1.0f, {1.0f}},
           {"drag", LEFT, 400, 5, 1.0f, {1.0f}},
           {"drag", LEFT, -50, 5, 0.0f, {0.0f}},
           {"drag", LEFT, 60, 900, 0.25f, {0.25f}},  // height of the pointer does not matter
           {"drag", LEFT, 160, -900, 0.75f, {0.75f}},
           {"release", LEFT, 110, 5, 0.5f, {0.5f}},
       });
  // The last drag ended at 160 and the release came at 110, so a tracker that recorded releases
  // would show 110 here.
  EXPECT_EQ(slider.mouse.lastX, 160) << "drags move the tracker";
  EXPECT_EQ(slider.mouse.buttonDown[LEFT], 1) << "releases are not recorded";
}

// Worked values: 260 gives 250 / 200 = 1.25 and 0 gives -10 / 200 = -0.05, both kept raw. After
// the left press the same 260 is stored as 1.
TEST_F(SliderTest, OtherButtonsMoveTheRawValueSilentlyUntilTheFirstLeftPress) {
  play(slider, reports,
       {
           {"press", MIDDLE, 60, 5, 0.125f, {}},
           {"drag", MIDDLE, 260, 5, 1.25f, {}},  // beyond the track, unclamped
           {"drag", MIDDLE, 0, 5, -0.05f, {}},
           {"release", MIDDLE, 110, 5, 0.5f, {}},
           {"press", LEFT, 60, 5, 0.5f, {}},
           {"release", LEFT, 60, 5, 0.25f, {0.25f}},
           // From the first left press on, every gesture clamps and reports.
           {"press", MIDDLE, 60, 5, 0.25f, {}},
           {"drag", MIDDLE, 260, 5, 1.0f, {1.0f}},
           {"release", MIDDLE, -20, 5, 0.0f, {0.0f}},
       });
}

TEST(SliderShapeTest, PositionsAndValuesMapAcrossTheRectangle) {
  SliderViewable slider;
  // The odd height puts the middle at 55.5; the expected 55 shows that half the height is taken in
  // whole pixels, 40 + 15.
  const int rect[4] = {20, 40, 400, 31};
  slider.setViewport(rect);
  EXPECT_EQ(slider.positionOf(0.0f), Point2D(20, 55));
  EXPECT_EQ(slider.positionOf(1.0f), Point2D(420, 55));
  EXPECT_EQ(slider.positionOf(0.25f), Point2D(120, 55));
  // 1.5 lies beyond the track on purpose: neither mapping clamps, so x = 620 must lead back to
  // 1.5.
  for (float t : {0.0f, 0.125f, 0.5f, 1.0f, 1.5f}) EXPECT_FLOAT_EQ(slider.valueAt(slider.positionOf(t).x), t);
}

// A zero width leaves nothing to divide by, so pointer positions have no value; the single report
// comes from setValue.
TEST(SliderShapeTest, ASliderWithoutWidthIgnoresThePointer) {
  SliderViewable slider;
  std::vector<float> reports;
  const int rect[4] = {50, 0, 0, 20};
  slider.setViewport(rect);
  slider.setChangeCallback([](void* c, float v) { static_cast<std::vector<float>*>(c)->push_back(v); }, &reports);
  slider.setValue(0.5f);
  slider.mousePress(LEFT, 50, 5);
  slider.drag(50, 5, 80, 5);
  slider.mouseRelease(LEFT, 50, 5, 20, 5);
  EXPECT_EQ(slider.getValue(), 0.5f);
  EXPECT_EQ(reports, std::vector<float>{0.5f});
}

TEST(SliderShapeTest, ColourComponentsAreClamped) {
  SliderViewable slider;
  slider.setColour(Point3D(-1.0, 0.25, 3.0));
  EXPECT_EQ(slider.colour.x, 0.0);
  EXPECT_EQ(slider.colour.y, 0.25);
  EXPECT_EQ(slider.colour.z, 1.0);
}

// ---------------------------------------------------------------------------------------------------
// Drawing

class SliderDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useGlWindow();
    const int rect[4] = {20, 40, 400, 30};
    slider.setViewport(rect);
  }
  // clearToMarker switches the scissor test off for its own clear, so the box has to be enabled
  // after it. Pixels reads the buffer on construction, hence after the drawing.
  Pixels drawn() {
    clearToMarker();
    glEnable(GL_SCISSOR_TEST);  // as inside a composite: the white clear stays in the slider's band
    glScissor(20, 40, 400, 30);
    slider.draw();
    glDisable(GL_SCISSOR_TEST);
    return Pixels();
  }
  SliderViewable slider;
};

TEST_F(SliderDrawTest, KnobIsATenPixelSquareAtTheValue) {
  slider.setValue(0.25f);  // knob centred on (120, 55)
  const Pixels pixels = drawn();
  // Rows 50..59 are the knob's; rows 54 and 55 also hold the two-pixel track.
  for (int row : {50, 53, 56, 59}) {
    // Rows 54 and 55 are left out because the track would make columns 114 and 125 black there;
    // elsewhere they show the knob's edges, 115 to 124.
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_TRUE(colourAt(pixels, 114, row, WHITE));
    EXPECT_TRUE(colourAt(pixels, 115, row, BLACK));
    EXPECT_TRUE(colourAt(pixels, 124, row, BLACK));
    EXPECT_TRUE(colourAt(pixels, 125, row, WHITE));
  }
  for (int row : {49, 60}) EXPECT_TRUE(colourAt(pixels, 120, row, WHITE)) << row;
  for (int column : {20, 60, 300, 419}) {
    EXPECT_TRUE(colourAt(pixels, column, 54, BLACK));
    EXPECT_TRUE(colourAt(pixels, column, 55, BLACK));
    EXPECT_TRUE(colourAt(pixels, column, 53, WHITE));
    EXPECT_TRUE(colourAt(pixels, column, 56, WHITE));
  }
  EXPECT_TRUE(colourAt(pixels, 20, 40, WHITE));
  EXPECT_TRUE(colourAt(pixels, 419, 69, WHITE));
  EXPECT_TRUE(colourAt(pixels, 19, 55, MARKER));
}

TEST_F(SliderDrawTest, KnobIsDrawnAtHalfTheTrackColourAndFollowsTheValue) {
  slider.setColour(Point3D(1.0, 0.0, 1.0));
  // Four pixels about row 55 cover rows 53 to 56, so row 58 below meets the knob alone.
  slider.setLineWidth(4);
  slider.setValue(0.9f);  // knob centred on (380, 55)
  const Pixels pixels = drawn();
  EXPECT_TRUE(colourAt(pixels, 300, 53, (std::array<int, 3>{255, 0, 255})));
  EXPECT_TRUE(colourAt(pixels, 300, 56, (std::array<int, 3>{255, 0, 255})));
  EXPECT_TRUE(colourAt(pixels, 300, 52, WHITE));
  // Half of 255 is 127.5; colourAt accepts a difference of one, so either rounding passes.
  EXPECT_TRUE(colourAt(pixels, 375, 58, (std::array<int, 3>{128, 0, 128})));
  EXPECT_TRUE(colourAt(pixels, 384, 58, (std::array<int, 3>{128, 0, 128})));
  EXPECT_TRUE(colourAt(pixels, 374, 58, WHITE));
  EXPECT_TRUE(colourAt(pixels, 385, 58, WHITE));
  EXPECT_TRUE(colourAt(pixels, 120, 58, WHITE));
}

TEST_F(SliderDrawTest, DrawingRestoresMatricesAndEnables) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // An asymmetric projection, so that a leftover identity or the slider's own mapping cannot pass
  // for the restored one.
  glOrtho(-1, 3, -2, 5, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  GLdouble before[16];
  glGetDoublev(GL_PROJECTION_MATRIX, before);
  slider.setValue(0.5f);
  slider.draw();
  GLdouble after[16];
  glGetDoublev(GL_PROJECTION_MATRIX, after);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[i]) << i;
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  GLfloat lineWidth = 0;
  glGetFloatv(GL_LINE_WIDTH, &lineWidth);
  EXPECT_EQ(lineWidth, 1.0f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The window and its GL state are shared by the tests of the process, so the depth test must not
  // stay on.
  glDisable(GL_DEPTH_TEST);
}

}  // namespace
