/*
 * Draws one probe's path in window pixels, the line first and the discs after it, so that they
 * cover its corners. The probe itself gets no disc here.
 */
#include "app/pathLayer.h"

#include "app/panelShapes.h"

using panelShapes::vertex;

void drawProjectionPath(Point2D q, const std::vector<Point2D>& path, const PanelMapping& mapping, GLuint disc) {
  if (path.empty()) return;
  glColor3f(0.0f, 0.0f, 0.0f);
  glBegin(GL_LINE_STRIP);
  vertex(mapping.toScreen(q));
  for (const Point2D& p : path) vertex(mapping.toScreen(p));
  glEnd();
  glColor3f(0.5f, 0.5f, 0.5f);
  for (const Point2D& p : path) panelShapes::callAt(disc, mapping.toScreen(p), PROJECTION_DISC_SCALE);
}
