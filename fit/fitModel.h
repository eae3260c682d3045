#pragma once
// Which local model a fit puts through the weighted points around a query, and the scales of the
// robust model's reweighting.
//
//   QUADRATIC  the weighted total-least-squares line and the quadratic v = c0 + c1 u + c2 u^2 over it
//              (fit/localFit.h): the default.
//   CIRCLE     the weighted algebraic circle u0 + u.x + u3 |x|^2 = 0 with Taubin's normalisation
//              (fit/circleFit.h): exact on circles, a line where the curvature goes to 0. Projection
//              along the gradient, onto the circle or the line.
//   ROBUST     the quadratic, reweighted a few times by the residual of each point from the current
//              fit and by the difference between the point's own normal and the fit's normal at it
//              (fit/robustFit.h): outliers and the far side of a corner lose their weight.

namespace mls {

enum class FitModel { QUADRATIC, CIRCLE, ROBUST };

// The model's name in the tool's options and the viewer's diagnostics: quadratic, circle, robust.
constexpr const char* fitModelName(FitModel model) {
  switch (model) {
    case FitModel::QUADRATIC:
      return "quadratic";
    case FitModel::CIRCLE:
      return "circle";
    case FitModel::ROBUST:
      return "robust";
  }
  return "";
}

// The robust model's reweighting. Each point's kernel weight is multiplied by
//     exp(-(r / (residualScale * width))^2 - (sin(a) / normalScale)^2)
// where r is the point's offset from the current fit along its normal (v - c(u)) and a the angle
// between the point's own normal (that of the plain fit at the point) and the fit's normal at the
// point's abscissa, unoriented. The factor is at most 1.
struct RobustScales {
  // In widths: a point one residual scale off the fit keeps exp(-1) of its weight. Half a width lets
  // noise of a quarter width through almost untouched (factor 0.78 at one standard deviation) and
  // takes an outlier two widths off down to 1e-7.
  double residualScale = 0.5;
  // Of sin(a): 0.35 keeps 0.78 of the weight at 10 degrees, 0.39 at 20 and 3e-4 at a right angle (the
  // other side of a square's corner).
  double normalScale = 0.35;
  // Reweightings after the plain fit: always this many, so that a fit is a continuous function of
  // the data (no early stop at a threshold).
  int iterations = 3;
  // The last reweighting must move the fit's point above q by less than this many widths and turn its
  // normal by less than this many radians; otherwise the plain fit is reported (FitDiagnostics::robustFallback).
  double tolerance = 0.05;
  // A reweighting that keeps less than this share of the plain fit's total weight does not converge
  // either: the reweighted fit rests on a handful of points.
  double minWeightShare = 1e-3;
};

}  // namespace mls
