#pragma once
// The main 2D panel of the viewer: the input points as blue rings, the probes as red discs that the
// left button drags, and per probe the weighted best-fit line (black), the quadratic (green) and the
// path of repeated projections (grey discs).
//
// The panel shows the world square [0, 1] x [0, 1] as the largest square centred in its viewport
// (PanelMapping). The mapping and the pick and drag logic are plain member functions, usable without a
// GL context; only draw() talks to OpenGL, through one layer per kind of shape, bottom to top: rings
// (app/ringLayer.h), fits (app/fitLayer.h), then per probe its projection path (app/pathLayer.h) and
// the probe itself (app/probeLayer.h).
//
// Off by default and switched by the viewer's keys: the curve view over the rings (the MLS curve, or
// the curve over the MLS field, computed in the background: app/curveView.h, app/fieldLayer.h) and
// fit diagnostics at the probes as on-screen text (app/diagnosticsLayer.h), both with the fit model
// that a key cycles (quadratic by default). figure() describes the
// panel for the vector-figure writer.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "points/point2DList.h"
#include "app/model/weightedFit.h"
#include "app/curveView.h"
#include "app/diagnosticsLayer.h"
#include "app/fitLayer.h"
#include "app/panelFigure.h"
#include "app/panelFits.h"
#include "app/ringLayer.h"
#include "util/geometry.h"
#include "util/panelMapping.h"
#include "viewables/mouseTracker.h"
#include "viewables/viewable.h"

class FitViewable : public Viewable {
 public:
  // Pointer presses farther than this many pixels from every probe pick nothing.
  static constexpr int PICK_RADIUS = 10;
  // Upper bound of halfLength, which a drag with button 3 held scales. The window host routes no press
  // of button 3 (with GLUT it is the scroll wheel), so only a caller that forwards such a press itself
  // reaches the gesture; the bound keeps the quadratic strip a sane number of vertices whatever it does.
  static constexpr int MAX_HALF_LENGTH = 10000;

  // points is read, not owned, and must outlive the panel; null stands for no points.
  explicit FitViewable(const Point2DList* points);

  void setViewport(const int rect[4]) override { storeViewport(rect); }
  void draw() override;
  // A capture shows the complete ring layer, however long building it takes.
  void drawSnapshot() override;
  void mousePress(int button, int x, int y) override;
  void mouseRelease(int button, int pressX, int pressY, int x, int y) override;
  void drag(int pressX, int pressY, int x, int y) override;

  void setWidth(float w) { params.width = w; }
  float getWidth() const { return params.width; }
  // A negative type is ignored: there is no such weight function.
  void setWeightType(int type) {
    if (type >= 0) params.weightType = type;
  }

  void addProbe(Point2D p) { probes.push_back(p); }
  // Removes probe `index` when 0 <= index < count; any other index is ignored.
  void removeProbe(int index);

  // World <-> window pixels: p * s + offset with s = min(width, height).
  PanelMapping mapping() const { return PanelMapping::forViewport(x, y, width, height); }
  float screenScale() const { return mapping().scale; }
  Point2D screenOffset() const { return mapping().offset; }
  Point2D toScreen(Point2D p) const { return mapping().toScreen(p); }
  Point2D toWorld(Point2D p) const { return mapping().toWorld(p); }

  // Index of the probe nearest to the pixel (x, y) within PICK_RADIUS (inclusive; the first of equal
  // distances wins), -1 when none is that close.
  int pickProbe(int x, int y) const;

  // The fits of the point list around q with (a copy of) the panel's weight parameters.
  double weight(double distance) const { return fits().weight(distance); }
  LineFit fitLine(Point2D q) const { return fits().fitLine(q); }
  Point3D fitQuadratic(Point2D q, const LineFit& line) const { return fits().fitQuadratic(q, line); }
  Point2D project(Point2D q) const { return fits().project(q); }

