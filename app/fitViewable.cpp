/*
 * Holds the panel's probes and display settings, turns pointer input into changes of them, and
 * draws the result in layers. Presses pick a probe, drags move it through the inverse of the panel
 * mapping, and the next draw asks the kept fits for new shapes. draw and figure both take their
 * lines from fitShapes and their paths from projectionPath, so screen and vector output agree. The
 * curve view is updated only while drawing; figure reads whatever result is current.
 */
#include "app/fitViewable.h"

#include <GL/gl.h>

#include <cmath>
#include <limits>

#include "app/fieldColours.h"
#include "app/fieldLayer.h"
#include "app/fitLayer.h"
#include "app/panelShapes.h"
#include "app/pathLayer.h"
#include "app/probeLayer.h"
#include "viewables/captureScope.h"

namespace {

// Stands in for a missing point list.
const Point2DList* noPoints() {
  // One shared empty list lets the rest of the class dereference points without a null check.
  static const Point2DList empty;
  return &empty;
}

}  // namespace

FitViewable::FitViewable(const Point2DList* points) : points(points ? points : noPoints()) {
  probes.push_back(Point2D(0.5, 0.5));
}

void FitViewable::removeProbe(int index) {
  if (index < 0 || index >= static_cast<int>(probes.size())) return;
  probes.erase(probes.begin() + index);
}

int FitViewable::pickProbe(int px, int py) const {
  const Point2D pointer(px, py);
  // The first probe replaces this start value whatever its distance. It counts only when there are
  // no probes: 200 exceeds the squared radius of 100, so the result is -1.
  double best = 200;
  int picked = -1;
  for (int i = 0; i < static_cast<int>(probes.size()); i++) {
    const double d2 = (pointer - toScreen(probes[i])).squaredLength();
    if (i == 0 || d2 < best) {
      best = d2;
      picked = i;
    }
  }
  // Distances are compared squared: a probe 6 pixels across and 8 down gives 100, which is not
  // above 100 and is still picked.
  return best > PICK_RADIUS * PICK_RADIUS ? -1 : picked;
}

std::vector<Point2D> FitViewable::projectionPath(Point2D q) const {
  return drawnFits.projectionPath(points, params, q, projectionCount);
}

std::vector<Point2D> FitViewable::quadraticVertices(const LineFit& line, const Point3D& coefficients) const {
  return quadraticStrip(line, coefficients, mapping(), halfLength);
}

void FitViewable::mousePress(int button, int px, int py) {
  // A press of any button first lets go of the held probe; a new one is picked only if the left
  // button is down after the tracker's update.
  pickedProbe = -1;
  mouse.update(button, 0, px, py);
  if (mouse.buttonDown[0]) pickedProbe = pickProbe(px, py);
}

void FitViewable::mouseRelease(int button, int pressX, int pressY, int px, int py) {
  (void)pressX, (void)pressY;
  mouse.update(button, 1, px, py);
}

void FitViewable::drag(int pressX, int pressY, int px, int py) {
  (void)pressX, (void)pressY;
  const Point2D delta = mouse.motionDelta(px, py);
  // The index is checked again because probes may have been removed since the press, and a zero
  // scale would make toWorld divide by zero.
  if (mouse.buttonDown[0] && pickedProbe >= 0 && pickedProbe < static_cast<int>(probes.size()) && screenScale() > 0) {
    // Subtracting the mapped origin cancels the panel offset and leaves only the scaled motion: 50
    // pixels at a scale of 500 move the probe by 0.1.
    probes[pickedProbe] += toWorld(delta) - toWorld(Point2D(0, 0));
    curveView.interacting();
  }
  if (mouse.buttonDown[3]) {
    const double scaled = std::pow(1.05, delta.y) * halfLength;
    // The bound is tested on the double, before the cast, since converting a value too large for
    // int is undefined. A delta.y of 10 takes 35 to 57.01, stored as 57.
    halfLength = scaled < MAX_HALF_LENGTH ? static_cast<int>(scaled) : MAX_HALF_LENGTH;
  }
}

std::vector<FitShape> FitViewable::fitShapes() const {
  std::vector<FitShape> shapes;
  if (!showLine) return shapes;
  const PanelMapping map = mapping();
  for (const Point2D& q : probes) {
    // Line and quadratic from one pass over the points: the same results as fitLine, then fitQuadratic.
    FitShape shape;
    // Probes without a finite fit are skipped, so positions in shapes need not match probe
    // indices.
    if (fitShape(drawnFits.fit(points, params, q), map, halfLength, showQuadratic != 0, shape)) shapes.push_back(std::move(shape));
  }
  return shapes;
}

