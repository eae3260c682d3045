#include "app/fitViewable.h"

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

  const GLuint ring = compileRing();
  for (int i = 0; i < points->size(); i++) callAt(ring, toScreen((*points)[i]));
  glDeleteLists(ring, 1);

  glLineWidth(static_cast<float>(lineWidth));
  const GLuint disc = compileDisc();

  if (showLine) {
    glLineWidth(static_cast<float>(lineWidth));
    for (const Point2D& q : probes) {
      const LineFit line = fitLine(q);
      const Point3D c = fitQuadratic(q, line);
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