  // q1 ... qP of the projection sequence q0 = q, q(k+1) = project(qk), P = projectionCount. Ends
  // early at the first point that is not finite (a fit without weight), which is left out. Computed
  // by the panel's fits (app/panelFits.h): from the engine for Gaussian weights, kept while nothing
  // changes.
  std::vector<Point2D> projectionPath(Point2D q) const;
  // Window positions of the quadratic's strip: one vertex per pixel step j = -halfLength ...
  // halfLength along the tangent from the foot. Empty when the fit is not finite.
  std::vector<Point2D> quadraticVertices(const LineFit& line, const Point3D& coefficients) const;

  // The line segment and quadratic strip of every probe, in window pixels, as draw() shows them: none
  // while the line is hidden, none for a probe whose fit is not finite. Fits as projectionPath.
  std::vector<FitShape> fitShapes() const;

  // Forgets the kept rings and fits, so that the next draw computes them again. Only needed after the
  // points were changed in place: a new viewport, scissor box, point list or point count is noticed
  // anyway.
  void invalidateRingCache() {
    rings.invalidate();
    drawnFits.invalidate();  // and the shared engine
  }
  // An index that NeighbourIndex::sortInPlace made over this panel's point list: the fits and the
  // diagnostics share it for every width instead of copying the points into indices of their own.
  void sharePointIndex(const std::shared_ptr<const mls::NeighbourIndex>& index) {
    engines->shareIndex(index);
  }
  // The ring layer, for its method, its per-frame budget and whether it is complete.
  RingLayer& ringLayer() { return rings; }
  // The fits that draw() shows (engine or full pass, kept between frames).
  PanelFits& panelFits() const { return drawnFits; }
  const RingLayer& ringLayer() const { return rings; }
  // Everything the panel shows, for the vector-figure writer.
  PanelFigure figure() const;
  // The diagnostics text drawn while showDiagnostics is set.
  std::vector<std::string> diagnosticsLines() { return diagnostics.lines(points, params, probes, fitModel); }
  // Quadratic -> circle -> robust -> quadratic: the model of the curve view and the diagnostics.
  void cycleFitModel() {
    fitModel = fitModel == mls::FitModel::QUADRATIC ? mls::FitModel::CIRCLE
               : fitModel == mls::FitModel::CIRCLE  ? mls::FitModel::ROBUST
                                                    : mls::FitModel::QUADRATIC;
  }

  int pickedProbe = -1;  // probe held by the left button, -1 for none
  int lineWidth = 4;     // pixels; the projection path uses half of it
  int halfLength = 35;   // half the drawn length of the line, in pixels
  WeightParams params;   // width and weight type; the weight graph reads them through their address
  int showLine = 0;
  int showQuadratic = 0;  // drawn only together with the line
  int projectionCount = 0;
  MouseTracker mouse;
  const Point2DList* points;    // not owned
  std::vector<Point2D> probes;  // world coordinates
  // Keep the drawn rings between frames (app/ringLayer.h); false draws every ring in every frame.
  bool cacheRings = true;
  CurveView curveView;      // off by default
  int showDiagnostics = 0;  // fit diagnostics at the probes, on screen only
  // The local model (fit/fitModel.h) of the curve view and the diagnostics (default: QUADRATIC). The
  // probe's line, quadratic and projection path are always the quadratic's.
  mls::FitModel fitModel = mls::FitModel::QUADRATIC;

 private:
  WeightedFits fits() const {
    return WeightedFits(std::span(points->data(), static_cast<std::size_t>(points->size())), params);
  }
  void drawCurveView(const int rect[4], const PanelMapping& map);

  RingLayer rings;
  // One engine for the fits, the diagnostics and the curve view (app/engineShelf.h).
  std::shared_ptr<EngineShelf> engines = std::make_shared<EngineShelf>();
  mutable PanelFits drawnFits{engines};
  DiagnosticsLayer diagnostics{engines};
};
