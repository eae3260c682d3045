#include "app/fitViewable.h"

// glWindowPos (OpenGL 1.4) is declared only with the extension prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// Stands in for a missing point list.
const Point2DList* noPoints() {
  static const Point2DList empty;
  return &empty;
}

constexpr int CIRCLE_STEPS = 16;
constexpr double RING_OUTER = 5.0;
constexpr double RING_INNER = 2.0;
constexpr double DISC_RADIUS = 5.0;
constexpr double PROJECTION_DISC_SCALE = 0.75;
// Rings drawn between two waits for the driver to catch up.
constexpr int RING_BATCH = 2048;

double stepAngle(int i) { return i * 2.0 * M_PI / CIRCLE_STEPS; }

void vertex(const Point2D& p) { glVertex2f(static_cast<float>(p.x), static_cast<float>(p.y)); }

// Draws display list `list` with its origin moved to the window position p.
void callAt(GLuint list, const Point2D& p, double scale = 1.0) {
  glPushMatrix();
  glTranslatef(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f);
  if (scale != 1.0) glScalef(static_cast<float>(scale), static_cast<float>(scale), 1.0f);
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

// Disc of radius 5 pixels in the current colour.
GLuint compileDisc() {
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glBegin(GL_POLYGON);
  for (int i = 0; i < CIRCLE_STEPS; i++) {
    vertex({DISC_RADIUS * std::cos(stepAngle(i)), DISC_RADIUS * std::sin(stepAngle(i))});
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

FitViewable::FitViewable(const Point2DList* points) : points(points ? points : noPoints()) {
  probes.push_back(Point2D(0.5, 0.5));
}

void FitViewable::removeProbe(int index) {
  if (index < 0 || index >= static_cast<int>(probes.size())) return;
  probes.erase(probes.begin() + index);
}

float FitViewable::screenScale() const { return static_cast<float>(std::min(width, height)); }

Point2D FitViewable::screenOffset() const {
  const float s = screenScale();
  return {x + width / 2 - s / 2, y + height / 2 - s / 2};
}

Point2D FitViewable::toScreen(Point2D p) const { return p * screenScale() + screenOffset(); }

Point2D FitViewable::toWorld(Point2D p) const { return (p - screenOffset()) / screenScale(); }

int FitViewable::pickProbe(int px, int py) const {
  const Point2D pointer(px, py);
  double best = 200;
  int picked = -1;
  for (int i = 0; i < static_cast<int>(probes.size()); i++) {
    const double d2 = (pointer - toScreen(probes[i])).squaredLength();
    if (i == 0 || d2 < best) {
      best = d2;
      picked = i;
    }
  }
  return best > PICK_RADIUS * PICK_RADIUS ? -1 : picked;
}

std::vector<Point2D> FitViewable::projectionPath(Point2D q) const {
  std::vector<Point2D> path;
  const WeightedFits f = fits();
  for (int k = 0; k < projectionCount; k++) {
    q = f.project(q);
    if (!isFinite(q)) break;
    path.push_back(q);
  }
  return path;
}

std::vector<Point2D> FitViewable::quadraticVertices(const LineFit& line, const Point3D& coefficients) const {
  std::vector<Point2D> vertices;
  if (!fitIsFinite(line, coefficients)) return vertices;
  const Point2D t = line.tangent();
  const Point2D start = toScreen(line.foot);
  for (int j = -halfLength; j <= halfLength; j++) {
    const double u = (toWorld(start + t * j) - line.foot).dot(t);
    const Point2D p = toScreen(evaluateCurve(line, coefficients, u));
    if (isFinite(p)) vertices.push_back(p);
  }
  return vertices;
}

void FitViewable::mousePress(int button, int px, int py) {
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
  if (mouse.buttonDown[0] && pickedProbe >= 0 && pickedProbe < static_cast<int>(probes.size()) && screenScale() > 0) {
    probes[pickedProbe] += toWorld(delta) - toWorld(Point2D(0, 0));
  }
  if (mouse.buttonDown[3]) {
    const double scaled = std::pow(1.05, delta.y) * halfLength;
    halfLength = scaled < MAX_HALF_LENGTH ? static_cast<int>(scaled) : MAX_HALF_LENGTH;
  }
}

void FitViewable::drawRings() const {
  const GLuint ring = compileRing();
  for (int i = 0; i < points->size(); i++) {
    callAt(ring, toScreen((*points)[i]));
    // The driver queues the work of every ring until it is rasterised; for a large point set the
    // queue alone would take several times the memory of the points.
    if (i % RING_BATCH == RING_BATCH - 1) glFinish();
  }
  glDeleteLists(ring, 1);
}

void FitViewable::drawBackground() {
  GLenum buffer = GL_BACK;
  if (!cacheRings || !readableDrawBuffer(buffer)) {
    ringCache.valid = false;
    drawRings();
    return;
  }

  // The cached pixels stand for the rings only where they were drawn under the same viewport and
  // scissor box, from the same points.
  const int rect[4] = {x, y, width, height};
  int clip[4];
  visibleBox(rect, clip);
  const bool current = ringCache.valid && std::equal(rect, rect + 4, ringCache.rect) &&
                       std::equal(clip, clip + 4, ringCache.clip) && ringCache.points == points &&
                       ringCache.count == points->size();

  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  // Zoom, transfer modes and the read buffer; the raster position is saved by draw().
  glPushAttrib(GL_PIXEL_MODE_BIT | GL_ENABLE_BIT);
  plainPixelTransfer();

  if (!current) {
    // The buffer holds the white background from draw()'s clear; the rings go on top, and the result
    // is read straight back.
    drawRings();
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

void FitViewable::draw() {
  // A band squeezed to nothing by the parent's layout shows nothing, and the mapping would divide by 0.
  if (width <= 0 || height <= 0) return;

  glViewport(x, y, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Enables, line width, colour, matrix mode and both matrices go back to the caller's afterwards.
  glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);

  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(x, x + width, y, y + height, 0, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  drawBackground();

  glLineWidth(static_cast<float>(lineWidth));
  const GLuint disc = compileDisc();

  if (showLine) {
    glLineWidth(static_cast<float>(lineWidth));
    for (const Point2D& q : probes) {
      // Line and quadratic from one pass over the points: the same results as fitLine, then fitQuadratic.
      const LocalFit local = fits().fit(q);
      const LineFit& line = local.line;
      const Point3D& c = local.coefficients;
      // Without any weight around q there is no fit to show.
      if (!fitIsFinite(line, c)) continue;
      const Point2D t = line.tangent();
      const Point2D s = toScreen(line.foot);
      glColor3f(0.0f, 0.0f, 0.0f);
      glBegin(GL_LINES);
      vertex(s - t * halfLength);
      vertex(s + t * halfLength);
      glEnd();
      if (showQuadratic) {
        glColor3f(0.0f, 1.0f, 0.0f);
        glBegin(GL_LINE_STRIP);
        for (const Point2D& p : quadraticVertices(line, c)) vertex(p);
        glEnd();
      }
    }
  }

  for (const Point2D& q : probes) {
    if (projectionCount > 0) {
      const std::vector<Point2D> path = projectionPath(q);
      if (!path.empty()) {
        glLineWidth(static_cast<float>(lineWidth / 2));
        glColor3f(0.0f, 0.0f, 0.0f);
        glBegin(GL_LINE_STRIP);
        vertex(toScreen(q));
        for (const Point2D& p : path) vertex(toScreen(p));
        glEnd();
        glColor3f(0.5f, 0.5f, 0.5f);
        for (const Point2D& p : path) callAt(disc, toScreen(p), PROJECTION_DISC_SCALE);
      }
    }
    glColor4f(1.0f, 0.0f, 0.0f, 0.5f);
    callAt(disc, toScreen(q));
  }

  glDeleteLists(disc, 1);

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
}
