/*
 * Builds the three stacked views, connects them, and translates keys and menu choices into
 * settings of the fit panel. Slider changes arrive through a static callback that sets the panel's
 * width, while the graph reads the same parameters by address. The setters keep line, quadratic
 * and projections consistent, and the menu goes through them too. The GLUT menu is built on
 * demand, because the viewer may exist before GLUT is initialised.
 */
#include "app/fitViewer.h"

#include <GL/freeglut.h>

#include "app/model/weightedFit.h"
#include "app/figureExporter.h"
#include "viewables/menuCommand.h"

FitViewer::FitViewer(const Point2DList* points) {
  fitView = new FitViewable(points);

  graph = new FunctionGraphViewable();
  graph->setFunction(weightCurve, -1.0f, 1.0f, 0.0f, 1.0f, &fitView->params);

  // setValue notifies at once, so the panel's width becomes a fifth of its initial value here.
  slider = new SliderViewable();
  // Registered before setValue so that the first notification already arrives; the callback writes
  // to fitView, which must exist by then.
  slider->setChangeCallback(onWidthSlider, this);
  slider->setValue(fitView->getWidth());

  Viewable* list[] = {slider, graph, fitView};
  addChildren(list, 3);
  // The shares follow the order of list, bottom to top, and add up to 1: slider 5%, graph 10%,
  // panel 85%.
  relativeSizes = {0.05f, 0.1f, 0.85f};

  menusEnabled = 0;
  resizeLocked = 0;
}

FitViewer::~FitViewer() {
  // The views are detached before they are deleted, so the base class destructor, which runs
  // afterwards, is left with no pointers to them.
  clearChildren();
  delete fitView;
  delete graph;
  delete slider;
}

void FitViewer::setShowLine(int v) {
  fitView->showLine = v;
  // The panel draws projection paths whether or not the line is shown, so the count must be
  // cleared here. Showing the line again does not bring it back.
  if (v == 0) fitView->projectionCount = 0;
}

void FitViewer::setShowQuadratic(int v) {
  fitView->showQuadratic = v;
  // fitShapes returns nothing while showLine is 0, so the quadratic alone would stay invisible.
  // Switching it off leaves the line on.
  if (v != 0) fitView->showLine = 1;
}

void FitViewer::setProjectionCount(int v) { fitView->projectionCount = v; }

void FitViewer::setWeightType(int v) { fitView->setWeightType(v); }

void FitViewer::keyboard(unsigned char key, int x, int y) {
  switch (key) {
    case 'c':
      fitView->curveView.cycle();
      break;
    case 'd':
      fitView->showDiagnostics = !fitView->showDiagnostics;
      break;
    case 'm':
      fitView->cycleFitModel();
      break;
    case 'e':
      // The figure is assembled at the key press, so probes dragged afterwards do not change what
      // is written.
      figures().start(fitView->figure(), FigureFormat::SVG);
      break;
    case 'E':
      figures().start(fitView->figure(), FigureFormat::PDF);
      break;
    case RECENTRE_KEY:
      // All probes land on the same spot; a press there picks the one with the lowest index.
      for (Point2D& probe : fitView->probes) probe = Point2D(0.5, 0.5);
      break;
    default:
      CompositeViewable::keyboard(key, x, y);
      break;
  }
}

FigureExporter& FitViewer::figures() { return exporter ? *exporter : FigureExporter::shared(); }

void FitViewer::onWidthSlider(void* context, float value) {
  // The cast must match the FitViewer pointer registered in the constructor. A slider value of 0.5
  // sets a width of 0.1.
  static_cast<FitViewer*>(context)->fitView->setWidth(value / 5);
}

MenuFitViewer::MenuFitViewer(const Point2DList* points) : FitViewer(points) {
  menu = 0;
  menusEnabled = 1;
}

void MenuFitViewer::menuCommand(int commandId, int value) {
  switch (commandId) {
    case LINE_COMMAND:
      setShowLine(value);
      break;
    case QUADRATIC_COMMAND:
      setShowQuadratic(value);
      break;
    case PROJECTIONS_COMMAND:
      setProjectionCount(value);
      break;
    case WEIGHT_TYPE_COMMAND:
      setWeightType(value);
      break;
    default:
      break;
  }
}

int MenuFitViewer::getMenu(int x, int y) {
  (void)x, (void)y;
  if (!menusEnabled) return 0;
  // GLUT menus exist only once GLUT is up; until then there is nothing to offer.
  if (!menu && glutGet(GLUT_INIT_STATE)) buildMenu();
  return menu;
}

namespace {

struct MenuEntry {
  const char* label;
  int value;
};

// One GLUT sub-menu whose entries send (commandId, value) to owner; returns its id.
template <int N>
int buildCommandMenu(MenuHandler* owner, int commandId, const MenuEntry (&entries)[N]) {
  const int id = createCommandMenu();
  // Every entry has its own heap-allocated command holding a plain pointer to owner, so the viewer
  // must live as long as its menus can be used.
  for (const MenuEntry& e : entries) addCommandEntry(e.label, new MenuCommand{owner, commandId, e.value});
  return id;
}

const MenuEntry ON_OFF[] = {{" On ", 1}, {" Off ", 0}};
const MenuEntry PROJECTIONS[] = {{"  0 ", 0}, {"  1 ", 1},  {"  2 ", 2},  {"  3 ", 3}, {"  4 ", 4},
                                 {"  5 ", 5}, {" 10 ", 10}, {" 25 ", 25}, {" 50 ", 50}};
const MenuEntry WEIGHT_TYPES[] = {{" Gaussian ", 0},  {" Inverse-1 ", 1}, {" Inverse-2 ", 2}, {" Inverse-3 ", 3},
                                  {" Inverse-4 ", 4}, {" Inverse-6 ", 6}, {" Inverse-8 ", 8}};

}  // namespace

void MenuFitViewer::buildMenu() {
  // GLUT adds entries to the most recently created menu, so the sub-menus come first.
  const int lineMenu = buildCommandMenu(this, LINE_COMMAND, ON_OFF);
  const int quadraticMenu = buildCommandMenu(this, QUADRATIC_COMMAND, ON_OFF);
  const int projectionsMenu = buildCommandMenu(this, PROJECTIONS_COMMAND, PROJECTIONS);
  const int weightTypeMenu = buildCommandMenu(this, WEIGHT_TYPE_COMMAND, WEIGHT_TYPES);

  // Created last, this is the current menu that the glutAddSubMenu calls fill. Its stored id keeps
  // getMenu from building the menus twice.
  menu = createCommandMenu();
  glutAddSubMenu(" Line ", lineMenu);
  glutAddSubMenu(" Quadratic ", quadraticMenu);
  glutAddSubMenu(" Projections ", projectionsMenu);
  glutAddSubMenu(" Weight Type ", weightTypeMenu);
}
