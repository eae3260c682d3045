#pragma once
// The steps of one local fit, written once for every caller that fits from weighted moment sums: the
// viewer's fits over all the points and the engine's over the ranges it keeps. A caller sets up a
// pass (setWidth, the weight type, q), runs the first moment sums about q with its own choice of
// points and rescaling (tinyWeightScale), and hands them to solveFromMoments, which takes the rest:
//
//   1. The line from the moments about q, unless they cancel (q far from the weighted centroid beside
//      the points' spread): then a second pass about the centroid.
//   2. The quadratic over the line from the same moments, unless they cancel (q far from the line):
//      then a pass in the frame of the line.
//   3. The solves, by the solver chosen (below).
//
// projectStep then moves q onto the fitted quadratic. The passes themselves are fitkernels::run and
// fitkernels::runRanges (fit/fitKernels.h); the caller hands them over as a PassRunner.

#include "fit/fitKernels.h"
#include "fit/fitResult.h"
#include "util/geometry.h"

namespace mls {

// How the line and the quadratic are solved from the sums.
enum class Solver {
  // Closed-form eigen-solve of the weighted 2x2 scatter for the line; the quadratic's normal equations
  // by pivoted elimination with u in units of its weighted spread; with the diagnostics (sum of squared
  // weights, eigenvalues, residual, condition). The engine's solver.
  CLOSED_FORM,
  // The viewer's arithmetic: the SVD of the scatter for the line and three conjugate-gradient steps on
  // the raw normal equations for the quadratic, from the sums without squared weights; no diagnostics.
  VIEWER,
};

// Runs a pass over the points of one fit (all of them, or the ranges a neighbour search kept) and
// stores fitkernels::sumCount(pass.sums) numbers in out.
struct PassRunner {
  void (*function)(const void* context, const fitkernels::Pass& pass, double* out) = nullptr;
  const void* context = nullptr;

  void operator()(const fitkernels::Pass& pass, double* out) const { function(context, pass, out); }
  // A runner over the pass's own points (pass.xy, pass.count): fitkernels::run.
  static PassRunner allPoints();
};

// The first sums of a fit about q for the solver: MOMENTS for VIEWER, CENTRED_MOMENTS for CLOSED_FORM.
fitkernels::Sums firstSums(Solver solver);

// Sets the pass's reciprocal width: 1 / w and 1 / w^2, each as the rounded value and its rest, so that
// the rounding of a reciprocal taken once for all points does not change the width.
void setWidth(fitkernels::Pass& pass, double width);

// Below this total weight (2^-200) the weights are rescaled: the squares and cubes of the sums in the
// solves would underflow, and Gaussian weights flushed to 0 might count.
extern const double SMALL_TOTAL;

// exp(-x^2) rounds to 0 in double precision beyond this x^2: no weight at all.
constexpr double GAUSSIAN_ZERO_X2 = 745.1332191019412;

// The exponent of the common factor exp(logScale) by which every weight of a fit is multiplied when
// the kept total weight, exp(logKept), is tiny: it brings that total to 1. Changes no fit; capped at
// 700 for the inverse powers so that the factor stays finite (a Gaussian's is applied in the exponent).
double tinyWeightScale(int weightType, double logKept);

// Runs the pass over run's points; true when its total (sums[0]) is positive. Without a scale set yet
// (pass.logScale 0), a tiny total is brought to about 1 by rescaling every weight (tinyWeightScale) and
// the pass is repeated; pass keeps that scale for its later passes. A Gaussian total of 0 may still hide
// weights flushed as subnormal: then the nearest point's weight becomes 1, unless exp(-x^2) is 0 in
// double precision even for that point. The rescaling of a fit over all the points (the engine finds
// its scale from the nearest point and its certified reach instead).
bool sumWithRescale(fitkernels::Pass& pass, const PassRunner& run, double* sums);

// A solved fit with what its callers need beyond the line and the quadratic.
struct MomentFit {
  LocalFit local;
  // foot - q, more accurate than the difference of the rounded points. Not a number where the VIEWER
  // solver fitted in the frame of the rounded foot: its projection step then starts from that foot.
  Point2D footFromQ;
  double totalWeight = 0.0;
  double squares = 0.0;                 // sum w^2              (CLOSED_FORM only)
  double larger = 0.0, smaller = 0.0;   // scatter eigenvalues  (CLOSED_FORM only)
  double rmsResidual = 0.0;             // of the quadratic     (CLOSED_FORM only)
  double condition = 0.0;               // of its normal equations, reciprocal (CLOSED_FORM only)
};

// The fit at q. first holds the firstSums(solver) of pass about q (pass.cx, cy = q), with the weights
// already rescaled and a positive total; the further passes run through run, with pass's weights and
// points. width is the fit's width (it stands in for a spread of 0 in the quadratic's solve).
MomentFit solveFromMoments(fitkernels::Pass& pass, const double* first, Point2D q, double width, Solver solver,
                           const PassRunner& run);

// The line alone from LINE sums of pass about q (VIEWER solver), re-centred on the centroid where they
// cancel. The viewer's separate line fit.
LineFit lineFromSums(fitkernels::Pass& pass, const double* lineSums, Point2D q, const PassRunner& run);

// The quadratic over line from a QUADRATIC pass in its frame (VIEWER solver); false without weight.
bool quadraticInFrame(fitkernels::Pass& pass, const LineFit& line, const PassRunner& run, Quadratic& out);

// The diagnostics of a CLOSED_FORM fit, with the stability rule applied.
FitDiagnostics diagnose(const MomentFit& fit, std::size_t summedPoints);

// One projection step from q: the point of the fit's quadratic above q's tangent coordinate, relative
// to q until the last addition where footFromQ is known. Not finite when the fit is not.
Point2D projectStep(Point2D q, const MomentFit& fit);

}  // namespace mls
