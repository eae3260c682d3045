/*
 * Refits a local quadratic with weights that depend on the previous fit, starting from the plain
 * one. Each round loads the current fit into the weights, sums moments about q under them and
 * solves again, and the result drives the next round. The outcome is all or nothing: a failed
 * round or an unsettled last step gives back the plain fit, not an intermediate one.
 */
#include "fit/robustFit.h"

#include <algorithm>
#include <cmath>

namespace mls {
namespace {

// The frame and the quadratic of fit as the pass's reweighting reads them.
void setFrame(fitkernels::RobustWeights& weights, const MomentFit& fit) {
  const LineFit& line = fit.local.line;
  const Point2D t = line.tangent();
  weights.fx = line.foot.x;
  weights.fy = line.foot.y;
  weights.tx = t.x;
  weights.ty = t.y;
  weights.nx = line.normal.x;
  weights.ny = line.normal.y;
  weights.c0 = fit.local.quadratic.c0;
  weights.c1 = fit.local.quadratic.c1;
  weights.c2 = fit.local.quadratic.c2;
}

// The unit normal of the fit's curve at the point above q.
Point2D normalAbove(const MomentFit& fit) {
  const Point2D t = fit.local.line.tangent();
  // Coordinate of q along the tangent, measured from the foot: footFromQ = 3t gives u = -3.
  const double u = -fit.footFromQ.dot(t);
  const double slope = fit.local.quadratic.c1 + 2.0 * fit.local.quadratic.c2 * u;
  const Point2D n = fit.local.line.normal - t * slope;
  return n * (1.0 / n.length());
}

}  // namespace

RobustOutcome robustFromPlain(fitkernels::Pass& pass, const MomentFit& plain, Point2D q, double width,
                              const RobustScales& scales, const double* normals, const FirstSumsRunner& first,
                              const PassRunner& run) {
  RobustOutcome out;
  out.fit = plain;
  if (!plain.local.isFinite() || !isFinite(plain.footFromQ)) return out;
  fitkernels::RobustWeights weights;
  weights.normals = normals;
  const double residualScale = scales.residualScale * width;
  // The residual scale is in widths: 0.5 at width 2 is a length of 1, so this is 1.
  weights.invResidual2 = 1.0 / (residualScale * residualScale);
  weights.invNormal2 = 1.0 / (scales.normalScale * scales.normalScale);
  const fitkernels::Pass plainPass = pass;
  MomentFit current = plain;
  bool ok = scales.iterations > 0;
  double moved = 0.0, turned = 0.0;
  double m[fitkernels::MAX_SUMS];
  for (int k = 0; k < scales.iterations && ok; ++k) {
    setFrame(weights, current);
    // Start from the plain pass again, as the runners take it by mutable reference.
    pass = plainPass;
    pass.robust = &weights;
    pass.sums = fitkernels::Sums::CENTRED_MOMENTS;
    pass.cx = q.x;
    pass.cy = q.y;
    // Negated so that a NaN weight fails too.
    if (!first(pass, m) || !(m[0] >= scales.minWeightShare * plain.totalWeight)) {
      ok = false;
      break;
    }
    const MomentFit next = solveFromMoments(pass, m, q, width, Solver::CLOSED_FORM, run);
    if (!next.local.isFinite() || !isFinite(next.footFromQ)) {
      ok = false;
      break;
    }
    moved = (projectStep(q, next) - projectStep(q, current)).length() / width;
    const Point2D a = normalAbove(next), b = normalAbove(current);
    turned = std::fabs(a.x * b.y - a.y * b.x);  // sin of the angle, unoriented
    current = next;
  }
  pass = plainPass;
  // weights is a local, so its address must not outlive this call.
  pass.robust = nullptr;
  // Both measures hold the last round's step only; larger early steps do not count.
  out.converged = ok && moved <= scales.tolerance && turned <= scales.tolerance;
  if (out.converged) out.fit = current;
  return out;
}

}  // namespace mls
