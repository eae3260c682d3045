#pragma once
// Level sets of a sampled scalar field by marching squares: in every grid cell whose four corner
// samples are numbers, the level crossings on the cell's edges (linear interpolation between the two
// corners) are joined by segments, and the segments of neighbouring cells are chained into polylines.
// Cells with a corner that is not a finite number (NaN: no value) are skipped, so the lines stop at
// the border of the known part of the field.
//
// A field with jumps (such as a signed distance whose sign convention changes from one region to the
// next) would give lines along its jumps; a bound on the change along one edge marks such edges as
// jumps, and a cell with a jump that straddles the level is skipped like an unknown one.
//
// A corner counts as above the level when its value is >= level. A cell whose corners alternate
// (a saddle) is resolved by the mean of its four corners: the two corners on the other side of the
// level than that mean are cut off, each by its own segment.

#include <limits>
#include <vector>

#include "engine/sampleGrid.h"

namespace mls {

using Polyline = std::vector<Point2D>;

// The polylines of {value == level} over the grid. A closed line repeats its first point at the end;
// an open one ends on the grid's border or at a skipped cell. Every line has at least two points.
// An edge whose two values differ by more than maxJump is a jump, not a crossing.
std::vector<Polyline> traceLevel(const SampleGrid& grid, double level = 0.0,
                                 double maxJump = std::numeric_limits<double>::infinity());

}  // namespace mls
