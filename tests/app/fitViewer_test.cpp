// The root viewer: its children and their wiring, the menu couplings, and the GLUT menus of
// MenuFitViewer.

#include "app/fitViewer.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <utility>
#include <vector>

#include "app/model/weightedFit.h"
#include "viewableTesting.h"
#include "viewables/menuCommand.h"

namespace {

using viewtest::displayAvailable;

TEST(FitViewer, StartSettingsAndWiring) {
  Point2DList points;
  FitViewer viewer(&points);
  FitViewable& panel = *viewer.fitView;

  ASSERT_EQ(viewer.children, (std::vector<Viewable*>{viewer.slider, viewer.graph, viewer.fitView}));
  EXPECT_EQ(viewer.relativeSizes, (std::vector<float>{0.05f, 0.1f, 0.85f}));
  EXPECT_EQ(viewer.menusEnabled, 0);
  EXPECT_EQ(viewer.resizeLocked, 0);
  EXPECT_EQ(panel.points, &points);

  // The slider was given the panel's initial width and handed a fifth of it back.
  EXPECT_EQ(viewer.slider->getValue(), 0.125f);
  EXPECT_EQ(panel.getWidth(), 0.025f);
  EXPECT_EQ(panel.showLine, 0);
  EXPECT_EQ(panel.showQuadratic, 0);
  EXPECT_EQ(panel.projectionCount, 0);
  EXPECT_EQ(panel.params.weightType, 0);

  // The graph reads the panel's live parameters.
  FunctionGraphViewable& graph = *viewer.graph;
  EXPECT_EQ(graph.contextFunction, &weightCurve);
  EXPECT_EQ(graph.functionContext, static_cast<void*>(&panel.params));
  EXPECT_EQ(graph.xMin, -1.0f);
  EXPECT_EQ(graph.xMax, 1.0f);
  EXPECT_EQ(graph.yMin, 0.0f);
  EXPECT_EQ(graph.yMax, 1.0f);
  EXPECT_FLOAT_EQ(graph.sampleValue(0.025f), std::exp(-1.0f));
  viewer.setWeightType(2);
  EXPECT_EQ(panel.params.weightType, 2);
  EXPECT_FLOAT_EQ(graph.sampleValue(0.025f), 0.5f);
  // A negative type names no weight function: it is ignored, and the panel still fits.
  for (int type : {-1, -8}) viewer.setWeightType(type);
  EXPECT_EQ(panel.params.weightType, 2);
  EXPECT_FLOAT_EQ(graph.sampleValue(0.025f), 0.5f);
  EXPECT_FALSE(panel.fitLine(Point2D(0.5, 0.5)).isFinite());  // no points: no fit, and no failure

  // Slider changes set the width to a fifth of the value, the ends included.
  viewer.slider->setValue(1.0f);
  EXPECT_EQ(panel.getWidth(), 0.2f);
  EXPECT_FLOAT_EQ(graph.sampleValue(0.2f), 0.5f);
  viewer.slider->setValue(0.0f);
  EXPECT_EQ(panel.getWidth(), 0.0f);

  // In the 500 x 500 window the panel takes the top 85 %.
  const int window[4] = {0, 0, 500, 500};
  viewer.setViewport(window);
  EXPECT_EQ((std::vector<int>{panel.x, panel.y, panel.width, panel.height}), (std::vector<int>{2, 77, 496, 421}));
}

TEST(FitViewer, PlainViewerOffersNoMenu) {
  FitViewer viewer(nullptr);
  EXPECT_EQ(viewer.getMenu(250, 400), 0);
  EXPECT_EQ(viewer.getMenu(250, 10), 0);
}

struct Settings {
  int showLine, showQuadratic, projectionCount;
  bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "line " << s.showLine << " quadratic " << s.showQuadratic << " projections " << s.projectionCount;
}

TEST(MenuFitViewer, MenuCommandsAndTheirCouplings) {
  constexpr int L = FitViewer::LINE_COMMAND;
  constexpr int Q = FitViewer::QUADRATIC_COMMAND;
  constexpr int P = FitViewer::PROJECTIONS_COMMAND;
  constexpr int T = FitViewer::WEIGHT_TYPE_COMMAND;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> commands;
    Settings expected;
  };
  const Case cases[] = {
      {"nothing", {}, {0, 0, 0}},
      {"line off drops the projections", {{L, 1}, {P, 5}, {L, 0}}, {0, 0, 0}},
      {"line on does not bring them back", {{L, 1}, {P, 5}, {L, 0}, {L, 1}}, {1, 0, 0}},
      {"quadratic on shows the line", {{Q, 1}}, {1, 1, 0}},
      {"quadratic off keeps the line", {{Q, 1}, {Q, 0}}, {1, 0, 0}},
      {"line off keeps the quadratic setting", {{Q, 1}, {L, 0}}, {0, 1, 0}},
      {"line on shows both again", {{Q, 1}, {L, 0}, {L, 1}}, {1, 1, 0}},
      {"projections without the line", {{P, 50}}, {0, 0, 50}},
      {"weight type changes nothing shown", {{L, 1}, {P, 3}, {T, 6}}, {1, 0, 3}},
      {"unknown ids are ignored", {{L, 1}, {0, 0}, {5, 0}, {-1, 0}, {99, 7}}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuFitViewer viewer(nullptr);
    for (auto [id, value] : c.commands) viewer.menuCommand(id, value);
    const FitViewable& panel = *viewer.fitView;
    EXPECT_EQ((Settings{panel.showLine, panel.showQuadratic, panel.projectionCount}), c.expected);
  }

  MenuFitViewer viewer(nullptr);
  for (int type : {2, 8, 0}) {
    viewer.menuCommand(T, type);
    EXPECT_EQ(viewer.fitView->params.weightType, type);
  }
  viewer.menuCommand(T, -3);  // not an entry of the menu: ignored like an unknown command
  EXPECT_EQ(viewer.fitView->params.weightType, 0);
  viewer.menuCommand(7, 3);
  EXPECT_EQ(viewer.fitView->params.weightType, 0);
  EXPECT_EQ(viewer.fitView->getWidth(), 0.025f);
}

void ignoreMenuChoice(int) {}

// The id the next GLUT menu would get (GLUT numbers its menus consecutively).
int nextMenuId() {
  const int id = glutCreateMenu(ignoreMenuChoice);
  glutDestroyMenu(id);
  return id + 1;
}

// Records the commands that reach it before acting on them.
class RecordingViewer : public MenuFitViewer {
 public:
  using MenuFitViewer::MenuFitViewer;
  void menuCommand(int commandId, int value) override {
    received.emplace_back(commandId, value);
    MenuFitViewer::menuCommand(commandId, value);
  }
  std::vector<std::pair<int, int>> received;
};

TEST(MenuFitViewer, BuildsItsFiveMenusOnceAndRoutesTheirEntries) {
  if (!displayAvailable()) GTEST_SKIP() << "no X display";
  viewtest::useGlWindow();  // GLUT menus need GLUT and a window

  RecordingViewer viewer(nullptr);
  const int firstMenu = nextMenuId();
  MenuCommand marker{nullptr, 0, 0};
  const int firstEntry = registerMenuCommand(&marker) + 1;

  const int menu = viewer.getMenu(10, 10);
  // Four sub-menus, then the top menu that holds them.
  EXPECT_EQ(menu, firstMenu + 4);
  EXPECT_EQ(viewer.menu, menu);
  EXPECT_EQ(nextMenuId(), firstMenu + 6);  // nothing else created (the probe took firstMenu + 5)
  const int itemCounts[] = {2, 2, 9, 7, 4};
  for (int i = 0; i < 5; i++) {
    glutSetMenu(firstMenu + i);
    EXPECT_EQ(glutGet(GLUT_MENU_NUM_ITEMS), itemCounts[i]) << "menu " << i;
  }

  // Same id wherever the pointer is, and no new menus.
  const int before = nextMenuId();
  EXPECT_EQ(viewer.getMenu(400, 480), menu);
  EXPECT_EQ(viewer.getMenu(-5, 9999), menu);
  EXPECT_EQ(nextMenuId(), before + 1);

  // Choosing each entry in turn delivers its command and value to the viewer.
  for (int entry = firstEntry; entry < firstEntry + 20; entry++) dispatchMenuCommand(entry);
  const std::vector<std::pair<int, int>> expected = {
      {1, 1}, {1, 0},                                                             // Line
      {2, 1}, {2, 0},                                                             // Quadratic
      {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 10}, {3, 25}, {3, 50},  // Projections
      {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 6}, {4, 8},                     // Weight Type
  };
  EXPECT_EQ(viewer.received, expected);
  EXPECT_EQ(viewer.fitView->params.weightType, 8);
  EXPECT_EQ(viewer.fitView->projectionCount, 50);
}

}  // namespace
