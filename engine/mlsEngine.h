#pragma once
// The whole-set MLS engine: local fits, projections and their diagnostics at any query point, and the
// projection of every point of a set, each computed from the points near the query only.
//
// Use. Build an engine over a point set with a weight kernel (fit/kernel.h: Gaussian, Wendland or an
// inverse power) and a width rule (fit/widthRule.h: a fixed width, or a multiple of the distance to the
// k-th nearest point). Then ask it, from any number of threads:
//   fit(q)            the weighted line and the quadratic over it at q, with diagnostics (fit/fitResult.h);
//   project(q, rule)  q moved onto the local quadratic, step after step (ProjectionRule: steps, tolerance);
//                     with NearbyRanges, queries close to each other share their neighbour search;
//   projectAll(...)   every point of the set, in input order, on all cores, with progress and cancel.
//
//     mls::MlsEngine engine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(0.05));
//     mls::Projection p = engine.project(q, mls::ProjectionRule{});  // 3 steps, bounded
//     p.point, p.fit.local.line.normal, p.fit.diagnostics.curvature, p.fit.diagnostics.stable
//
// A fit at q weights every point p by kernel(|p - q| / width); the weighted total-least-squares line
// gives a foot and a unit normal, the weighted quadratic v = c0 + c1 u + c2 u^2 over that line (u along
// its tangent from the foot, v along its normal) the local curve; a projection step moves q to the
// point of that quadratic above it. The steps of a fit are the fit layer's (fit/localFit.h), with its
// closed-form solver; the viewer's fits run the same steps over all points with its own solver.
//
// Pruning. The points are held in a NeighbourIndex (a uniform grid, points reordered by cell). A query
// sums the weights and moments of the cells within a certified reach of it (fit/reach.h): the reach is
// chosen per query so that the weight, and every weighted moment up to order 4, of the points left out
// is provably below Numerics::relativeBound times the kept total (times width^order for the moments);
// the nearest point's weight counts towards the kept total, so far from every point the reach grows
// with the distance. A pruned fit therefore equals the fit over all points within rounding. Per kernel:
//   - Gaussian: about 8 widths near the points (N = 10^6, bound 1e-17), sqrt(x_min^2 + 64) widths at
//     x_min widths from the nearest point; the whole set when that covers the data.
//   - Wendland: exactly one width, whatever N (the kernel is 0 beyond).
//   - Inverse powers 1 / (x^n + 1): no finite reach for n <= 4 (their fourth moments do not decay), and
//     for n > 4 a reach far beyond any data (n = 6: 1.3e12 widths, n = 8: 1.1e6 widths for N = 10^6):
//     the engine sums every point for them (the full pass, as the viewer's fits).
//
// Coincident points are summed once with their multiplicity (NeighbourIndex::summedPoints): a point
// repeated k times costs one term of k times its weight, and projectAll still gives one result a point.
//
// Each fit sums the CENTRED_MOMENTS (weight, moments up to order 4 and sum of squared weights) about q
// in one pass over the kept ranges, and repeats the pass about the centroid and about the foot only
// where the moments about q would lose accuracy to cancellation. The weights of a query whose kept
// total would be tiny are all multiplied by one factor (which changes no fit): the nearest point's
// weight is then 1. So a Gaussian fit exists at any distance from the points, where the viewer's fits
// have none (all their weights are 0 in double precision beyond about 27 widths).
//
// The fit model (Numerics::model) chooses what is fitted to the weighted points: the quadratic above,
// the algebraic circle, or the quadratic reweighted robustly; each sums the same certified ranges, and
// the pruned fit of each equals its full pass within the rule below.
//
// Accuracy: the pruned fit equals the full pass (Numerics::prune = false) within 1e-12 of the width
// wherever the fit is determined in double precision (tests/engine/engine_test.cpp). The quadratic's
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

#include "fit/fitKernels.h"
#include "fit/fitModel.h"
#include "fit/fitResult.h"
#include "fit/kernel.h"
#include "fit/widthRule.h"
#include "util/geometry.h"

namespace mls {

// What the engine computes: its results depend on these.
struct Numerics {
  bool prune = true;             // false: every fit sums all points (the reference for pruning)
  double relativeBound = 1e-17;  // neglected weight (and moments) below this share of the kept
  // The local model of every fit (fit/fitModel.h). QUADRATIC: the line and the quadratic over it.
  // CIRCLE: the algebraic circle (fit/circleFit.h), handed over as its tangent line at the foot and the
  // osculating quadratic there. ROBUST: the quadratic reweighted by residual and normal (fit/robustFit.h);
  // such an engine first fits once at each of its points for the points' own normals (with the plain
  // quadratic, on all cores unless Execution::helperThread is false), which costs about a third of
  // a three-step projectAll.
  FitModel model = FitModel::QUADRATIC;
  RobustScales robust;  // the ROBUST model's scales
  // Far-field aggregates (fit/farField.h) for the Gaussian kernel with a fixed width and the QUADRATIC
  // model (ignored otherwise): the engine keeps a second grid of cells of an eighth of a width with
  // their moments, and a fit sums each cell of at least FAR_FIELD_MIN_POINTS points through its
  // expansion wherever the expansion's bound is within its share of the certificate, the other cells
  // point by point. The pruning and the expansions share relativeBound, half each, so the fit stays
  // within the same rule. Experimental: accurate (tests/engine/farField_test.cpp), but not yet faster
  // than the pruned pass at the densities measured (the expansion of a cell costs about as much as a
  // few hundred points summed one by one, and a fit meets about 1600 cells). (default: false)
  bool farField = false;
  // Query boxes: a whole-set projection (projectAll, projectAllPoints) of a Gaussian with a fixed width
  // (QUADRATIC and CIRCLE models) puts its queries in boxes of half a width, and every box that
  // holds at least 16 of them sums the points within reach of it once, through an expansion
  // (fit/queryBox.h) that then serves each fit inside the box in a time that does not depend on how
  // many points it stands for. The expansion's bound takes half of relativeBound, as far-field cells
  // do, so these fits equal the pruned ones within the same rule; boxes with fewer queries, and fits
  // whose bound does not fit, are summed point by point. Single queries (fit, project) never use
  // them. (default: true)
  bool queryBoxes = true;
};

// Cells with fewer points are summed point by point even with far-field aggregates.
constexpr std::size_t FAR_FIELD_MIN_POINTS = 24;

// How the engine runs: its results do not depend on these.
struct Execution {
  // false: the engine answers queries at given positions only (fit, project...): it keeps no map
  // between input order and its own (8 bytes a point less), and projectAll throws std::logic_error.
  bool inputOrder = true;
  // A fit over more than 4096 points sums two halves at once, one on the fits' shared helper
  // thread when that is free (outside projectAll, whose threads keep the cores busy already). false:
  // on the calling thread only, e.g. for work in the background that must leave the cores to others.
  bool helperThread = true;
  // With helperThread, the second half goes to a helper thread of its own that runs at a lower
  // priority than the process, instead of the shared one: for work in the background that may use an
  // idle core but must not take one from the threads in the foreground.
  bool backgroundHelper = false;
};

struct EngineOptions {
  Numerics numerics;
  Execution execution;

