/*
 * Turns weighted moment sums into a line, a quadratic over it and a projected point.
 * solveFromMoments takes the first sums about q, tests the line and then the quadratic for
 * cancellation, and runs a further pass through the PassRunner only where a test fails. The Pass
 * is shared state: these steps rewrite its kind of sums, its centre and its axes, while its width,
 * weight type and logScale carry over so that the sums of one fit use the same weights.
 */
#include "fit/localFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/localSolve.h"
#include "fit/momentSolve.h"

namespace mls {
namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Largest rescaling of inverse-power weights: exp of it stays finite.
constexpr double MAX_LOG_SCALE = 700.0;

void runAll(const void*, const fitkernels::Pass& pass, double* out) { fitkernels::run(pass, out); }

// Fills the line, the quadratic and the foot with NaN, so projectStep returns a point that is not
// finite; the totals keep their default of 0.
MomentFit undefinedFit() {
  MomentFit fit;
  fit.local.line = {Point2D(NOT_A_NUMBER, NOT_A_NUMBER), Point2D(NOT_A_NUMBER, NOT_A_NUMBER)};
  fit.local.quadratic = {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER};
  fit.footFromQ = Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
  return fit;
}

// Whether the moments about q serve the quadratic too: sum w |p - foot|^2 = sum w |p - q|^2 - S0
// |foot - q|^2 (as sum w (p - foot).n = 0), and a large ratio of the two means cancellation.
bool quadraticAboutQ(const double* moments, Point2D footFromQ) {
  const double raw = moments[fitkernels::momentIndex(2, 0)] + moments[fitkernels::momentIndex(0, 2)];
  // With S0 = 2, raw = 10 and |foot - q| = 2 this is 10 / (10 - 8) = 5. Rounding can make the
  // difference 0 or negative; the test below then refuses the moments.
  const double cancellation = raw / (raw - moments[0] * footFromQ.squaredLength());
  return cancellation > 0.0 && cancellation <= momentsolve::MAX_QUADRATIC_CANCELLATION;
}

void centreOn(fitkernels::Pass& pass, Point2D centre) {
  pass.cx = centre.x;
  pass.cy = centre.y;
}

void frameOf(fitkernels::Pass& pass, const LineFit& line) {
  const Point2D t = line.tangent();
  centreOn(pass, line.foot);
  pass.tx = t.x;
  pass.ty = t.y;
  pass.nx = line.normal.x;
  pass.ny = line.normal.y;
}

// Holds only for sums taken about q, with a total that is not 0: first-order sums (6, 2) over a
// total of 2 put the centroid at q + (3, 1).
Point2D centroidOf(const double* sums, Point2D q) { return q + Point2D(sums[1], sums[2]) * (1.0 / sums[0]); }

}  // namespace

const double SMALL_TOTAL = std::ldexp(1.0, -200);

PassRunner PassRunner::allPoints() { return {&runAll, nullptr}; }

bool sumWithRescale(fitkernels::Pass& pass, const PassRunner& run, double* sums) {
  run(pass, sums);
  // A scale already set is left alone, so later passes of a fit stay comparable with its first. A
  // NaN total fails these comparisons and ends as false.
  if (pass.logScale == 0.0 && sums[0] >= 0.0 && sums[0] < SMALL_TOTAL) {
    if (sums[0] > 0.0) {
      pass.logScale = tinyWeightScale(pass.weightType, std::log(sums[0]));
    } else if (pass.weightType == 0) {
      // Works on a copy, so the caller's pass keeps its own kind of sums for the repeat below.
      fitkernels::Pass nearest = pass;
      nearest.sums = fitkernels::Sums::MIN_DISTANCE2;
      double distance2 = 0.0;
      run(nearest, &distance2);
      const double x2 = distance2 * pass.invWidth2;
      if (!(x2 < GAUSSIAN_ZERO_X2)) return false;
      // A nearest point at x^2 = 720 gives logScale 720, so its weight in the repeated pass is
      // exp(720 - 720) = 1.
      pass.logScale = tinyWeightScale(pass.weightType, -x2);
    } else {
      return false;
    }
    run(pass, sums);
  }
  return sums[0] > 0.0;
}

