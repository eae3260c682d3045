#pragma once
// The root viewer: the width slider at the bottom, the weight-function graph above it and the fit
// panel on top, stacked by a CompositeViewable. The slider sets the panel's weight width (value / 5),
// and the graph plots the panel's weight function through the address of its WeightParams.
// MenuFitViewer adds the " Line ", " Quadratic ", " Projections " and " Weight Type " sub-menus.

#include "points/point2DList.h"
#include "app/figureExporter.h"
#include "app/fitViewable.h"
#include "viewables/compositeViewable.h"
#include "viewables/functionGraphViewable.h"
#include "viewables/sliderViewable.h"

class FitViewer : public CompositeViewable {
 public:
  // Command ids of the viewer's menu entries.
  static constexpr int LINE_COMMAND = 1;         // value 1 shows the fitted line, 0 hides it
  static constexpr int QUADRATIC_COMMAND = 2;    // value 1 shows the fitted quadratic, 0 hides it
  static constexpr int PROJECTIONS_COMMAND = 3;  // value: number of projection steps drawn
  static constexpr int WEIGHT_TYPE_COMMAND = 4;  // value: 0 Gaussian, n > 0 inverse power of order n

  // points is read, not owned, and must outlive the viewer.
  explicit FitViewer(const Point2DList* points);
  ~FitViewer() override;

  // Hiding the line also drops the projections.
  void setShowLine(int v);
  // Showing the quadratic also shows the line it is drawn with.
  void setShowQuadratic(int v);
  void setProjectionCount(int v);
  void setWeightType(int v);

  // Keys of the panel's optional views, all off at start: r puts every probe back at the centre of the
  // panel's world square (where a probe dragged out of the window can be reached again), c cycles the
  // curve view (off, curve, curve over field), d switches fit diagnostics at the probes, m cycles the
  // fit model of those two (quadratic, circle, robust; the probe's own fits stay quadratic), e and E
  // write the panel as an SVG or PDF figure, in the background (app/figureExporter.h). Other keys go to
  // the children.
  void keyboard(unsigned char key, int x, int y) override;
  static constexpr unsigned char RECENTRE_KEY = 'r';

  // The slider's change callback; context is the FitViewer.
  static void onWidthSlider(void* context, float value);

  // Where e and E send their figures: `exporter` when set, otherwise the program's shared one.
  FigureExporter& figures();
  FigureExporter* exporter = nullptr;

  FitViewable* fitView;
  SliderViewable* slider;
  FunctionGraphViewable* graph;
};

class MenuFitViewer : public FitViewer {
 public:
  explicit MenuFitViewer(const Point2DList* points);

  void menuCommand(int commandId, int value) override;
  // The viewer's top menu wherever the pointer is; built with GLUT on the first call.
  int getMenu(int x, int y) override;

  int menu = 0;  // GLUT id of the top menu, 0 until built

 private:
  void buildMenu();
};
