/*
 * Finds which drawn object lies under a pixel or inside a rectangle, and sets up drawing in pixel
 * units. The colour picks clear to white, let drawIdColours paint ids, then read pixels back and
 * decode them; the selection pick has OpenGL record names and depths in a shared buffer instead.
 * Saved attributes or matrices are put back before picked or regionPicked is called.
 */
#include "viewables/viewable.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>
#include "viewables/windowLink.h"

namespace {

// Shared by every viewable's selection pick.
constexpr int SELECT_BUFFER_SIZE = 100000;
// Overwritten by each selection pick; the hit is decoded before picked() runs, so a handler may
// start another pick.
GLuint selectBuffer[SELECT_BUFFER_SIZE];

// Clears to white, the colour of "no object", before an id drawing. Scissor test off so that the
// whole window is cleared.
void clearForIdDrawing() {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Tightly packed RGBA rows for glReadPixels, whatever the caller set.
void setPackedReadback() {
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

}  // namespace

Viewable::~Viewable() { delete[] name; }

void Viewable::setName(const char* text) {
  // Copied before the old name is freed, so text may point into the current name; null just clears
  // it.
  char* copy = nullptr;
  if (text) {
    const std::size_t length = std::strlen(text);
    copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
  }
  delete[] name;
  name = copy;
}

int decodeColourId(const unsigned char rgba[4]) {
  // Red is the lowest byte: 5, 1, 0, 0 gives 5 + 256 = 261.
  const std::uint32_t id = static_cast<std::uint32_t>(rgba[0]) | (static_cast<std::uint32_t>(rgba[1]) << 8) |
                           (static_cast<std::uint32_t>(rgba[2]) << 16) | (static_cast<std::uint32_t>(rgba[3]) << 24);
  return static_cast<int>(id);  // white, 0xFFFFFFFF, wraps to -1
}

std::vector<int> collectRegionIds(const unsigned char* rgba, int width, int height) {
  std::vector<int> ids;
  if (!rgba || width <= 0 || height <= 0) return ids;
  std::unordered_set<int> seen;
  for (int column = 0; column < width; ++column) {
    for (int row = height - 1; row >= 0; --row) {
      const int id = decodeColourId(rgba + 4 * (static_cast<std::size_t>(row) * width + column));
      if (id != -1 && seen.insert(id).second) ids.push_back(id);
    }
  }
  return ids;
}

int chooseSelectionHit(const unsigned int* buffer, int hitCount) {
  int id = -1;
  bool found = false;
  unsigned int bestDepth = 0;
  const unsigned int* record = buffer;
  for (int hit = 0; hit < hitCount; ++hit) {
    const unsigned int nameCount = record[0];
    const unsigned int minDepth = record[1];
    if (nameCount > 0 && (!found || minDepth < bestDepth)) {
      found = true;
      bestDepth = minDepth;
      id = static_cast<int>(record[3]);
    }
    // A record is name count, minimum depth, maximum depth, then the names, so one with two names
    // takes five entries.
    record += 3 + nameCount;
  }
  return id;
}

bool windowAvailable() {
  const WindowLink* link = windowLink();
  return link && link->windowAvailable();
}

void Viewable::pickColour(int px, int py) {
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  clearForIdDrawing();
  const bool drew = drawIdColours(px, py) != 0;
  unsigned char rgba[4] = {255, 255, 255, 255};
  if (drew) {
    glFinish();
    setPackedReadback();
    glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  }
  glPopClientAttrib();
  glPopAttrib();
  if (drew) picked(px, py, decodeColourId(rgba));
}

void Viewable::pickRegion(int x0, int y0, int x1, int y1) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // The upper edges are exclusive: with x = 0 and width = 100, a drag from 130 to 90 becomes
  // 90..100, ten columns.
  x0 = std::max(x0, x);
  y0 = std::max(y0, y);
  x1 = std::min(x1, x + width);
  y1 = std::min(y1, y + height);
  if (x1 <= x0 || y1 <= y0) return;
  const int cx = (x0 + x1) / 2;
  const int cy = (y0 + y1) / 2;

  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  clearForIdDrawing();
  const bool drew = drawIdColours(cx, cy) != 0;
  std::vector<unsigned char> pixels;
  const int w = x1 - x0;
  const int h = y1 - y0;
  if (drew) {
    glFinish();
    setPackedReadback();
    pixels.resize(4 * static_cast<std::size_t>(w) * h);
    glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
  glPopClientAttrib();
  glPopAttrib();
  if (!drew) return;
  const std::vector<int> ids = collectRegionIds(pixels.data(), w, h);
  // Reports the top-right corner of the clamped region, not the point where the drag ended.
  regionPicked(x1, y1, ids.data(), static_cast<int>(ids.size()));
}

void Viewable::pickSelect(int px, int py) {
  GLint matrixMode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
  glSelectBuffer(SELECT_BUFFER_SIZE, selectBuffer);
  glRenderMode(GL_SELECT);
  glInitNames();
  // glLoadName needs an entry to replace; geometry drawn before a name is loaded reports this one,
  // which becomes -1.
  glPushName(0xFFFFFFFFu);

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  GLint viewport[4] = {x, y, width, height};
  // Comes first, so drawSelect must multiply its projection onto it; loading an identity there
  // would lift the one-pixel restriction.
  gluPickMatrix(px, py, 1.0, 1.0, viewport);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  const bool drew = drawSelect(px, py) != 0;
  // Gives the hit count, or -1 if the buffer overflowed; chooseSelectionHit then loops zero times
  // and returns -1, as for a miss.
  const GLint hits = glRenderMode(GL_RENDER);

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(static_cast<GLenum>(matrixMode));
  if (!drew) return;
  picked(px, py, chooseSelectionHit(selectBuffer, hits));
}

PixelProjection::PixelProjection(const Viewable& v) {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // With x = 10 and width = 200 this spans 10..210, so positions are window pixels as long as the
  // GL viewport is the same rectangle.
  glOrtho(v.x, v.x + v.width, v.y, v.y + v.height, 0.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
}

PixelProjection::~PixelProjection() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
}