fitkernels::Sums firstSums(Solver solver) {
  return solver == Solver::VIEWER ? fitkernels::Sums::MOMENTS : fitkernels::Sums::CENTRED_MOMENTS;
}

void setWidth(fitkernels::Pass& pass, double width) {
  pass.invWidth = 1.0 / width;
  // The fma gives the remainder 1 - w * invWidth without first rounding the product; divided by w
  // it is what the rounded reciprocal lacks, about 1.85e-17 for w = 3.
  pass.invWidthLo = std::fma(-width, pass.invWidth, 1.0) / width;
  const double width2 = width * width, width2Lo = std::fma(width, width, -width2);  // w^2 = width2 + width2Lo
  pass.invWidth2 = 1.0 / width2;
  // Two errors are corrected here: that of the division and that of rounding w^2 itself. Without
  // the width2Lo term the pair would be the reciprocal of the rounded square.
  pass.invWidth2Lo = (std::fma(-width2, pass.invWidth2, 1.0) - width2Lo * pass.invWidth2) / width2;
}

double tinyWeightScale(int weightType, double logKept) {
  // A kept total of exp(-720) gives 720 for weight type 0 and 700 for the others.
  return weightType == 0 ? -logKept : std::min(-logKept, MAX_LOG_SCALE);
}

LineFit lineFromSums(fitkernels::Pass& pass, const double* lineSums, Point2D q, const PassRunner& run) {
  const momentsolve::LineSolution solution = momentsolve::solveLine(lineSums, q, Point2D(0, 0));
  if (momentsolve::acceptable(solution)) return solution.line;
  const Point2D centroid = centroidOf(lineSums, q);
  double sums[fitkernels::MAX_SUMS];
  pass.sums = fitkernels::Sums::LINE;
  centreOn(pass, centroid);
  run(pass, sums);
  return momentsolve::solveLine(sums, q, centroid - q).line;
}

// Leaves pass in the frame of the line with QUADRATIC sums set, and leaves out untouched when it
// returns false.
bool quadraticInFrame(fitkernels::Pass& pass, const LineFit& line, const PassRunner& run, Quadratic& out) {
  double sums[fitkernels::MAX_SUMS];
  pass.sums = fitkernels::Sums::QUADRATIC;
  frameOf(pass, line);
  if (!sumWithRescale(pass, run, sums)) return false;
  out = Quadratic::from(momentsolve::solveQuadratic(sums, sums + 5));
  return true;
}

