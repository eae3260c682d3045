// Sampling, the choice of callback and the drawing of the function graph.

#include "viewables/functionGraphViewable.h"

#include <gtest/gtest.h>

#include <string>

#include "viewableTesting.h"

using namespace viewtest;

namespace {

// The two plain callbacks return different constants, so a sampled value tells which of them
// answered.
double two(double) { return 2.0; }
double three(double) { return 3.0; }

// Context of the test curves: a constant level and a count of the calls.
struct Level {
  double value = 0.0;
  // Raised once per evaluation through level(), which lets a test check how often the graph
  // sampled, not only what it drew.
  int calls = 0;
};
double level(double, void* context) {
  Level* l = static_cast<Level*>(context);
  ++l->calls;
  return l->value;
}
// Leaves the call count alone. With a level of 0 the curve is the identity, so equal x and y
// ranges give a diagonal.
double levelPlusX(double t, void* context) { return static_cast<Level*>(context)->value + t; }

TEST(FunctionGraphTest, SamplesSpanTheRangeAndMapToTheInsetRectangle) {
  struct Case {
    float xMin, xMax, yMin, yMax;
    int samples;
    int rect[4];
  };
  // The last case runs both ranges backwards: samples must then fall from 5.9 to -3.3, and the
  // larger y bound maps to the bottom.
  const Case cases[] = {
      {-1.0f, 1.0f, 0.0f, 1.0f, 1024, {2, 27, 496, 46}},
      {0.1f, 0.7f, -3.0f, 2.5f, 1000, {10, 20, 300, 80}},
      {5.9f, -3.3f, 1.0f, -1.0f, 7, {0, 0, 33, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x range " + std::to_string(c.xMin) + " .. " + std::to_string(c.xMax));
    FunctionGraphViewable graph;
    graph.setViewport(c.rect);
    graph.setFunction(two, c.xMin, c.xMax, c.yMin, c.yMax);
    graph.setSampleCount(c.samples);
    // Exact comparison: the first and last samples have to be the bounds themselves, not values an
    // interpolation step away through rounding.
    EXPECT_EQ(graph.sampleX(0), c.xMin);
    EXPECT_EQ(graph.sampleX(c.samples - 1), c.xMax);
    for (int i = 1; i < c.samples; ++i) {
      const bool rising = c.xMax > c.xMin;
      ASSERT_EQ(graph.sampleX(i) > graph.sampleX(i - 1), rising) << "sample " << i;
    }
    double sx = 0, sy = 0;
    // Range corners land one pixel inside the viewport. For {2, 27, 496, 46} that is (3, 28) for
    // the minima and (497, 72) for the maxima.
    graph.samplePosition(c.xMin, c.yMin, sx, sy);
    EXPECT_DOUBLE_EQ(sx, c.rect[0] + 1);
    EXPECT_DOUBLE_EQ(sy, c.rect[1] + 1);
    graph.samplePosition(c.xMax, c.yMax, sx, sy);
    EXPECT_DOUBLE_EQ(sx, c.rect[0] + c.rect[2] - 1);
    EXPECT_DOUBLE_EQ(sy, c.rect[1] + c.rect[3] - 1);
  }
}

TEST(FunctionGraphTest, ContextFunctionWinsWhicheverWasSetLast) {
  Level l{5.0, 0};
  FunctionGraphViewable plainFirst, contextFirst, plainOnly;
  plainFirst.setFunction(two, -1, 1, -1, 1);
  plainFirst.setFunction(level, -1, 1, -1, 1, &l);
  contextFirst.setFunction(level, -1, 1, -1, 1, &l);
  // Setting a plain function replaces the bounds but does not displace the context function set
  // before it.
  contextFirst.setFunction(three, 0, 2, 0, 4);
  plainOnly.setFunction(three, -1, 1, -1, 1);
  EXPECT_EQ(plainFirst.sampleValue(0.5f), 5.0f);
  EXPECT_EQ(contextFirst.sampleValue(0.5f), 5.0f);
  EXPECT_EQ(contextFirst.xMax, 2.0f) << "the bounds of the last call hold";
  EXPECT_EQ(plainOnly.sampleValue(0.5f), 3.0f);
  // One evaluation for each of the two graphs that hold the context function; plainOnly adds none.
  EXPECT_EQ(l.calls, 2);
}

TEST(FunctionGraphTest, PlotsOnlyWithAFunctionTwoSamplesAndNonEmptyRanges) {
  FunctionGraphViewable graph;
  EXPECT_EQ(graph.getSampleCount(), 1024);
  EXPECT_EQ(graph.xMin, -1.0f);
  EXPECT_EQ(graph.yMax, 1.0f);
  EXPECT_FALSE(graph.canPlot()) << "no function";
  graph.setFunction(two, -1, 1, -1, 1);
  EXPECT_TRUE(graph.canPlot());
  for (int n : {1, 0, -5}) {
    graph.setSampleCount(n);
    EXPECT_FALSE(graph.canPlot()) << n << " samples";
  }
  graph.setSampleCount(2);
  EXPECT_TRUE(graph.canPlot());
  // The sample count allows plotting at this point, so only the empty range can make canPlot()
  // refuse.
  graph.setFunction(two, 0.5f, 0.5f, -1, 1);
  EXPECT_FALSE(graph.canPlot()) << "empty x range";
  graph.setFunction(two, -1, 1, 0.0f, 0.0f);
  EXPECT_FALSE(graph.canPlot()) << "empty y range";
}

// ---------------------------------------------------------------------------------------------------
// Drawing

// A graph over (50, 100, 300, 80) with the y range 0 to 1: a value v lands at y = 101 + 78 v.
class GraphDrawTest : public ::testing::Test {
 protected:
  // The window comes first because drawing needs a current GL context. The graph holds a pointer
  // to the fixture's curve, so a test changes the picture by assigning curve.value, without
  // calling setFunction again.
  void SetUp() override {
    useGlWindow();
    const int rect[4] = {50, 100, 300, 80};
    graph.setViewport(rect);
    graph.setFunction(level, -1.0f, 1.0f, 0.0f, 1.0f, &curve);
  }
  Pixels drawn() {
    // Clear before enabling the scissor test, which limits clears as well as drawing: the marker
    // colour must also reach the pixels around the rectangle.
    clearToMarker();
    glEnable(GL_SCISSOR_TEST);
    glScissor(50, 100, 300, 80);
    graph.draw();
    glDisable(GL_SCISSOR_TEST);
    return Pixels();
  }
  // Columns of row `row` inside the rectangle that are black, as [first, last]; {-1, -1} for none.
  static std::array<int, 2> blackSpan(const Pixels& pixels, int row) {
    // Only the outermost black columns are kept, so a gap between them does not show in the
    // result.
    std::array<int, 2> span = {-1, -1};
    for (int column = 50; column < 350; ++column) {
      if (!colourAt(pixels, column, row, BLACK)) continue;
      if (span[0] < 0) span[0] = column;
      span[1] = column;
    }
    return span;
  }

  FunctionGraphViewable graph;
  Level curve;
};

TEST_F(GraphDrawTest, LineRunsFromTheLeftToTheRightInsetAtTheValue) {
  curve.value = 0.5;  // y = 140: the two-pixel line covers rows 139 and 140
  const Pixels pixels = drawn();
  // One call per sample at the default count, which SetUp leaves unchanged.
  EXPECT_EQ(curve.calls, 1024);
  // Column 348 covers x from 348 to 349, so a line ending at x = 349 blackens it last.
  EXPECT_EQ(blackSpan(pixels, 139), (std::array<int, 2>{51, 348})) << "vertices at x = 51 and x = 349";
  EXPECT_EQ(blackSpan(pixels, 140), (std::array<int, 2>{51, 348}));
  for (int row : {100, 138, 141, 179}) EXPECT_EQ(blackSpan(pixels, row), (std::array<int, 2>{-1, -1})) << row;
  EXPECT_TRUE(colourAt(pixels, 50, 100, WHITE));
  EXPECT_TRUE(colourAt(pixels, 349, 179, WHITE));
  EXPECT_TRUE(colourAt(pixels, 49, 140, MARKER));
}

TEST_F(GraphDrawTest, FollowsItsContextAndReachesTheInsetLines) {
  curve.value = 0.5;
  drawn();
  curve.value = 1.0 / 6.0;  // y = 114
  Pixels pixels = drawn();
  // 1024 calls for each of two draws: samples are taken afresh each time, which is how a changed
  // context shows up without notice to the graph.
  EXPECT_EQ(curve.calls, 2048);
  EXPECT_EQ(blackSpan(pixels, 113), (std::array<int, 2>{51, 348}));
  EXPECT_EQ(blackSpan(pixels, 139), (std::array<int, 2>{-1, -1}));

  // A rising line from (51, 101 + 78 * 0) to (349, 101 + 78 * 1) = (349, 179).
  graph.setFunction(levelPlusX, -1.0f, 1.0f, -1.0f, 1.0f, &curve);
  curve.value = 0.0;
  pixels = drawn();
  // At the centre of column 52 the line is at y = 101 + 78 * 1.5 / 298, about 101.4, so its
  // two-pixel width covers row 101.
  EXPECT_TRUE(colourAt(pixels, 52, 101, BLACK));
  EXPECT_TRUE(colourAt(pixels, 347, 178, BLACK));
  EXPECT_TRUE(colourAt(pixels, 52, 150, WHITE));
  EXPECT_TRUE(colourAt(pixels, 347, 110, WHITE));
}

TEST_F(GraphDrawTest, WithoutSamplesOnlyTheBackgroundIsDrawn) {
  curve.value = 0.5;
  for (int n : {1, 0}) {
    graph.setSampleCount(n);
    const Pixels pixels = drawn();
    for (int row : {101, 139, 140, 178}) EXPECT_EQ(blackSpan(pixels, row), (std::array<int, 2>{-1, -1}));
    EXPECT_TRUE(colourAt(pixels, 200, 140, WHITE));
  }
  // Still zero after both draws: a graph that cannot plot does not evaluate its function at all.
  EXPECT_EQ(curve.calls, 0);
}

TEST_F(GraphDrawTest, ValuesOutsideTheRangeAreClippedToTheRectangle) {
  // Would land at y = 101 + 78 * 3 = 335, far above the rectangle's top at 180.
  curve.value = 3.0;
  const Pixels pixels = drawn();
  // Values out of range are still evaluated; they are lost only when drawn.
  EXPECT_EQ(curve.calls, 1024);
  for (int row = 100; row < 180; row += 13) EXPECT_EQ(blackSpan(pixels, row), (std::array<int, 2>{-1, -1}));
  EXPECT_TRUE(colourAt(pixels, 200, 181, MARKER));
}

TEST_F(GraphDrawTest, DrawingRestoresMatricesAndEnables) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // A translation rather than the identity, so that a draw which merely reset the matrix would be
  // noticed.
  glTranslated(3, 4, 0);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Depth testing is off by default in GL; turning it on exposes a draw that disables it and does
  // not put it back.
  glEnable(GL_DEPTH_TEST);
  GLdouble before[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, before);
  curve.value = 0.5;
  graph.draw();
  GLdouble after[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, after);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[i]) << i;
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_PROJECTION);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Put the state changed here back to GL's defaults, since it belongs to the context and outlives
  // this test's graph.
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

}  // namespace
