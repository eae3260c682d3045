#pragma once
// Colours of the curve view, shared by the panel's GL drawing and the vector figure: a light
// diverging colour map for the MLS field (teal below the curve's zero set, ochre above, white on it,
// transparent where the field is unknown), its isolines, and the curve itself in a magenta that no
// other part of the panel uses.

#include <cstdint>

#include "util/geometry.h"

namespace fieldColours {

// Opacity of the field where it is known: the rings below it stay readable.
constexpr double FIELD_ALPHA = 0.5;
// Field values saturate at this many widths.
constexpr double SATURATION_WIDTHS = 4.0;
// The isolines drawn besides the zero set, in widths.
constexpr double ISOLEVELS[] = {-4.0, -2.0, -1.0, 1.0, 2.0, 4.0};

const Point3D CURVE{0.85, 0.0, 0.6};
const Point3D BELOW{0.1, 0.55, 0.5};  // field colour at -SATURATION_WIDTHS, before lightening
const Point3D ABOVE{0.75, 0.5, 0.1};  // at +SATURATION_WIDTHS
const Point3D ISOLINE_BELOW{0.1, 0.45, 0.4};
const Point3D ISOLINE_ABOVE{0.6, 0.4, 0.1};

// RGBA bytes (straight alpha) of the field value `value` for the width `width`. NaN: transparent.
void fieldColour(double value, double width, std::uint8_t rgba[4]);

}  // namespace fieldColours
