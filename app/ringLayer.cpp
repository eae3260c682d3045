#include "app/ringLayer.h"

// glWindowPos (OpenGL 1.4) is declared only with the extension prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int CIRCLE_STEPS = 16;
constexpr double RING_OUTER = 5.0;
constexpr double RING_INNER = 2.0;
// Rings drawn between two waits for the driver to catch up.
constexpr int RING_BATCH = 2048;

double stepAngle(int i) { return i * 2.0 * M_PI / CIRCLE_STEPS; }

void vertex(const Point2D& p) { glVertex2f(static_cast<float>(p.x), static_cast<float>(p.y)); }

// Draws display list `list` with its origin moved to the window position p.
void callAt(GLuint list, const Point2D& p) {
  glPushMatrix();
  glTranslatef(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f);
  glCallList(list);
  glPopMatrix();
}

// Blue ring of outer radius 5 and inner radius 2 pixels; the list sets its own colour.
GLuint compileRing() {
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glColor4f(0.0f, 0.0f, 1.0f, 0.5f);
  glBegin(GL_QUAD_STRIP);
  for (int i = 0; i <= CIRCLE_STEPS; i++) {
    const double c = std::cos(stepAngle(i));
    const double s = std::sin(stepAngle(i));
    vertex({RING_OUTER * c, RING_OUTER * s});
    vertex({RING_INNER * c, RING_INNER * s});
  }
  glEnd();
  glEndList();
  return list;
}

// The part of the window rectangle `rect` that the scissor test lets through, as x, y, width, height
// (width or height 0 when nothing does).
void visibleBox(const int rect[4], int box[4]) {
  int x0 = rect[0], y0 = rect[1], x1 = rect[0] + rect[2], y1 = rect[1] + rect[3];
  if (glIsEnabled(GL_SCISSOR_TEST)) {
    GLint scissor[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    x0 = std::max(x0, scissor[0]);
    y0 = std::max(y0, scissor[1]);
    x1 = std::min(x1, scissor[0] + scissor[2]);
    y1 = std::min(y1, scissor[1] + scissor[3]);
  }
  box[0] = x0;
  box[1] = y0;
  box[2] = std::max(0, x1 - x0);
  box[3] = std::max(0, y1 - y0);
}

// The colour buffer that drawing goes to, when it is a single one that can be read back.
bool readableDrawBuffer(GLenum& buffer) {
  GLint drawBuffer = GL_NONE;
  glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
  switch (drawBuffer) {
    case GL_FRONT:
    case GL_BACK:
    case GL_FRONT_LEFT:
    case GL_FRONT_RIGHT:
    case GL_BACK_LEFT:
    case GL_BACK_RIGHT:
      buffer = static_cast<GLenum>(drawBuffer);
      return true;
    default:
      return false;
  }
}

// Tightly packed pixels in client memory, copied without any zoom, scale, bias or colour map, so that
// bytes read back and drawn again are the bytes that were in the frame buffer. The caller saves the
// client pixel-store and pixel-mode state around it.
void plainPixelTransfer() {
  for (GLenum alignment : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT}) glPixelStorei(alignment, 1);
  for (GLenum name :
       {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST,
        GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST})
    glPixelStorei(name, 0);
  glPixelZoom(1.0f, 1.0f);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  for (GLenum scale : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE}) glPixelTransferf(scale, 1.0f);
  for (GLenum bias : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS}) glPixelTransferf(bias, 0.0f);
}

}  // namespace

void RingLayer::drawRings(const Point2DList* points, const PanelMapping& mapping) {
  const GLuint ring = compileRing();
  for (int i = 0; i < points->size(); i++) {
    callAt(ring, mapping.toScreen((*points)[i]));
    // The driver queues the work of every ring until it is rasterised; for a large point set the
    // queue alone would take several times the memory of the points.
    if (i % RING_BATCH == RING_BATCH - 1) glFinish();
  }
  glDeleteLists(ring, 1);
}

void RingLayer::draw(const Point2DList* points, const int rect[4], const PanelMapping& mapping, bool keep) {
  GLenum buffer = GL_BACK;
  if (!keep || !readableDrawBuffer(buffer)) {
    ringCache.valid = false;
    drawRings(points, mapping);
    return;
  }

  // The cached pixels stand for the rings only where they were drawn under the same viewport and
  // scissor box, from the same points.
  int clip[4];
  visibleBox(rect, clip);
  const bool current = ringCache.valid && std::equal(rect, rect + 4, ringCache.rect) &&
                       std::equal(clip, clip + 4, ringCache.clip) && ringCache.points == points &&
                       ringCache.count == points->size();

  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  // Zoom, transfer modes and the read buffer; the raster position is saved by the caller.
  glPushAttrib(GL_PIXEL_MODE_BIT | GL_ENABLE_BIT);
  plainPixelTransfer();

  if (!current) {
    // The buffer holds the white background from the panel's clear; the rings go on top, and the
    // result is read straight back.
    drawRings(points, mapping);
    ringCache.pixels.resize(static_cast<std::size_t>(clip[2]) * clip[3] * 4);
    if (!ringCache.pixels.empty()) {
      glReadBuffer(buffer);
      glReadPixels(clip[0], clip[1], clip[2], clip[3], GL_BGRA, GL_UNSIGNED_BYTE, ringCache.pixels.data());
    }
    std::copy(rect, rect + 4, ringCache.rect);
    std::copy(clip, clip + 4, ringCache.clip);
    ringCache.points = points;
    ringCache.count = points->size();
    ringCache.valid = true;
  } else if (!ringCache.pixels.empty()) {
    // Every fragment operation that could alter a copied pixel is off.
    for (GLenum cap : {GL_BLEND, GL_ALPHA_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_COLOR_LOGIC_OP, GL_DITHER, GL_FOG,
                       GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP})
      glDisable(cap);
    glWindowPos2i(clip[0], clip[1]);
    glDrawPixels(clip[2], clip[3], GL_BGRA, GL_UNSIGNED_BYTE, ringCache.pixels.data());
  }

  glPopAttrib();
  glPopClientAttrib();
}
