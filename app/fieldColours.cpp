/*
 * Blends from white towards one of two end colours, in proportion to the field value measured in
 * widths.
 */
#include "app/fieldColours.h"

#include <algorithm>
#include <cmath>

namespace fieldColours {

void fieldColour(double value, double width, std::uint8_t rgba[4]) {
  if (!std::isfinite(value) || !(width > 0)) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
    return;
  }
  // For width 10, value 20 gives t = 0.5; red towards ABOVE is 1 + 0.5 * (0.75 - 1) = 0.875, byte
  // 223.
  const double t = std::clamp(value / (SATURATION_WIDTHS * width), -1.0, 1.0);
  const Point3D& end = t < 0 ? BELOW : ABOVE;
  const double s = std::abs(t);
  const double rgb[3] = {1 + s * (end.x - 1), 1 + s * (end.y - 1), 1 + s * (end.z - 1)};
  for (int c = 0; c < 3; ++c) rgba[c] = static_cast<std::uint8_t>(std::lround(255 * rgb[c]));
  rgba[3] = static_cast<std::uint8_t>(std::lround(255 * FIELD_ALPHA));
}

}  // namespace fieldColours
