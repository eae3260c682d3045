#pragma once
// Moving-least-squares fits of a point set around a query point q.
//
// Every point is weighted by a function of its distance from q (a Gaussian or 1/(x^n + 1)); the
// weighted total-least-squares line through the points gives a foot point and a unit normal, the
// weighted quadratic v = c0 + c1*u + c2*u^2 is fitted in the frame (foot, tangent, normal), and the
// projection of q is the point of that quadratic above q's tangent coordinate.
//
// When every weight is 0 (width 0, a Gaussian that underflows for every point, no points at all)
// the results are not finite; LineFit::isFinite() and fitIsFinite() tell the caller cheaply.

#include "PointList/point2DList.h"
#include "util/geometry.h"

// The width and type of the weight function. Kept together, in this order: the weight graph reads
// them through a pointer to this pair at every redraw.
struct WeightParams {
  float width = 0.125f;  // distance scale in world units
  int weightType = 0;    // 0: Gaussian exp(-x^2); n > 0: inverse power 1/(|x|^n + 1)
};

// Result of the line fit. The tangent is (normal.y, -normal.x).
struct LineFit {
  Point2D foot;    // orthogonal foot of the query point on the fitted line
  Point2D normal;  // unit normal of the fitted line

  Point2D tangent() const { return {normal.y, -normal.x}; }
  bool isFinite() const;
};

// True when every component is a finite number.
bool isFinite(const Point2D& p);
bool isFinite(const Point3D& p);
// True when both the line and the quadratic are finite, i.e. the fit had a positive total weight.
bool fitIsFinite(const LineFit& line, const Point3D& coefficients);

// The weight function of a distance (|x| / width fed to the kernel).
double weight(const WeightParams& params, double distance);
// The same formula with a signed plot abscissa; context is a WeightParams. Graph callback signature.
double weightCurve(double x, void* context);

// Point of the local curve at tangent coordinate u: foot + u*t + (c0 + c1*u + c2*u^2)*normal.
Point2D evaluateCurve(const LineFit& line, const Point3D& coefficients, double u);

// The fits over a point list with given weight parameters. Holds pointers only; both must outlive it.
class WeightedFits {
 public:
  WeightedFits(const Point2DList* points, const WeightParams* params) : points_(points), params_(params) {}

  double weight(double distance) const { return ::weight(*params_, distance); }
  LineFit fitLine(Point2D q) const;
  Point3D fitQuadratic(Point2D q, const LineFit& line) const;
  Point2D project(Point2D q) const;

 private:
  const Point2DList* points_;
  const WeightParams* params_;
};
