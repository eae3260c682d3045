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
// no coarser level had (internally the grid is extended to whole cells of the coarsest level, so that
// the samples along its last row and column lie in cells like all others).
//
// Away from the zero set a new sample can be filled in from the cell of the coarser level around it
// instead of fitted. Each rule needs the cell's corners to be stable fits (or filled samples), not
// close to unstable ones (see field.cpp):
//   - far: all four corners on one side of 0 and farther from it than farValue + farFactor cell
//     diagonals: the cell cannot hold a piece of curve (the field changes by about one unit of length
//     per unit of length); the bilinear value.
//   - smooth: the field interpolated with its second differences (exact for quadratics) and the error
//     of that estimated from how those differences change across the cell and its neighbours, in cells
//     at most 1.3 kernel widths across (below that scale the field may have features the coarser
//     samples do not show). Filled when the estimate is within fillTolerance, or, for a cell whose
//     corners all lie beyond farValue on one side, when it cannot bring a value back to farValue
//     (in larger cells too, when the corners also lie more than half a cell diagonal beyond it).
// After a level is filled in, every cell of that level whose corners differ in sign (the zero set
// crosses it) or include an unstable fit gets fits at all its corners, repeatedly as new fits reveal
// more such cells: the curve is always traced between fitted samples, and the borders of unstable
// regions found are fitted samples. Values shown are therefore fits next to the curve and within
// about fillTolerance of them elsewhere below farValue, where the field is smooth on the scale of the
// coarse cells; a rough field (that of a uniform cloud, whose fits turn every few points) can exceed
// that a few times. A region of unstable fits narrower than the coarse cells that no fit lands in or
// next to stays filled in.

#include <algorithm>
#include <functional>

#include "engine/mlsEngine.h"
#include "engine/sampleGrid.h"

namespace mls {

// The field at x from the fit made at x: v - (c0 + c1 u + c2 u^2), where (u, v) are x's coordinates in
// the fit's frame (foot, tangent, normal). NaN when the fit is not stable.
double fieldValue(const PointFit& fit, Point2D x);

// With the defaults every sample is fitted.
struct FieldOptions {
  int levels = 4;              // coarse-to-fine levels (>= 1); the finest is the requested grid
  double farFactor = 0.0;      // > 0: fill in cells farther than farValue + this many cell diagonals from 0
  double fillTolerance = 0.0;  // > 0: fill in where the estimated interpolation error is below this length
  double farValue = 0.0;       // > 0: beyond this distance from 0 a value need only stay beyond it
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