MomentFit solveFromMoments(fitkernels::Pass& pass, const double* first, Point2D q, double width, Solver solver,
                           const PassRunner& run) {
  MomentFit fit;
  fit.totalWeight = first[0];
  if (solver == Solver::VIEWER) {
    const momentsolve::LineSolution solution = momentsolve::solveLine(first, q, Point2D(0, 0));
    fit.local.line = solution.line;
    // NaN marks a foot known only as a rounded point; it is replaced below only when the quadratic
    // comes from the moments about q.
    fit.footFromQ = Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
    if (!momentsolve::acceptable(solution)) {
      double sums[fitkernels::MAX_SUMS];
      const Point2D centroid = centroidOf(first, q);
      pass.sums = fitkernels::Sums::LINE;
      centreOn(pass, centroid);
      run(pass, sums);
      fit.local.line = momentsolve::solveLine(sums, q, centroid - q).line;
    } else if (quadraticAboutQ(first, solution.footFromQ)) {
      fit.footFromQ = solution.footFromQ;
      fit.local.quadratic =
          Quadratic::from(momentsolve::quadraticFromMoments(first, solution.line, solution.footFromQ));
      return fit;
    }
    if (!quadraticInFrame(pass, fit.local.line, run, fit.local.quadratic)) return undefinedFit();
    return fit;
  }

  double m[fitkernels::MAX_SUMS];
  // A copy, because the passes below overwrite m while first belongs to the caller.
  std::copy(first, first + fitkernels::sumCount(fitkernels::Sums::CENTRED_MOMENTS), m);
  localsolve::Line line = localsolve::solveLine(m, q, Point2D(0.0, 0.0));
  // A scatter that rounds to 0 or below gives an infinite, negative or NaN ratio, which must count
  // as cancelled too.
  bool aboutQ = line.cancellation > 0.0 && line.cancellation <= momentsolve::MAX_LINE_CANCELLATION;
  if (!aboutQ) {
    const Point2D centre = centroidOf(m, q);
    centreOn(pass, centre);
    // Repeats the pass with the kind of sums it already has, so pass.sums must still be
    // CENTRED_MOMENTS here. The centroid is taken from m before this call replaces it.
    run(pass, m);
    line = localsolve::solveLine(m, q, centre - q);
  } else {
    aboutQ = quadraticAboutQ(m, line.footFromQ);
  }
  localsolve::Quadratic quadratic;
  fit.squares = m[fitkernels::CENTRED_SQUARES];
  if (aboutQ) {
    // footFromQ can stand for the foot relative to the centre of the moments only because they are
    // about q; after re-centring, the other branch is required.
    quadratic = localsolve::solveQuadratic(m, line.line, line.footFromQ, width);
  } else {
    // The sums of u and v themselves, point by point in the frame of the line.
    pass.sums = fitkernels::Sums::FRAME;
    frameOf(pass, line.line);
    run(pass, m);
    quadratic = localsolve::solveFrame(m, width);
    // FRAME sums have another layout: solveFrame reads up to index 8, and the squared weights
    // follow at 9 instead of CENTRED_SQUARES.
    fit.squares = m[9];
    line.footFromQ = line.line.foot - q;  // the frame of these sums is the rounded foot
  }
  fit.local = {line.line, Quadratic::from(quadratic.coefficients)};
  fit.footFromQ = line.footFromQ;
  fit.larger = line.larger;
  fit.smaller = line.smaller;
  fit.rmsResidual = quadratic.rmsResidual;
  fit.condition = quadratic.condition;
  return fit;
}

FitDiagnostics diagnose(const MomentFit& fit, std::size_t summedPoints) {
  FitDiagnostics d;
  d.totalWeight = fit.totalWeight;
  d.summedPoints = summedPoints;
  // Any common rescaling of the weights cancels: three weights of 0.5 give 1.5^2 / 0.75 = 3. It
  // needs the squares of a CLOSED_FORM fit.
  d.effectiveNeighbours = fit.totalWeight * fit.totalWeight / fit.squares;
  // Rounding can push the smaller eigenvalue just below 0, hence the clamp; coincident points have
  // no spread and get 0.
  d.eigenvalueRatio = fit.larger > 0.0 ? std::clamp(fit.smaller / fit.larger, 0.0, 1.0) : 0.0;
  d.curvature = fit.local.quadratic.curvature();
  d.rmsResidual = fit.rmsResidual;
  d.quadraticCondition = fit.condition;
  // Set last, since isStable is handed the fields filled above.
  d.stable = isStable(d) && fit.local.isFinite();
  return d;
}

Point2D projectStep(Point2D q, const MomentFit& fit) {
  const LineFit& line = fit.local.line;
  const Point2D t = line.tangent();
  if (!isFinite(fit.footFromQ)) {
    const double u = (q - line.foot).dot(t);
    return line.foot + t * u + line.normal * fit.local.quadratic.at(u);
  }
  // The tangent coordinate of q seen from the foot, (q - foot).t. With q straight above the foot
  // it is 0: footFromQ (0, 2), normal (0, 1) and a quadratic worth 0.5 there move q by (0, 2.5).
  const double u = -fit.footFromQ.dot(t);
  return q + (fit.footFromQ + t * u + line.normal * fit.local.quadratic.at(u));
}

}  // namespace mls
