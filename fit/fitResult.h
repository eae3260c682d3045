#pragma once
// What a local fit around a query point q produces: the weighted best-fit line (a foot point and a
// unit normal) and the quadratic v = c0 + c1*u + c2*u^2 over it, in the frame (foot, tangent,
// normal). Shared by every implementation of the fits and by their callers.
//
// A fit without any weight (width 0, every weight underflowed, no points) has results that are not
// numbers; LineFit::isFinite() and fitIsFinite() tell the caller cheaply.

#include "util/geometry.h"

// Result of the line fit. The tangent is (normal.y, -normal.x).
struct LineFit {
  Point2D foot;    // orthogonal foot of the query point on the fitted line
  Point2D normal;  // unit normal of the fitted line

  Point2D tangent() const { return {normal.y, -normal.x}; }
  bool isFinite() const { return ::isFinite(foot) && ::isFinite(normal); }
};

// The line and the quadratic of one query point.
struct LocalFit {
  LineFit line;
  Point3D coefficients;
};

// True when both the line and the quadratic are finite, i.e. the fit had a positive total weight.
inline bool fitIsFinite(const LineFit& line, const Point3D& coefficients) {
  return line.isFinite() && isFinite(coefficients);
}

// Point of the local curve at tangent coordinate u: foot + u*t + (c0 + c1*u + c2*u^2)*normal.
inline Point2D evaluateCurve(const LineFit& line, const Point3D& coefficients, double u) {
  return line.foot + line.tangent() * u + line.normal * coefficients.dot(Point3D(1.0, u, u * u));
}
