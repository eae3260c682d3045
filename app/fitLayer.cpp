/*
 * Turns one probe's fit into window-pixel vertices and draws them with immediate-mode OpenGL.
 * fitShape builds the straight segment and, on request, has quadraticStrip sample the curve;
 * drawFitShape only reads the finished shape, so the geometry can be computed without a GL
 * context.
 */
#include "app/fitLayer.h"

#include <GL/gl.h>

#include "app/panelShapes.h"

using panelShapes::vertex;

std::vector<Point2D> quadraticStrip(const LineFit& line, const Point3D& coefficients, const PanelMapping& mapping,
                                    int halfLength) {
  std::vector<Point2D> vertices;
  const LocalFit fit{line, mls::Quadratic::from(coefficients)};
  if (!fit.isFinite()) return vertices;
  const Point2D t = line.tangent();
  const Point2D start = mapping.toScreen(line.foot);
  for (int j = -halfLength; j <= halfLength; j++) {
    // The pixel step becomes a world distance along the tangent: with a unit tangent and a scale
    // of 500 pixels, j = 35 gives u = 0.07.
    const double u = (mapping.toWorld(start + t * j) - line.foot).dot(t);
    const Point2D p = mapping.toScreen(fit.at(u));
    if (isFinite(p)) vertices.push_back(p);
  }
  return vertices;
}

bool fitShape(const LocalFit& fit, const PanelMapping& mapping, int halfLength, bool withQuadratic, FitShape& shape) {
  const LineFit& line = fit.line;
  if (!fit.isFinite()) return false;
  const Point2D t = line.tangent();
  const Point2D s = mapping.toScreen(line.foot);
  shape.lineStart = s - t * halfLength;
  shape.lineEnd = s + t * halfLength;
  // A reused shape must not keep the strip of an earlier fit.
  shape.quadratic.clear();
  if (withQuadratic) shape.quadratic = quadraticStrip(line, fit.quadratic.asPoint3D(), mapping, halfLength);
  return true;
}

void drawFitShape(const FitShape& shape) {
  glColor3f(0.0f, 0.0f, 0.0f);
  glBegin(GL_LINES);
  vertex(shape.lineStart);
  vertex(shape.lineEnd);
  glEnd();
  if (!shape.quadratic.empty()) {
    glColor3f(0.0f, 1.0f, 0.0f);
    glBegin(GL_LINE_STRIP);
    for (const Point2D& p : shape.quadratic) vertex(p);
    glEnd();
  }
}
