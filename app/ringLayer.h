#pragma once
// The bottom layer of the fit panel: the input points as blue rings of outer radius 5 and inner
// radius 2 pixels, on the white background that the panel has just cleared.
//
// The rings do not change while the viewport and the point list stay the same, and drawing one per
// point dominates a frame of a large point set. The layer therefore keeps the pixels of the white
// background with the rings and later frames put them back in one pixel transfer instead of
// rasterising every ring again. The picture is the same pixel for pixel. The kept pixels are made in
// one of two ways:
// - every ring: the rings are drawn and the result is read straight back. Used for small point
//   sets, and whenever the GL state would make rings look other than plain opaque blue (blending,
//   logic operations, multisampling and the like).
// - stamps: the rings' coverage is composed on the processor from stamps per sub-pixel phase
//   (app/model/ringCoverage.h), with a margin that the rasteriser's sub-pixel precision and single-
//   precision placement cannot cross; the few rings whose edges fall on pixels that no other ring
//   surely covers are then drawn by GL over the composed pixels. The work is spread over frames,
//   about budgetSeconds of it per frame, so the window stays responsive while a large set's layer
//   builds; until it is complete the frames show the rings composed so far (a subset of the final
//   pixels).

#include <memory>
#include <vector>

#include "points/point2DList.h"
#include "util/panelMapping.h"

namespace rings {
class RingCoverage;
class RingStamps;
}  // namespace rings

class RingLayer {
 public:
  enum class Method {
    AUTOMATIC,  // stamps from STAMP_THRESHOLD points up, every ring below (default)
    EVERY_RING,
    STAMPS,
  };
  // Below this many points drawing every ring is about as fast as composing stamps.
  static constexpr int STAMP_THRESHOLD = 8192;
  // Sub-pixel phase classes per axis of the stamps.
  static constexpr int PHASES = 32;

  RingLayer();
  ~RingLayer();
  RingLayer(const RingLayer&) = delete;
  RingLayer& operator=(const RingLayer&) = delete;

  // Draws the rings of `points` (not null) placed by `mapping` into the viewport rect (x, y, width,
  // height), whose pixels the caller has just cleared to white. The caller has set a window-pixel
  // projection and saves the raster position. keep false draws every ring and keeps nothing.
  void draw(const Point2DList* points, const int rect[4], const PanelMapping& mapping, bool keep);

  // Whether the last draw showed every ring (false while a layer is still being built).
  bool complete() const { return complete_; }

  // Forgets the kept rings, so that the next draw rasterises them again. Only needed after the points
  // were changed in place: a new viewport, scissor box, point list or point count is noticed anyway.
  void invalidate();

  Method method = Method::AUTOMATIC;
  // Seconds of layer building per frame (default 0.05, or the environment's ORRELIN_RING_BUDGET in
  // seconds when that is a positive number); infinity builds the whole layer in one draw.
  double budgetSeconds;

  // How the last completed layer was made, for tests and measurements: from stamps or by drawing
  // every ring, and how many rings GL drew over the stamps.
  bool lastBuiltFromStamps() const { return lastFromStamps_; }
  std::size_t lastUndecidedRings() const { return lastUndecided_; }

 private:
  // The pixels of the background and the rings within `clip`, the part of the viewport `rect` that
  // the scissor box let through when they were drawn, for a given point list and size.
  struct RingCache {
    bool valid = false;  // pixels hold every ring
    int rect[4] = {0, 0, 0, 0};
    int clip[4] = {0, 0, 0, 0};
    const Point2DList* points = nullptr;
    int count = 0;
    std::vector<unsigned char> pixels;  // BGRA, rows from the bottom
  };

  // A layer being composed from stamps.
  struct Build;

  static void drawRings(const Point2DList* points, const PanelMapping& mapping);
  bool stampsApply(const Point2DList* points, const int clip[4]) const;
  bool startBuild(const Point2DList* points, const int clip[4], const PanelMapping& mapping);
  void continueBuild(const PanelMapping& mapping);

  RingCache ringCache;
  std::unique_ptr<Build> build_;
  std::shared_ptr<rings::RingStamps> stamps_;
  bool complete_ = true;
  std::size_t lastUndecided_ = 0;
  bool lastFromStamps_ = false;
};
