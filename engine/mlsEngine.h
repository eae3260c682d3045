#pragma once
// The whole-set MLS engine: local fits, projections and diagnostics for any query point, computed
// from the points near it only.
//
// The points are held in a NeighbourIndex (a uniform grid, points reordered by cell). A query sums the
// weights and moments of the cells within a certified reach of it (fit/reach.h): the reach is
// chosen per query so that the weight, and every weighted moment up to order 4, of the points left out
// is provably below EngineOptions::relativeBound times the kept total (times width^order for the
// moments); the nearest point's weight counts towards the kept total, so far from every point the
// reach grows with the distance. A pruned fit therefore equals the fit over all points within
// rounding. Per kernel:
//   - Gaussian: about 8 widths near the points (N = 10^6, bound 1e-17), sqrt(x_min^2 + 64) widths at
//     x_min widths from the nearest point; the whole set when that covers the data.
//   - Wendland: exactly one width, whatever N (the kernel is 0 beyond).
//   - Inverse powers 1 / (x^n + 1): no finite reach for n <= 4 (their fourth moments do not decay), and
//     for n > 4 a reach far beyond any data (n = 6: 1.3e12 widths, n = 8: 1.1e6 widths for N = 10^6):
//     the engine sums every point for them (the full pass, as the viewer's fits).
//
// Each fit sums the CENTRED_MOMENTS (weight, moments up to order 4 and sum of squared weights) about q
// in one pass over the kept ranges; like the viewer's fits it repeats the pass about the centroid and
// about the foot only where the moments about q would lose accuracy to cancellation. The weights of a
// query whose kept total would be tiny are all multiplied by one factor (which changes no fit): the
// nearest point's weight is then 1. So a Gaussian fit exists at any distance from the points, where the
// viewer's fits have none (all their weights are 0 in double precision beyond about 27 widths).
//
// Accuracy: the pruned fit equals the full pass (EngineOptions::prune = false) within 1e-12 of the
// width wherever the fit is determined in double precision (tests/engine/engine_test.cpp). The quadratic's
// normal equations are solved with the abscissa in units of its weighted spread, by pivoted
// elimination: at least as accurate as the viewer's fits, whose one projection step the engine's
// projectOnce reproduces within that rule.
//
// The engine is immutable after construction and safe to use from many threads at once. It holds a
// copy of the points (reordered); the span given to the constructor need not outlive it. Points with a
// coordinate that is not finite are left out of the support. An engine may instead share an index
// built elsewhere (the second constructor), e.g. one over points the caller keeps in the index's
// order, so that engines for several widths hold no copy of the points at all.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "fit/fitResult.h"
#include "fit/kernel.h"
#include "util/geometry.h"

namespace mls {

// How the width of a query is chosen: a fixed width, or factor times the distance from the query to
// its k-th nearest point (adaptive, for data whose density varies).
struct WidthRule {
  double width = 0.0;   // used when neighbours == 0; must be > 0 then
  int neighbours = 0;   // k > 0: adaptive width
  double factor = 1.0;  // multiplies the k-th neighbour distance

