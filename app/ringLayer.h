#pragma once
// The bottom layer of the fit panel: the input points as blue rings of outer radius 5 and inner
// radius 2 pixels, on the white background that the panel has just cleared.
//
// The rings do not change while the viewport and the point list stay the same, and drawing one per
// point dominates a frame of a large point set. The layer therefore keeps the pixels of the white
// background with the rings, read back right after they were first drawn, and later frames put them
// back in one pixel transfer instead of rasterising every ring again. The picture is the same pixel
// for pixel.

#include <vector>

#include "PointList/point2DList.h"
#include "util/panelMapping.h"

class RingLayer {
 public:
  // Draws the rings of `points` (not null) placed by `mapping` into the viewport rect (x, y, width,
  // height), whose pixels the caller has just cleared to white. The caller has set a window-pixel
  // projection and saves the raster position. keep false draws every ring and keeps nothing.
  void draw(const Point2DList* points, const int rect[4], const PanelMapping& mapping, bool keep);

  // Forgets the kept rings, so that the next draw rasterises them again. Only needed after the points
  // were changed in place: a new viewport, scissor box, point list or point count is noticed anyway.
  void invalidate() { ringCache.valid = false; }

 private:
  // The pixels of the background and the rings within `clip`, the part of the viewport `rect` that
  // the scissor box let through when they were drawn, for a given point list and size.
  struct RingCache {
    bool valid = false;
    int rect[4] = {0, 0, 0, 0};
    int clip[4] = {0, 0, 0, 0};
    const Point2DList* points = nullptr;
    int count = 0;
    std::vector<unsigned char> pixels;  // BGRA, rows from the bottom
  };

  static void drawRings(const Point2DList* points, const PanelMapping& mapping);

  RingCache ringCache;
};
