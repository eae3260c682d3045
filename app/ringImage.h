#pragma once
// The fit panel's rings as one image, for the vector figure of a large point set: each point a blue
// ring of the panel's size (outer radius 5, inner radius 2 panel pixels), antialiased, on a
// transparent background, at `scale` image pixels per panel pixel. Overlapping rings add up as
// separately painted opaque rings would. Plain pixels, no drawing library: the figure writer embeds
// them.

#include <cstdint>
#include <vector>

#include "util/geometry.h"

struct RingImage {
  int width = 0, height = 0;  // image pixels
  // Premultiplied ARGB, one word a pixel (alpha in the top byte), rows from the top.
  std::vector<std::uint32_t> pixels;
};

// The rings centred at `centres` (page coordinates: panel pixels from its top-left corner, y down)
// on a page of pageWidth x pageHeight panel pixels, imaged at `scale` (> 0) image pixels per panel
// pixel: the image is ceil(pageWidth * scale) x ceil(pageHeight * scale). Rings wholly off the page
// leave no trace.
RingImage ringImage(const std::vector<Point2D>& centres, int pageWidth, int pageHeight, double scale);