  static WidthRule fixed(double width) { return {width, 0, 1.0}; }
  static WidthRule adaptive(int neighbours, double factor) { return {0.0, neighbours, factor}; }
};

// Quality of one local fit, computed from the sums of that fit (no second pass over the points).
struct FitDiagnostics {
  double totalWeight = 0.0;          // sum w (after any common rescaling of tiny weights: see above)
  double effectiveNeighbours = 0.0;  // (sum w)^2 / sum w^2
  double eigenvalueRatio = 0.0;      // smaller / larger eigenvalue of the weighted scatter, in [0, 1]
  double curvature = 0.0;            // signed curvature of the fitted quadratic at the foot (u = 0),
                                     // 2 c2 / (1 + c1^2)^(3/2), positive when it bends towards the normal
  double rmsResidual = 0.0;          // weighted RMS of the points' offsets v - c(u) from the quadratic,
                                     // from the moments (rounding: about 1e-8 of the points' spread)
  double quadraticCondition = 0.0;   // reciprocal condition number of the quadratic's normal equations,
                                     // with u in units of its weighted RMS value
  bool stable = false;               // see MlsEngine::STABLE_* for the rule
  std::size_t summedPoints = 0;      // points in the ranges summed (size() for a full pass)
};

// One local fit: the line, the quadratic over it (in the frame foot, tangent, normal), the width used
// and the diagnostics. Not finite (local.line.isFinite() false) when the query had no weight at all
// (for instance farther than one width from every point with the Wendland kernel) or no valid width.
struct PointFit {
  LocalFit local;
  double width = 0.0;
  FitDiagnostics diagnostics;
};

// Result of projecting a point: the point reached, how many projection steps were taken, the length
// of the last step, and the fit of the last step (whose quadratic the point lies on).
struct Projection {
  Point2D point;
  int steps = 0;
  double lastStep = 0.0;   // 0 when no step was taken
  bool converged = false;  // the last step moved less than tolerance * width
  PointFit fit;
};

struct EngineOptions {
  bool prune = true;             // false: every fit sums all points (the reference for pruning)
  double relativeBound = 1e-17;  // neglected weight (and moments) below this share of the kept
  // false: the engine answers queries at given positions only (fit, project...): it keeps no map
  // between input order and its own (8 bytes a point less), and projectAll throws std::logic_error.
  bool inputOrder = true;
  // A fit over more than 4096 points sums two halves at once, one on the fits' shared helper
  // thread when that is free (outside projectAll, whose threads keep the cores busy already). false:
  // on the calling thread only, e.g. for work in the background that must leave the cores to others.
  // The results are the same either way.
  bool helperThread = true;
  // With helperThread, the second half goes to a helper thread of its own that runs at a lower
  // priority than the process, instead of the shared one: for work in the background that may use an
  // idle core but must not take one from the threads in the foreground.
  bool backgroundHelper = false;
};

class NeighbourIndex;

class MlsEngine {
 public:
  // A fit is stable when it has at least this many effective neighbours (a quadratic needs three)...
  static constexpr double STABLE_MIN_NEIGHBOURS = 3.0;
  // ...and both of its solves are well conditioned: the normal, the eigenvector of the 2x2 scatter,
  // moves by (relative change of the scatter) / (1 - eigenvalueRatio), so 1 - eigenvalueRatio must be
  // at least this, as must the quadraticCondition (below it fewer than 4 of the 16 digits survive).
  static constexpr double STABLE_MIN_CONDITION = 1e-12;

  // Throws std::invalid_argument for an invalid kernel or width rule (a fixed width that is not a
  // positive finite number, an adaptive rule with a factor that is not, or k < 0).
  MlsEngine(std::span<const Point2D> points, Kernel kernel, WidthRule width, EngineOptions options = {});
  // An engine over an index it shares instead of building its own (e.g. one that NeighbourIndex::sortInPlace
  // made over points the caller keeps), whatever its cell size. The input order is the index's order:
  // projectAll's results and subset indices refer to index.points(). Also throws for a null index.
  MlsEngine(std::shared_ptr<const NeighbourIndex> index, Kernel kernel, WidthRule width, EngineOptions options = {});
  ~MlsEngine();
  MlsEngine(MlsEngine&&) noexcept;
  MlsEngine& operator=(MlsEngine&&) noexcept;

  std::size_t size() const;  // points in the support: the finite ones
  const NeighbourIndex& index() const;
  Kernel kernel() const;
  WidthRule widthRule() const;
  EngineOptions options() const;

  // The width used at q (the fixed width, or the adaptive one: infinity when the set has fewer than
  // k points, 0 when k points coincide with q).
  double widthAt(Point2D q) const;
  // Line, quadratic and diagnostics at q.
  PointFit fit(Point2D q) const;
  // One projection step from q, as the viewer's projection: the point of q's quadratic above q.
  // Not finite when the fit is not.
  Point2D projectOnce(Point2D q) const;
  // Repeats projectOnce from q until a step moves less than tolerance * width or maxSteps steps were
  // taken. maxSteps 0 fits at q without moving it. A step whose fit is not finite ends the walk where
  // it stands (converged false, fit not finite).
  Projection project(Point2D q, int maxSteps, double tolerance) const;

  // Projects every point of the set (subset empty) or the points whose indices are in subset, with
  // the whole set as support. Results are in the order of the input (or of subset) and identical
  // whatever the thread count. threads 0: all cores. progress, when set, is called now and then from
  // the calling thread with the number of points done, and at least once at the end; returning false
  // cancels (remaining results are left default-constructed and the call returns false). Indices in
  // subset must be below the size of the input (std::out_of_range otherwise, before any work); input
  // points left out of the support (not finite) give non-finite results. An engine built without
  // EngineOptions::inputOrder throws std::logic_error.
  bool projectAll(std::vector<Projection>& out, int maxSteps, double tolerance,
                  std::span<const std::size_t> subset = {}, int threads = 0,
                  const std::function<bool(std::size_t done)>& progress = {}) const;
  // The same, keeping only the points reached (an eighth of the memory for large sets).
  bool projectAllPoints(std::vector<Point2D>& out, int maxSteps, double tolerance,
                        std::span<const std::size_t> subset = {}, int threads = 0,
                        const std::function<bool(std::size_t done)>& progress = {}) const;

 private:
  template <class Result, class Make>
  bool projectEach(std::vector<Result>& out, std::span<const std::size_t> subset, int threads,
                   const std::function<bool(std::size_t)>& progress, const Make& make) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mls