  // Every fit sums all points: the reference that pruning is held against.
  static EngineOptions fullPass() {
    EngineOptions options;
    options.numerics.prune = false;
    return options;
  }
  // Queries at given positions only (no projectAll): no map back to the input order.
  static EngineOptions queriesOnly() {
    EngineOptions options;
    options.execution.inputOrder = false;
    return options;
  }
};

class NeighbourIndex;

class MlsEngine {
 public:
  // The stability rule of the fits (fit/fitResult.h: isStable).
  static constexpr double STABLE_MIN_NEIGHBOURS = mls::STABLE_MIN_NEIGHBOURS;
  static constexpr double STABLE_MIN_CONDITION = mls::STABLE_MIN_CONDITION;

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

  // From now on, fits asked for on the calling thread with Execution::helperThread put the second half
  // of large sums on the low-priority background helper, as Execution::backgroundHelper does for every
  // thread: for a thread that works in the background over engines it shares with the foreground.
  static void runFitsInBackgroundOnThisThread();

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
  // Repeats projectOnce from q by the rule (fit/fitResult.h): until a step moves less than
  // rule.tolerance * width or rule.maxSteps steps were taken; maxSteps 0 fits at q without moving it.
  // A step whose fit is not finite ends the walk where it stands (converged false, fit not finite); a
  // step longer than rule.maxStepWidths * width ends it where that bound puts it (bounded, unstable).
  Projection project(Point2D q, const ProjectionRule& rule = {}) const;
  // Neighbour ranges kept between fits at points close to each other (a corrector's steps): found
  // for a fit's certified reach plus `margin` widths, and summed again by a fit whose reach they
  // cover. Those points include all within its reach, so the fit keeps its certificate; its sums
  // differ from project's in the last bits.
  struct NearbyRanges {
    double margin = 0.05;  // widths
    Point2D centre;
    double radius = -1.0;  // none kept yet
    std::vector<fitkernels::Range> ranges;  // PointRange (engine/neighbourIndex.h)
  };
  Projection project(Point2D q, const ProjectionRule& rule, NearbyRanges& nearby) const;
  // The same with maxSteps and tolerance, the default bound.
  Projection project(Point2D q, int maxSteps, double tolerance) const {
    return project(q, ProjectionRule{maxSteps, tolerance});
  }

  // Projects every point of the set (subset empty) or the points whose indices are in subset, with
  // the whole set as support. Results are in the order of the input (or of subset) and identical
  // whatever the thread count. threads 0: all cores. progress, when set, is called now and then from
  // the calling thread with the number of points done, and at least once at the end; returning false
  // cancels (remaining results are left default-constructed and the call returns false). Indices in
  // subset must be below the size of the input (std::out_of_range otherwise, before any work); input
  // points left out of the support (not finite) give non-finite results. An engine built without
  // EngineOptions::inputOrder throws std::logic_error.
  bool projectAll(std::vector<Projection>& out, const ProjectionRule& rule = {},
                  std::span<const std::size_t> subset = {}, int threads = 0,
                  const std::function<bool(std::size_t done)>& progress = {}) const;
  // The same, keeping only the points reached (an eighth of the memory for large sets).
  bool projectAllPoints(std::vector<Point2D>& out, const ProjectionRule& rule = {},
                        std::span<const std::size_t> subset = {}, int threads = 0,
                        const std::function<bool(std::size_t done)>& progress = {}) const;
  // Both with maxSteps and tolerance, the default bound.
  bool projectAll(std::vector<Projection>& out, int maxSteps, double tolerance,
                  std::span<const std::size_t> subset = {}, int threads = 0,
                  const std::function<bool(std::size_t done)>& progress = {}) const {
    return projectAll(out, ProjectionRule{maxSteps, tolerance}, subset, threads, progress);
  }
  bool projectAllPoints(std::vector<Point2D>& out, int maxSteps, double tolerance,
                        std::span<const std::size_t> subset = {}, int threads = 0,
                        const std::function<bool(std::size_t done)>& progress = {}) const {
    return projectAllPoints(out, ProjectionRule{maxSteps, tolerance}, subset, threads, progress);
  }

 private:
  template <class Result, class Make>
  bool projectEach(std::vector<Result>& out, std::span<const std::size_t> subset, int threads,
                   const std::function<bool(std::size_t)>& progress, const Make& make) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mls
