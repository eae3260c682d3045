#pragma once
// The MLS field of a point set on a grid of sample positions: at each sample x, the signed distance
// from x to its own local fit (the quadratic fitted at x, measured along that fit's normal). Its zero
// set is the MLS curve. NaN where the fit at x is not stable (see FitDiagnostics).
//
// The sign of the distance follows the fit's normal, whose direction a fit does not fix. The field
// orients the normals of neighbouring samples alike, level by level, spreading from the samples
// nearest to the zero set outwards; where pieces of curve meet far from it, the sign may still jump,
// which tracing treats as a jump, not a crossing (see traceLevel and fieldMaxJump).
//
// The grid is computed coarse to fine: level 0 takes every 2^(L-1)-th sample of the finest grid in
// both directions, each further level halves the stride, and a level computes only the samples that
// no coarser level had. Far from the zero set the field can be filled in instead of fitted: a new
// sample whose surrounding coarser cell has all four corners known and farther from 0 than
// `farFactor` cell diagonals cannot lie next to the curve (the field changes by about one unit of
// length per unit of length), and takes the bilinear value of that cell. Samples near the zero set,
// and next to unstable fits, are always fitted.

#include <algorithm>
#include <functional>

#include "engine/mlsEngine.h"
#include "engine/sampleGrid.h"

namespace mls {

// The field at x from the fit made at x: v - (c0 + c1 u + c2 u^2), where (u, v) are x's coordinates in
// the fit's frame (foot, tangent, normal). NaN when the fit is not stable.
double fieldValue(const PointFit& fit, Point2D x);

struct FieldOptions {
  int levels = 4;          // coarse-to-fine levels (>= 1); the finest is the requested grid
  double farFactor = 0.0;  // > 0: fill in samples farther than this many coarse cell diagonals from 0
};

// The largest change of the field along one edge of a grid with this spacing that still counts as
// continuous: the field changes by about one unit per unit of length.
inline double fieldMaxJump(Point2D spacing) { return 3.0 * std::max(spacing.x, spacing.y); }

// Called after each level with the finest grid known so far (that level's samples; the stride of the
// level in finest-grid samples is `stride`). Returning false stops the computation.
using FieldLevelSink = std::function<bool(const SampleGrid& level, int stride)>;

// Computes the field of `engine` on the positions of `grid` (its values are overwritten; finished,
// all samples are set). `cancelled`, when set, is asked between rows; true stops the computation.
// Returns true when every level was computed and delivered.
bool computeField(const MlsEngine& engine, SampleGrid& grid, const FieldOptions& options = {},
                  const FieldLevelSink& sink = {}, const std::function<bool()>& cancelled = {});

}  // namespace mls
