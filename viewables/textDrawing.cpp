/*
 * Draws text with a one-unit outline in a coordinate box chosen by the caller. It replaces both
 * matrices, draws the string ten times through the window link, then puts back the matrices, depth
 * test, lighting and matrix mode.
 */
#include "viewables/textDrawing.h"

#include <GL/gl.h>

#include "viewables/windowLink.h"

namespace textDrawing {

namespace {

void drawCharacters(const char* text) {
  WindowLink* link = windowLink();
  if (!link) return;
  for (const char* c = text; *c; ++c) link->drawCharacter(static_cast<unsigned char>(*c));
}

}  // namespace

void drawOutlinedText(double left, double right, double bottom, double top, int x, int y, const char* text,
                      const Point3D& colour, const Point3D& outline) {
  const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
  const GLboolean lighting = glIsEnabled(GL_LIGHTING);
  GLint matrixMode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &matrixMode);

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(left, right, bottom, top, 0.0, 1.0);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);

  // glRasterPos captures the current colour, so glColor3d has to come before it. The position is
  // set anew for each copy because drawing bitmap characters moves it.
  glColor3d(outline.x, outline.y, outline.z);
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      glRasterPos2i(x + dx, y + dy);
      drawCharacters(text);
    }
  }
  // Drawn last so that the text covers the middle of the nine outline copies, which share its
  // position at dx = dy = 0.
  glColor3d(colour.x, colour.y, colour.z);
  glRasterPos2i(x, y);
  drawCharacters(text);

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  if (depthTest) glEnable(GL_DEPTH_TEST);
  if (lighting) glEnable(GL_LIGHTING);
  glMatrixMode(static_cast<GLenum>(matrixMode));
}

int textWidth(const char* text) {
  const WindowLink* link = windowLink();
  return link ? link->textWidth(text) : 0;
}

}  // namespace textDrawing
