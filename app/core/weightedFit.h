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
//
// WeightedFits evaluates the weights with vectorised code on two threads and gets the line and the
// quadratic from one pass over the points (weighted moments about q up to order 4), with extra passes
// about the centroid and the foot only where moments about q would lose accuracy to cancellation.
// ReferenceFits (app/core/referenceFit.h) computes the same results point by point, pass for pass.
// The two differ by rounding, the vectorised results being at least as close to an exact evaluation;
// besides, when the total weight is tiny the vectorised fits scale every weight by the same factor
// (which changes no fit) so that their solves do not underflow, and Gaussian weights below e^-620
// count as 0.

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

// The line and the quadratic of one query point.
struct LocalFit {
  LineFit line;
  Point3D coefficients;
};

// Point of the local curve at tangent coordinate u: foot + u*t + (c0 + c1*u + c2*u^2)*normal.
Point2D evaluateCurve(const LineFit& line, const Point3D& coefficients, double u);

// The fits over a point list with given weight parameters. Holds pointers only; both must outlive it.
// A null list stands for no points. Cheap to make: the helper thread is shared by all instances.
class WeightedFits {
 public:
  WeightedFits(const Point2DList* points, const WeightParams* params) : points_(points), params_(params) {}

  double weight(double distance) const { return ::weight(*params_, distance); }
  LineFit fitLine(Point2D q) const;
  Point3D fitQuadratic(Point2D q, const LineFit& line) const;
  Point2D project(Point2D q) const;
  // fitLine(q) and fitQuadratic(q, line) together, usually in one pass over the points instead of two
  // (the coefficients then taken about the exact foot rather than the rounded one). The panel's fit of
  // a probe costs half as much this way.
  LocalFit fit(Point2D q) const;

 private:
  struct Frame;
  bool prepare(Point2D q, Frame& frame) const;
  bool sumWeighted(Frame& frame, double* sums) const;
  LineFit refineLine(Frame& frame, Point2D centroid) const;
  bool quadraticAbout(Frame& frame, const LineFit& line, Point3D& coefficients) const;
  LocalFit localFit(Point2D q, Point2D* footFromQ) const;

  const Point2DList* points_;
  const WeightParams* params_;
};
