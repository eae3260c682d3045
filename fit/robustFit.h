#pragma once
// The robust model of a local fit: the plain quadratic fit at q, then a fixed number of reweightings in
// the manner of robust implicit MLS. Each reweighting multiplies every point's kernel weight by a factor
// of its residual from the current fit and of the difference between its own normal and the fit's
// normal at it (fit/fitModel.h: RobustScales, fitkernels::RobustWeights), and solves the quadratic
// again from the reweighted sums, by the same steps as the plain fit (fit/localFit.h). Outliers and the
// points beyond a corner, whose normals turn away, lose their weight.
//
// Where the last reweighting still moves the fit (its point above q by more than RobustScales::tolerance
// widths, or its normal by more than that many radians), where a reweighting keeps almost no weight or
// where the reweighted fit is not finite, the plain fit is returned and marked as such.
//
// Pruning. The factors are at most 1, so the weight and moments of the points a pass leaves out are at
// most those of the plain pass: the bound of fit/reach.h still holds for them. But the kept total
// shrinks with the factors and the certificate compares the two; so the caller's first-sums runner
// checks the certificate against the reweighted total and widens the reach where it fails.

#include "fit/fitKernels.h"
#include "fit/fitModel.h"
#include "fit/localFit.h"
#include "util/geometry.h"

namespace mls {

// Runs the first sums (CENTRED_MOMENTS about q, with pass's robust weights) over certified ranges and
// stores them in out; false where they have no weight.
struct FirstSumsRunner {
  bool (*function)(const void* context, fitkernels::Pass& pass, double* out) = nullptr;
  const void* context = nullptr;

  bool operator()(fitkernels::Pass& pass, double* out) const { return function(context, pass, out); }
};

struct RobustOutcome {
  MomentFit fit;        // the reweighted fit, or plain where it did not converge
  bool converged = false;
};

// The robust fit at q from the plain (CLOSED_FORM) fit at q. normals: the points' normals, two numbers a
// point in the order of pass.xy. pass is the plain fit's pass (width, weights, scale); it is returned
// without robust weights.
RobustOutcome robustFromPlain(fitkernels::Pass& pass, const MomentFit& plain, Point2D q, double width,
                              const RobustScales& scales, const double* normals, const FirstSumsRunner& first,
                              const PassRunner& run);

}  // namespace mls
