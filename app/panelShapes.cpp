/*
 * Compiles the disc once as a display list around the origin, which callAt then places by changing
 * the current matrix for the length of one call.
 */
#include "app/panelShapes.h"

#include <cmath>

namespace panelShapes {

double stepAngle(int i) { return i * 2.0 * M_PI / CIRCLE_STEPS; }

void vertex(const Point2D& p) { glVertex2f(static_cast<float>(p.x), static_cast<float>(p.y)); }

void callAt(GLuint list, const Point2D& p, double scale) {
  glPushMatrix();
  glTranslatef(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f);
  // Scaling after the translation shrinks the shape about its own centre and leaves p unscaled.
  if (scale != 1.0) glScalef(static_cast<float>(scale), static_cast<float>(scale), 1.0f);
  glCallList(list);
  glPopMatrix();
}

GLuint compileDisc() {
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glBegin(GL_POLYGON);
  // Stops before step 16, which would repeat step 0, because GL closes the polygon itself.
  for (int i = 0; i < CIRCLE_STEPS; i++) {
    vertex({DISC_RADIUS * std::cos(stepAngle(i)), DISC_RADIUS * std::sin(stepAngle(i))});
  }
  glEnd();
  glEndList();
  return list;
}

}  // namespace panelShapes