void FitViewable::draw() {
  // A band squeezed to nothing by the parent's layout shows nothing, and the mapping would divide by 0.
  if (width <= 0 || height <= 0) return;

  // Viewport, clear colour, enables, line width, colour and raster position, matrix mode and (through
  // PixelProjection) both matrices go back to the caller's afterwards.
  glPushAttrib(GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
  glViewport(x, y, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  // glClear is limited by the scissor box and not by the viewport, so the caller's scissor decides
  // how much turns white.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  {
    // The inner block ends this object's life before glPopAttrib, so the matrices are restored
    // first and the matrix mode last.
    const PixelProjection pixels(*this);
    const PanelMapping map = mapping();
    const int rect[4] = {x, y, width, height};

    rings.draw(points, rect, map, cacheRings);
    drawCurveView(rect, map);

    glLineWidth(static_cast<float>(lineWidth));
    // The disc's display list lives for this draw only: paths and probes share it, and it is
    // deleted after the last probe.
    const GLuint disc = panelShapes::compileDisc();

    for (const FitShape& shape : fitShapes()) drawFitShape(shape);

    if (projectionCount > 0) glLineWidth(static_cast<float>(lineWidth / 2));
    for (const Point2D& q : probes) {
      if (projectionCount > 0) drawProjectionPath(q, projectionPath(q), map, disc);
      drawProbe(q, map, disc);
    }

    glDeleteLists(disc, 1);

    // On-screen notes, top left, left out of captures: the diagnostics, then what the curve view says.
    if (!CaptureScope::capturing()) {
      std::vector<std::string> notes;
      if (showDiagnostics) notes = diagnosticsLines();
      const std::string curveNotice = curveView.notice(points);
      if (!curveNotice.empty()) notes.push_back(curveNotice);
      if (!notes.empty()) DiagnosticsLayer::draw(notes, rect);
    }
  }
  glPopAttrib();
}

void FitViewable::drawSnapshot() {
  // The budget is lifted for this one draw and then put back, so later frames are limited as
  // before.
  const double budget = rings.budgetSeconds;
  rings.budgetSeconds = std::numeric_limits<double>::infinity();
  draw();
  rings.budgetSeconds = budget;
}

void FitViewable::drawCurveView(const int rect[4], const PanelMapping& map) {
  curveView.update(points, params, rect, map, *engines, fitModel);
  // Holding the shared pointer keeps this result alive until drawing ends, even if the curve view
  // moves on to a newer one. It is null while there is nothing to show.
  const std::shared_ptr<const mls::FieldResult> result = curveView.current();
  if (!result) return;
  if (curveView.mode() == CurveView::CURVE_OVER_FIELD) {
    drawFieldImage(result->field, params.width, map);
    const std::size_t levels = std::size(fieldColours::ISOLEVELS);
    // Isoline k belongs to level k, whose sign picks the colour; the second bound keeps the index
    // inside ISOLEVELS.
    for (std::size_t k = 0; k < result->isolines.size() && k < levels; ++k) {
      const Point3D& colour =
          fieldColours::ISOLEVELS[k] < 0 ? fieldColours::ISOLINE_BELOW : fieldColours::ISOLINE_ABOVE;
      drawPolylines(result->isolines[k], colour, ISOLINE_WIDTH, map);
    }
  }
  if (result->traced)
    drawCurvePieces(result->pieces, fieldColours::CURVE, CURVE_LINE_WIDTH, map);
  else
    drawPolylines(result->curve, fieldColours::CURVE, CURVE_LINE_WIDTH, map);
}

PanelFigure FitViewable::figure() const {
  PanelFigure f;
  f.rect[0] = x, f.rect[1] = y, f.rect[2] = width, f.rect[3] = height;
  f.mapping = mapping();
  // The points are copied one by one, so later changes to the list do not reach the figure.
  for (int i = 0; i < points->size(); ++i) f.points.push_back((*points)[i]);
  f.fits = fitShapes();
  if (projectionCount > 0)
    for (const Point2D& q : probes) f.paths.push_back({q, projectionPath(q)});
  f.probes = probes;
  f.lineWidth = lineWidth;
  f.curve = curveView.current();
  f.showField = curveView.mode() == CurveView::CURVE_OVER_FIELD;
  f.width = params.width;
  return f;
}
