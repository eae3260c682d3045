#include "app/ringLayer.h"

// glWindowPos (OpenGL 1.4) is declared only with the extension prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fit/fitThreads.h"
#include "app/model/ringCoverage.h"
#include "app/model/ringStamps.h"

namespace {

// Rings drawn between two waits for the driver to catch up.
constexpr int RING_BATCH = 2048;
// Most rings of one stage of the composition done between two looks at the clock.
constexpr std::size_t COMPOSE_SLICE = std::size_t{1} << 16;
// The stamp path needs room for a sample ring in the box.
constexpr int SMALLEST_BOX = 2 * rings::CELL;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void vertex(float x, float y) { glVertex2f(x, y); }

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
  for (int i = 0; i <= rings::STEPS; i++) {
    vertex(rings::vertexX(i, rings::OUTER), rings::vertexY(i, rings::OUTER));
    vertex(rings::vertexX(i, rings::INNER), rings::vertexY(i, rings::INNER));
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

// Whether a ring drawn now comes out as the plain opaque coverage of its polygon in one colour: no
// blending, logic operation, test, mask, stipple, smoothing, culling, texturing, fog, lighting, clip
// plane or multisampling that would make its pixels depend on more than which pixel centres it
// covers.
bool plainRingState() {
  for (GLenum cap : {GL_BLEND,       GL_COLOR_LOGIC_OP,  GL_INDEX_LOGIC_OP,   GL_ALPHA_TEST,  GL_STENCIL_TEST,
                     GL_DEPTH_TEST,  GL_POLYGON_STIPPLE, GL_POLYGON_SMOOTH,   GL_CULL_FACE,   GL_TEXTURE_1D,
                     GL_TEXTURE_2D,  GL_TEXTURE_3D,      GL_TEXTURE_CUBE_MAP, GL_FOG,         GL_LIGHTING,
                     GL_CLIP_PLANE0, GL_CLIP_PLANE1,     GL_CLIP_PLANE2,      GL_CLIP_PLANE3, GL_CLIP_PLANE4,
                     GL_CLIP_PLANE5})
    if (glIsEnabled(cap)) return false;
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!(mask[0] && mask[1] && mask[2] && mask[3])) return false;
  GLint modes[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, modes);
  if (modes[0] != GL_FILL || modes[1] != GL_FILL) return false;
  GLint sampleBuffers = 0, renderMode = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  if (sampleBuffers > 0 && glIsEnabled(GL_MULTISAMPLE)) return false;
  glGetIntegerv(GL_RENDER_MODE, &renderMode);
  return renderMode == GL_RENDER;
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

void readBox(const int box[4], std::vector<unsigned char>& pixels) {
  pixels.resize(static_cast<std::size_t>(box[2]) * box[3] * 4);
  if (!pixels.empty()) glReadPixels(box[0], box[1], box[2], box[3], GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
}

// Puts pixels read by readBox back, with every fragment operation that could alter them off.
void drawBox(const int box[4], const std::vector<unsigned char>& pixels) {
  if (pixels.empty()) return;
  glPushAttrib(GL_ENABLE_BIT);
  for (GLenum cap : {GL_BLEND, GL_ALPHA_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_COLOR_LOGIC_OP, GL_DITHER, GL_FOG,
                     GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP})
    glDisable(cap);
  glWindowPos2i(box[0], box[1]);
  glDrawPixels(box[2], box[3], GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glPopAttrib();
}

}  // namespace

struct RingLayer::Build {
  std::unique_ptr<rings::RingCoverage> coverage;
  std::vector<unsigned char> background;  // the box as cleared, BGRA
  unsigned char ring[4] = {0, 0, 0, 0};   // a ring pixel as the frame buffer holds it, BGRA
  bool composed = false;                  // the pixels hold the final mask
  std::size_t drawn = 0;                  // undecided rings drawn so far
  double ringsPerSecond = 0.0;            // of GL ring drawing, once measured
  double composeRate = 0.0;               // rings per second of the composition, once measured
};

namespace {

double defaultBudget() {
  const char* text = std::getenv("ORRELIN_RING_BUDGET");
  const double seconds = text ? std::atof(text) : 0.0;
  return seconds > 0.0 ? seconds : 0.05;
}

}  // namespace

RingLayer::RingLayer() : budgetSeconds(defaultBudget()) {}
RingLayer::~RingLayer() = default;

void RingLayer::invalidate() {
  ringCache.valid = false;
  ringCache.points = nullptr;
  build_.reset();
}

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

bool RingLayer::stampsApply(const Point2DList* points, const int clip[4]) const {
  if (method == Method::EVERY_RING) return false;
  if (method == Method::AUTOMATIC && points->size() < STAMP_THRESHOLD) return false;
  return clip[2] >= SMALLEST_BOX && clip[3] >= SMALLEST_BOX && plainRingState();
}

bool RingLayer::startBuild(const Point2DList* points, const int clip[4], const PanelMapping& mapping) {
  GLint subpixelBits = 0;
  glGetIntegerv(GL_SUBPIXEL_BITS, &subpixelBits);
  if (subpixelBits < 1) return false;
  const double largest =
      std::max({std::abs(clip[0]), std::abs(clip[0] + clip[2]), std::abs(clip[1]), std::abs(clip[1] + clip[3])}) +
      2.0 * rings::CELL;
  const double displacement = rings::displacementBound(PHASES, subpixelBits, largest);
  if (!stamps_ || stamps_->displacement() < displacement) {
    auto stamps = std::make_shared<rings::RingStamps>(PHASES, displacement);
    fitthreads::runTwoParts([](void* s, int part) { static_cast<rings::RingStamps*>(s)->computePart(part, 2); },
                            stamps.get(), true);
    stamps_ = std::move(stamps);
  }

  auto build = std::make_unique<Build>();
  readBox(clip, build->background);

  // A sample ring at the middle of the box tells which bytes a ring pixel has; its sure pixels must
  // all have them, and it must not reach beyond its possible ones.
  const int cx = clip[0] + clip[2] / 2, cy = clip[1] + clip[3] / 2;
  const GLuint ring = compileRing();
  callAt(ring, Point2D(cx + 0.5, cy + 0.5));
  glDeleteLists(ring, 1);
  const int cell[4] = {cx - rings::CELL_ORIGIN, cy - rings::CELL_ORIGIN, rings::CELL, rings::CELL};
  std::vector<unsigned char> sample;
  readBox(cell, sample);
  const int phase = PHASES / 2;
  const rings::StampRow* sure = stamps_->sure(phase, phase);
  const rings::StampRow* possible = stamps_->possible(phase, phase);
  bool found = false;
  for (int row = 0; row < rings::CELL; row++) {
    for (int column = 0; column < rings::CELL; column++) {
      const unsigned char* pixel = &sample[4 * (row * rings::CELL + column)];
      const std::size_t at =
          4 * (static_cast<std::size_t>(cell[1] - clip[1] + row) * clip[2] + cell[0] - clip[0] + column);
      const unsigned char* cleared = &build->background[at];
      if ((sure[row] >> column) & 1u) {
        if (!found) std::memcpy(build->ring, pixel, 4);
        found = true;
        if (std::memcmp(pixel, build->ring, 4) != 0 || std::memcmp(pixel, cleared, 4) == 0) return false;
      } else if (!((possible[row] >> column) & 1u) && std::memcmp(pixel, cleared, 4) != 0) {
        return false;
      }
    }
  }
  if (!found) return false;

  build->coverage = std::make_unique<rings::RingCoverage>(
      std::span<const Point2D>(points->data(), static_cast<std::size_t>(points->size())), mapping, clip, stamps_);
  build_ = std::move(build);
  return true;
}

void RingLayer::continueBuild(const PanelMapping& mapping) {
  const Clock::time_point start = Clock::now();
  Build& b = *build_;
  rings::RingCoverage& coverage = *b.coverage;
  const int* clip = ringCache.clip;

  // Slices sized to what is left of the budget at the rate measured so far; at least one per frame.
  for (bool first = true; coverage.stage() != rings::RingCoverage::Stage::DONE; first = false) {
    const double left = budgetSeconds - secondsSince(start);
    if (!first && !(left > 0.0)) break;
    std::size_t slice = COMPOSE_SLICE;
    if (b.composeRate > 0.0)
      slice = static_cast<std::size_t>(std::clamp(left * b.composeRate, 1024.0, static_cast<double>(COMPOSE_SLICE)));
    const Clock::time_point sliceStart = Clock::now();
    coverage.advance(slice);
    const double took = secondsSince(sliceStart);
    if (took > 0.0) b.composeRate = slice / took;
  }

  // The pixels of the mask so far over the cleared background; final once the mask is.
  std::vector<unsigned char>& pixels = ringCache.pixels;
  if (!b.composed) {
    pixels = b.background;
    for (int y = 0; y < clip[3]; y++) {
      unsigned char* row = &pixels[4 * static_cast<std::size_t>(y) * clip[2]];
      for (int x = 0; x < clip[2]; x++)
        if (coverage.covered(x, y)) std::memcpy(row + 4 * x, b.ring, 4);
    }
    b.composed = coverage.stage() == rings::RingCoverage::Stage::DONE;
  }
  drawBox(clip, pixels);

  if (coverage.stage() == rings::RingCoverage::Stage::DONE) {
    // The rasteriser draws the undecided rings over the composed pixels, in chunks sized to the budget.
    const std::vector<std::uint32_t>& undecided = coverage.undecided();
    const GLuint ring = compileRing();
    bool drewAny = false;
    while (b.drawn < undecided.size()) {
      const double left = budgetSeconds - secondsSince(start);
      if (drewAny && !(left > 0.0)) break;
      std::size_t chunk = RING_BATCH;
      if (b.ringsPerSecond > 0.0 && std::isfinite(left)) {
        chunk = static_cast<std::size_t>(std::max(1.0, std::min(left * b.ringsPerSecond, 1e9)));
      } else if (!std::isfinite(left)) {
        chunk = undecided.size();
      }
      chunk = std::min(chunk, undecided.size() - b.drawn);
      const Clock::time_point chunkStart = Clock::now();
      for (std::size_t k = 0; k < chunk; k++) {
        callAt(ring, mapping.toScreen((*ringCache.points)[static_cast<int>(undecided[b.drawn + k])]));
        if (k % RING_BATCH == RING_BATCH - 1) glFinish();
      }
      glFinish();
      const double took = secondsSince(chunkStart);
      if (took > 0.0) b.ringsPerSecond = chunk / took;
      b.drawn += chunk;
      drewAny = true;
    }
    glDeleteLists(ring, 1);
    if (drewAny) readBox(clip, pixels);
    if (b.drawn == undecided.size()) {
      lastUndecided_ = undecided.size();
      lastFromStamps_ = true;
      ringCache.valid = true;
      build_.reset();
      return;
    }
  }
  complete_ = false;
}

void RingLayer::draw(const Point2DList* points, const int rect[4], const PanelMapping& mapping, bool keep) {
  complete_ = true;
  GLenum buffer = GL_BACK;
  if (!keep || !readableDrawBuffer(buffer)) {
    invalidate();
    drawRings(points, mapping);
    return;
  }

  // The kept pixels stand for the rings only where they were drawn under the same viewport and
  // scissor box, from the same points.
  int clip[4];
  visibleBox(rect, clip);
  const bool current = ringCache.points != nullptr && std::equal(rect, rect + 4, ringCache.rect) &&
                       std::equal(clip, clip + 4, ringCache.clip) && ringCache.points == points &&
                       ringCache.count == points->size();

  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  // Zoom, transfer modes and the read buffer; the raster position is saved by the caller.
  glPushAttrib(GL_PIXEL_MODE_BIT | GL_ENABLE_BIT);
  plainPixelTransfer();
  glReadBuffer(buffer);

  if (!current) {
    build_.reset();
    std::copy(rect, rect + 4, ringCache.rect);
    std::copy(clip, clip + 4, ringCache.clip);
    ringCache.points = points;
    ringCache.count = points->size();
    ringCache.valid = false;
    if (!stampsApply(points, clip) || !startBuild(points, clip, mapping)) {
      // The buffer holds the white background from the panel's clear; the rings go on top, and the
      // result is read straight back.
      drawRings(points, mapping);
      readBox(clip, ringCache.pixels);
      ringCache.valid = true;
      lastUndecided_ = 0;
      lastFromStamps_ = false;
    }
  } else if (ringCache.valid) {
    drawBox(clip, ringCache.pixels);
  }
  if (build_) continueBuild(mapping);

  glPopAttrib();
  glPopClientAttrib();
}
