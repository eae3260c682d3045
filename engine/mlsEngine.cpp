#include "engine/mlsEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/neighbourIndex.h"
#include "engine/queryBoxes.h"
#include "fit/boxCells.h"
#include "fit/circleFit.h"
#include "fit/farField.h"
#include "fit/fitKernels.h"
#include "fit/fitThreads.h"
#include "fit/localFit.h"
#include "fit/queryBox.h"
#include "fit/reach.h"
#include "fit/robustFit.h"
#include "util/hugePageAllocator.h"

namespace mls {
namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t LEFT_OUT = std::numeric_limits<std::uint32_t>::max();

// The side of the far-field aggregates' cells, in widths. Measured on a curve with 3000 and 30000
// points per width at relativeBound 1e-11: cells of half a width admit almost no expansion (their
// bound, with z = 2 |t| rho up to 1.4 two widths away, stays far above the budget at degree 12), an
// eighth of a width admits two thirds of the cells that hold enough points, a sixteenth none of them
// (too few points a cell at 3000).
constexpr double FAR_FIELD_CELL = 0.125;

// Query boxes (Numerics::queryBoxes): their side in widths, and the queries a box must hold for its
// expansion. An expansion costs about as much as 45 Gaussian fits at its centre (some 930 products a
// point against about 20 for the moments of one fit); a query in the box then costs one fit's
// solves and a series of a few hundred terms instead of a pass over every point within reach, and
// a projection fits about three times a query. Measured on the density benchmark's curve (2000
// queries, one thread): at 300 points per width, where boxes of a quarter width hold 16 to 30
// queries, 16 saves 5 % and 48 nothing; denser, 16 also serves more of the later steps' fits. Boxes
// of half a width need degree 27 rather than 19 (1.75 times the products a point) but hold about
// 3.4 times the queries of a noisy curve: 1.2 to 1.4 times faster at 3000 and 30000 points per width.
constexpr double QUERY_BOX_SIDE = 0.5;
constexpr std::size_t QUERY_BOX_MIN_QUERIES = 16;
// Denser, a pruned fit sums more points while a box fed by cells costs about the same: the least count
// falls in proportion beyond this many copies within reach (of the first query), to 2.
constexpr double QUERY_BOX_DENSE_COPIES = 8000.0;
// Queries of a whole-set projection that share one set of boxes.
constexpr std::size_t QUERY_BOX_BATCH = std::size_t{1} << 16;
// How far from a box's centre (in widths) the centre of a fit's re-centred sums may lie: the foot of a
// query far from its line (a third of the step-one fits on a curve with noise a quarter width) and the
// centroid lie near it. The degree hardly changes with it up to a width (fit/queryBox.h).
constexpr double QUERY_BOX_SHIFT = 1.0;
// Cells feeding query boxes (fit/boxCells.h): squares of a quarter of the width, translated into a box
// when they hold at least this many copies (a translation costs about what summing that many points
// does). A box fed by cells keeps CELL_BOX_DEGREE more degrees: the bound of its remainder takes each
// cell's points at their worst distance, and corner queries of dense clouds need the margin.
constexpr double BOX_CELL = 1.0 / 4.0;
constexpr std::size_t BOX_CELL_MIN_COPIES = 32;
constexpr int CELL_BOX_DEGREE = 2;
// An index cell is about 4 widths wide (16 squares a side); where the grid was enlarged beyond this
// many squares a side, cells are not split.
constexpr double BOX_MAX_SQUARES_PER_SIDE = 64.0;

// Points sampled for the typical adaptive width.
constexpr std::size_t WIDTH_SAMPLES = 64;
// Queries handed to a thread at a time by the whole-set operations.
constexpr std::size_t CHUNK = 64;

PointFit undefinedFit(double width) {
  PointFit fit;
  fit.local.line = {Point2D(NOT_A_NUMBER, NOT_A_NUMBER), Point2D(NOT_A_NUMBER, NOT_A_NUMBER)};
  fit.local.quadratic = {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER};
  fit.width = width;
  fit.diagnostics.curvature = fit.diagnostics.rmsResidual = fit.diagnostics.eigenvalueRatio = NOT_A_NUMBER;
  return fit;
}

bool finitePoint(Point2D p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A fit whose ranges hold more points than this sums them in two halves, on the shared helper
// thread of the fits where it is free (fit/fitThreads.h). The halves are the same whatever
// thread runs them, so the result does not depend on that. Measured on two cores, Gaussian steps of a
// projection over a uniform cloud: about 1.7x faster from 10^4 points a fit, 1.2x at 4000; at 1200
// handing half over costs more than it saves.
constexpr std::size_t SPLIT_POINTS = std::size_t{1} << 12;

struct SplitSums {
  const fitkernels::Pass* pass;
  std::vector<PointRange> parts[2];
  double sums[2][fitkernels::MAX_SUMS];

  static void run(void* self, int part) {
    SplitSums& s = *static_cast<SplitSums*>(self);
    fitkernels::runRanges(*s.pass, s.parts[part].data(), s.parts[part].size(), s.sums[part]);
  }
};

// Where the second half of a large fit's sums runs (see EngineOptions).
enum class SecondHalf { HERE, SHARED_HELPER, BACKGROUND_HELPER };

// runRanges over ranges, in two halves for large ones.
void sumRanges(const fitkernels::Pass& pass, const std::vector<PointRange>& ranges, double* out, SecondHalf second) {
  std::size_t total = 0;
  for (const PointRange& range : ranges) total += range.end - range.begin;
  if (total < SPLIT_POINTS) {
    fitkernels::runRanges(pass, ranges.data(), ranges.size(), out);
    return;
  }
  thread_local SplitSums split;
  split.pass = &pass;
  split.parts[0].clear();
  split.parts[1].clear();
  std::size_t before = 0;
  for (const PointRange& range : ranges) {
    const std::size_t size = range.end - range.begin;
    if (before >= total / 2) {
      split.parts[1].push_back(range);
    } else if (before + size <= total / 2) {
      split.parts[0].push_back(range);
    } else {
      const std::size_t middle = range.begin + (total / 2 - before);
      split.parts[0].push_back({range.begin, middle});
      split.parts[1].push_back({middle, range.end});
    }
    before += size;
  }
  if (second == SecondHalf::BACKGROUND_HELPER) {
    fitthreads::runTwoPartsInBackground(&SplitSums::run, &split);
  } else {
    fitthreads::runTwoParts(&SplitSums::run, &split, second == SecondHalf::SHARED_HELPER);
  }
  for (int k = 0; k < fitkernels::sumCount(pass.sums); ++k) out[k] = split.sums[0][k] + split.sums[1][k];
}

// Set on the threads of the whole-set operations, which keep every core busy already.
thread_local bool onSetWorker = false;
// Set on threads that work in the background (runFitsInBackgroundOnThisThread).
thread_local bool onBackgroundThread = false;

}  // namespace

struct MlsEngine::Impl {
  NeighbourIndex own;                            // the engine's own index...
  std::shared_ptr<const NeighbourIndex> shared;  // ...or one it shares
  const NeighbourIndex* index = &own;            // the one it uses
  HugePageVector<std::uint32_t> position;        // reordered position of each input point, LEFT_OUT if not finite
  Kernel kernel;
  WidthRule rule;
  EngineOptions options;
  double typicalWidth = 0.0;     // the fixed width, or the median adaptive width of a sample
  double typicalDistance = 0.0;  // the median k-th neighbour distance of that sample (adaptive)
  double nearReach = 0.0;        // certified reach in widths when a point lies on the query
  double logBound = 0.0;         // log of options.numerics.relativeBound
  double logSmallTotal = std::log(SMALL_TOTAL);
  // The kept total above which the first reach is certified: exp(logNeglectedBound at nearReach -
  // logBound), made a little larger for the rounding of the exponential, so that no fit compares
  // logarithms.
  double nearMinTotal = 0.0;
  // Far-field aggregates (Numerics::farField): a grid of cells of half the width, the expansion of each
  // cell that holds enough points (expansionOf: its position in expansions, -1 for none), the reach and
  // kept total that certify the pruning with half the relative bound, and the other half for the
  // expansions.
  bool farField = false;
  NeighbourIndex fine;
  std::vector<farfield::CellExpansion> expansions;
  std::vector<std::int32_t> expansionOf;
  // The reach and kept total that certify the pruning with half the relative bound (Gaussian kernel),
  // the other half going to the truncation of far-field cells and query boxes.
  double halfReach = 0.0, halfMinTotal = 0.0, halfShare = 0.0;
  void buildFarField(std::span<const Point2D> points);
  // The fit at q through the aggregates; false where they do not apply (no certificate for the first
  // reach, or a tiny total), and the caller fits as without them.
  bool fitFarField(Point2D q, double width, MomentFit& solved, PointFit& fit) const;
  struct FarFieldSums {
    const Impl* impl;
    Point2D q;
    double width;
    SecondHalf second;
    mutable std::size_t summed = 0;  // points the last pass stood for
    static void run(const void* self, const fitkernels::Pass& pass, double* out);
  };

  // Query boxes (Numerics::queryBoxes) for the queries of a whole-set projection, null where they do
  // not apply or none holds enough queries.
  bool queryBoxesApply() const;
  // Squares feeding the query boxes of one batch of queries (fit/boxCells.h): before the boxes are
  // built, each cell of the index that a box reaches splits its summed points into squares of at most
  // BOX_CELL widths, an order of the reached cells' points by square; the large squares' plain moments
  // are made once too, and the others are summed point by point (both gathered in that order). They go
  // with the batch's boxes, so that their memory follows the queries, not the set.
  struct BoxSquare {
    PointRange range;  // in the order
    Point2D centre;
  };
  // A large square's moments, made when a box first needs them.
  struct LargeSquare {
    BoxSquare square;
    mutable std::once_flag made;
    mutable querybox::CellMoments moments;
  };
  struct BoxCellBlock {
    std::deque<LargeSquare> large;
    std::vector<BoxSquare> small;
  };
  struct BoxSquares {
    std::vector<std::uint32_t> cells;        // the cells reached, sorted
    std::vector<std::size_t> start;          // where each one's points start in the order
    std::unique_ptr<std::uint32_t[]> order;  // summed points, by square within each cell
    std::unique_ptr<BoxCellBlock[]> blocks;  // by position in cells
  };
  std::unique_ptr<QueryBoxes> queryBoxesFor(std::span<const Point2D> queries, const BoxSquares& squares) const;
  querybox::BoxExpansion expandBox(Point2D centre, const BoxSquares& squares) const;
  // The squares of a reached cell (a cell the boxes do not reach is a logic error), and the split of the
  // cell at position k of squares.cells.
  const BoxCellBlock& boxCellBlock(const BoxSquares& squares, std::uint32_t cell) const;
  void splitCell(BoxSquares& squares, std::size_t k, const QueryBoxes& boxes) const;
  // The points of the given ranges of the order, one after another: coordinates in xy, and their
  // multiplicities (left empty where the points carry none).
  void gatherSquares(const BoxSquares& squares, std::span<const PointRange> ranges, std::vector<double>& xy,
                     std::vector<double>& multiplicity) const;
  const querybox::CellMoments& largeSquareMoments(const BoxSquares& squares, const LargeSquare& square) const;
  // The boxes' half diagonal and the radius they sum over; whether that radius leaves points out (then
  // squares feed them).
  static double boxTau() { return QUERY_BOX_SIDE * std::sqrt(0.5) * (1.0 + 1e-9); }
  double boxRadius() const { return (halfReach + boxTau()) * rule.width; }
  bool boxSquaresApply(Point2D centre) const {
    return squaresPerSide() > 0 && boxRadius() < index->farthestCorner(centre);
  }
  // The squares along a side of an index cell; 0 where the grid was enlarged far beyond the reach (a few
  // points far from the rest), whose cells are not split: their boxes sum point by point.
  int squaresPerSide() const {
    const double n = std::ceil(index->cellSize() / (BOX_CELL * rule.width) - 1e-9);
    return n <= BOX_MAX_SQUARES_PER_SIDE ? std::max(1, static_cast<int>(n)) : 0;
  }
  // Whether a square (by its centre) may hold points within the radius of a box.
  bool squareInBox(Point2D square, Point2D box) const {
    return (square - box).length() <= boxRadius() + BOX_CELL * rule.width * std::sqrt(0.5);
  }
  // Makes, on the given threads, what the boxes will read of the squares (their cells' split and the
  // large squares' moments) before the boxes are built, so that no box waits for another's.
  void prepareBoxSquares(const QueryBoxes& boxes, BoxSquares& squares, int threads) const;
  // The fit at q from its box; false where the box cannot serve it (a tiny total, or no certificate),
  // and the caller fits as without it.
  bool fitInBox(const querybox::BoxExpansion& box, Point2D q, FitModel model, MomentFit& solved, PointFit& fit) const;
  struct BoxSums {
    const Impl* impl;
    const querybox::BoxExpansion* box;
    Point2D q;
    SecondHalf second;
    static void run(const void* self, const fitkernels::Pass& pass, double* out);
  };
  // project(), with the query boxes of a whole-set projection (or null).
  Projection project(Point2D q, const ProjectionRule& rule, const QueryBoxes* boxes,
                     NearbyRanges* nearby = nullptr) const;

  // The points' own normals (ROBUST model), two numbers a summed point of the index: the normal of the
  // plain fit at each point, (0, 0) where it has none.
  std::vector<double> normals;

  // The width at q and, for the adaptive rule, the distance to the nearest point (else NaN).
  double widthAt(Point2D q, double& nearest) const {
    nearest = NOT_A_NUMBER;
    if (rule.neighbours == 0) return rule.width;
    return rule.factor * index->kthNearestDistance(q, rule.neighbours, typicalDistance, &nearest);
  }

  void setUp(Kernel k, WidthRule width, EngineOptions o, std::size_t finite);
  // The median k-th neighbour distance of a sample of the index's points, and the width it gives.
  void measureTypicalDistance(const NeighbourIndex& sample);

  // The ranges a fit keeps and where the second half of large sums over them runs.
  struct KeptRanges {
    std::vector<PointRange>& ranges;
    SecondHalf second;
    static void run(const void* self, const fitkernels::Pass& pass, double* out) {
      const KeptRanges& kept = *static_cast<const KeptRanges*>(self);
      sumRanges(pass, kept.ranges, out, kept.second);
    }
  };
  // The pass of a fit at q with the given width, set for its first sums.
  fitkernels::Pass passAt(Point2D q, double width) const;
  SecondHalf secondHalf() const;
  // The first sums of a fit over a certified reach (see the header), xNearest the distance of the
  // nearest point in widths where known (else NaN); kept receives the ranges summed.
  // reach receives the reach summed, in widths (infinity for every point).
  void sumCertified(fitkernels::Pass& pass, Point2D q, double width, double xNearest, const KeptRanges& kept, double* m,
                    double& reach, NearbyRanges* nearby = nullptr) const;
  // The fit at q by the model; solved receives the solved fit (its footFromQ not finite where the fit
  // is not).
  PointFit fitAt(Point2D q, MomentFit& solved, FitModel model, const QueryBoxes* boxes = nullptr,
                 NearbyRanges* nearby = nullptr) const;
  PointFit fitAt(Point2D q, MomentFit& solved) const { return fitAt(q, solved, options.numerics.model); }
  // The normals of the points for the ROBUST model.
  void computeNormals();

  // The robust model's first sums over certified ranges: the reach of the plain fit, widened where
  // the reweighted total is too small for its certificate.
  struct RobustFirst {
    const Impl* impl;
    Point2D q;
    double width;
    const KeptRanges* kept;
    mutable double reach;
    static bool run(const void* self, fitkernels::Pass& pass, double* out);
  };
};

bool MlsEngine::Impl::RobustFirst::run(const void* self, fitkernels::Pass& pass, double* out) {
  const RobustFirst& f = *static_cast<const RobustFirst*>(self);
  const Impl& impl = *f.impl;
  const std::size_t count = impl.index->size();
  for (;;) {
    sumRanges(pass, f.kept->ranges, out, f.kept->second);
    if (!(out[0] > 0.0 && std::isfinite(out[0]))) return false;
    if (!std::isfinite(f.reach)) return true;                 // every point summed
    const double logKept = std::log(out[0]) - pass.logScale;  // of the unscaled total
    if (logNeglectedBound(impl.kernel, f.reach, count) <= impl.logBound + logKept) return true;
    // The kept reweighted total only grows with the reach, so one widening certifies.
    const double reach = certifiedReach(impl.kernel, logKept, count, impl.options.numerics.relativeBound);
    f.reach = reach > f.reach ? reach : std::numeric_limits<double>::infinity();
    const double radius = f.reach * f.width;
    f.kept->ranges.clear();
    if (!(radius < impl.index->farthestCorner(f.q))) {
      f.reach = std::numeric_limits<double>::infinity();
      f.kept->ranges.push_back({0, impl.index->summedPoints().size()});
    } else {
      impl.index->summedRangesWithin(f.q, radius, f.kept->ranges);
    }
  }
}

fitkernels::Pass MlsEngine::Impl::passAt(Point2D q, double width) const {
  fitkernels::Pass pass;
  pass.xy = &index->summedPoints().data()->x;
  pass.count = index->summedPoints().size();
  pass.multiplicity = index->multiplicities();
  pass.sums = firstSums(Solver::CLOSED_FORM);
  pass.weightType = kernel.passCode();
  setWidth(pass, width);
  pass.qx = pass.cx = q.x;
  pass.qy = pass.cy = q.y;
  return pass;
}

SecondHalf MlsEngine::Impl::secondHalf() const {
  if (!options.execution.helperThread || onSetWorker) return SecondHalf::HERE;
  return options.execution.backgroundHelper || onBackgroundThread ? SecondHalf::BACKGROUND_HELPER
                                                                  : SecondHalf::SHARED_HELPER;
}

// First with the reach of a point on q, checked against the total kept; then, if that fails (q far
// from every point) or the total is tiny, with the nearest point's weight and that weight scaled to 1.
void MlsEngine::Impl::sumCertified(fitkernels::Pass& pass, Point2D q, double width, double xNearest,
                                   const KeptRanges& kept, double* m, double& reachSummed, NearbyRanges* nearby) const {
  const std::size_t count = index->size();
  for (;;) {
    const bool haveNearest = !std::isnan(xNearest);
    const double logKept = haveNearest ? kernel.logAt(xNearest) : 0.0;
    pass.logScale = haveNearest && logKept < logSmallTotal ? tinyWeightScale(pass.weightType, logKept) : 0.0;
    const double reach =
        haveNearest ? certifiedReach(kernel, logKept, count, options.numerics.relativeBound) : nearReach;
    const double radius = reach * width;
    kept.ranges.clear();
    const bool full = !options.numerics.prune || !(radius < index->farthestCorner(q));
    if (full) {
      kept.ranges.push_back({0, index->summedPoints().size()});
    } else if (nearby) {
      if (!((q - nearby->centre).length() + radius <= nearby->radius)) {
        nearby->centre = q;
        nearby->radius = radius + nearby->margin * width;
        nearby->ranges.clear();
        index->summedRangesWithin(q, nearby->radius, nearby->ranges);
      }
      kept.ranges.assign(nearby->ranges.begin(), nearby->ranges.end());
    } else {
      index->summedRangesWithin(q, radius, kept.ranges);
    }
    sumRanges(pass, kept.ranges, m, kept.second);
    reachSummed = full ? std::numeric_limits<double>::infinity() : reach;
    if (haveNearest) return;
    const bool certified =
        full || (reach == nearReach ? m[0] >= nearMinTotal
                                    : logNeglectedBound(kernel, reach, count) <= logBound + std::log(m[0]));
    if (certified && m[0] >= SMALL_TOTAL) return;
    xNearest = index->nearestDistance(q) / width;
  }
}

void MlsEngine::Impl::buildFarField(std::span<const Point2D> points) {
  const double width = rule.width;
  fine = NeighbourIndex(points, width * FAR_FIELD_CELL);
  fine.dropOriginalIndex();
  const auto summed = fine.summedPoints();
  expansionOf.assign(fine.cellCount(), -1);
  for (std::size_t cell = 0; cell < fine.cellCount(); ++cell) {
    const PointRange range = fine.summedCell(cell);
    if (fine.copiesIn(range) < FAR_FIELD_MIN_POINTS) continue;
    expansionOf[cell] = static_cast<std::int32_t>(expansions.size());
    expansions.push_back(farfield::expandCell(&summed.data()->x, fine.multiplicities(), range.begin, range.end,
                                              fine.cellCentre(cell), width));
  }
  farField = true;
}

void MlsEngine::Impl::FarFieldSums::run(const void* self, const fitkernels::Pass& pass, double* out) {
  const FarFieldSums& f = *static_cast<const FarFieldSums*>(self);
  const Impl& impl = *f.impl;
  const NeighbourIndex& fine = impl.fine;
  const double radius = impl.halfReach * f.width;
  thread_local std::vector<std::uint32_t> cells;
  thread_local std::vector<PointRange> direct;
  cells.clear();
  direct.clear();
  fine.cellsWithin(f.q, radius, cells);
  f.summed = 0;
  for (std::uint32_t cell : cells) f.summed += fine.copiesIn(fine.summedCell(cell));
  const int count = fitkernels::sumCount(pass.sums);
  if (pass.sums != fitkernels::Sums::CENTRED_MOMENTS) {  // the frame's sums: point by point
    for (std::uint32_t cell : cells) direct.push_back(fine.summedCell(cell));
    sumRanges(pass, direct, out, f.second);
    return;
  }
  const Point2D centre(pass.cx, pass.cy);
  // Each expansion's share of the bound: the certificate's share of a lower bound of the kept total.
  double lowerTotal = 0.0;
  int expandable = 0;
  for (std::uint32_t cell : cells) {
    const std::int32_t e = impl.expansionOf[cell];
    if (e < 0) continue;
    lowerTotal += farfield::weightLowerBound(impl.expansions[e], f.q, f.width, pass.logScale);
    ++expandable;
  }
  double aggregated[fitkernels::MAX_SUMS] = {};
  // A cell's budget: half the share of the larger of an equal part of that total and its own lower bound
  // (the budgets add up to at most the share of the total).
  const double equalPart = expandable > 0 ? lowerTotal / expandable : 0.0;
  for (std::uint32_t cell : cells) {
    const std::int32_t e = impl.expansionOf[cell];
    int degree = -1;
    if (e >= 0 && equalPart > 0.0) {
      const farfield::CellExpansion& expansion = impl.expansions[e];
      const double own = farfield::weightLowerBound(expansion, f.q, f.width, pass.logScale);
      const double budget = impl.halfShare / 2.0 * std::max(equalPart, own);
      degree = farfield::degreeFor(expansion, f.q, centre, f.width, pass.logScale, budget);
    }
    if (degree >= 0) {
      farfield::addMoments(impl.expansions[e], f.q, centre, f.width, degree, pass.logScale, aggregated);
      continue;
    }
    const PointRange range = fine.summedCell(cell);
    if (!direct.empty() && direct.back().end == range.begin) {
      direct.back().end = range.end;
    } else {
      direct.push_back(range);
    }
  }
  sumRanges(pass, direct, out, f.second);
  for (int k = 0; k < count; ++k) out[k] += aggregated[k];
}

bool MlsEngine::Impl::fitFarField(Point2D q, double width, MomentFit& solved, PointFit& fit) const {
  fitkernels::Pass pass = passAt(q, width);
  pass.xy = &fine.summedPoints().data()->x;
  pass.count = fine.summedPoints().size();
  pass.multiplicity = fine.multiplicities();
  const FarFieldSums sums{this, q, width, secondHalf()};
  double m[fitkernels::MAX_SUMS];
  FarFieldSums::run(&sums, pass, m);
  // The pruning's certificate for the reach of a point on q (as sumCertified's first try), and no
  // tiny total: otherwise the ordinary path, which finds the nearest point.
  if (!(m[0] >= halfMinTotal && m[0] >= SMALL_TOTAL && std::isfinite(m[0]))) return false;
  solved = solveFromMoments(pass, m, q, width, Solver::CLOSED_FORM, PassRunner{&FarFieldSums::run, &sums});
  fit.local = solved.local;
  fit.width = width;
  fit.diagnostics = diagnose(solved, sums.summed);
  if (!fit.isFinite()) solved.footFromQ = Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
  return true;
}

bool MlsEngine::Impl::queryBoxesApply() const {
  return options.numerics.queryBoxes && options.numerics.prune && kernel.family == Kernel::Family::GAUSSIAN &&
         rule.neighbours == 0 && options.numerics.model != FitModel::ROBUST;
}

std::unique_ptr<QueryBoxes> MlsEngine::Impl::queryBoxesFor(std::span<const Point2D> queries,
                                                           const BoxSquares& squares) const {
  if (!queryBoxesApply() || queries.size() < QUERY_BOX_MIN_QUERIES) return nullptr;
  // A width beyond the data's extent: every fit sums every point, and the expansion's powers of the
  // points' offsets in widths would underflow where the width's powers overflow.
  if (!(index->farthestCorner(queries[0]) >= rule.width)) return nullptr;
  std::size_t minQueries = QUERY_BOX_MIN_QUERIES;
  {
    std::vector<PointRange> ranges;
    index->summedRangesWithin(queries[0], halfReach * rule.width, ranges);
    double copies = 0.0;
    for (const PointRange& range : ranges) copies += static_cast<double>(index->copiesIn(range));
    const double scaled = std::ceil(QUERY_BOX_MIN_QUERIES * QUERY_BOX_DENSE_COPIES / copies);
    if (scaled < QUERY_BOX_MIN_QUERIES) minQueries = static_cast<std::size_t>(std::max(2.0, scaled));
  }
  auto boxes = std::make_unique<QueryBoxes>(queries, QUERY_BOX_SIDE * rule.width, minQueries,
                                            [this, &squares](Point2D centre) { return expandBox(centre, squares); });
  if (boxes->empty()) return nullptr;
  return boxes;
}

const MlsEngine::Impl::BoxCellBlock& MlsEngine::Impl::boxCellBlock(const BoxSquares& squares,
                                                                   std::uint32_t cell) const {
  const auto found = std::lower_bound(squares.cells.begin(), squares.cells.end(), cell);
  if (found == squares.cells.end() || *found != cell) throw std::logic_error("query boxes: a cell not prepared");
  return squares.blocks[static_cast<std::size_t>(found - squares.cells.begin())];
}

void MlsEngine::Impl::splitCell(BoxSquares& squares, std::size_t k, const QueryBoxes& boxes) const {
  const std::uint32_t cell = squares.cells[k];
  BoxCellBlock& block = squares.blocks[k];
  const PointRange range = index->summedCell(cell);
  const std::span<const Point2D> summed = index->summedPoints();
  const double* multiplicity = index->multiplicities();
  const double side = index->cellSize();
  const int m = squaresPerSide();
  const double inverse = m / side, square = side / m;
  const Point2D lower = index->cellCentre(cell) - Point2D(0.5 * side, 0.5 * side);
  // A counting sort by square (points rounded just outside the cell go to its edge squares; the offsets
  // are clamped before they are truncated, which is their floor).
  const std::size_t count = range.end - range.begin, first = squares.start[k];
  const std::size_t squareCount = static_cast<std::size_t>(m * m);
  std::vector<std::uint32_t> of(count), start(squareCount + 1, 0);
  const double top = m - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const Point2D p = summed[range.begin + i];
    const int x = static_cast<int>(std::clamp((p.x - lower.x) * inverse, 0.0, top));
    const int y = static_cast<int>(std::clamp((p.y - lower.y) * inverse, 0.0, top));
    of[i] = static_cast<std::uint32_t>(y * m + x);
    ++start[of[i] + 1];
  }
  for (std::size_t j = 1; j < start.size(); ++j) start[j] += start[j - 1];
  // Only the squares within reach of some box are ordered (a cell of the index reaches well beyond).
  auto centreOf = [&](std::size_t j) {
    const int x = static_cast<int>(j) % m, y = static_cast<int>(j) / m;
    return lower + Point2D((x + 0.5) * square, (y + 0.5) * square);
  };
  std::vector<std::uint8_t> kept(squareCount, 0);
  for (std::size_t j = 0; j < squareCount; ++j) {
    if (start[j] == start[j + 1]) continue;
    for (std::size_t b = 0; b < boxes.boxCount() && !kept[j]; ++b) kept[j] = squareInBox(centreOf(j), boxes.centre(b));
  }
  std::vector<double> copies;
  if (multiplicity) copies.assign(squareCount, 0.0);
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (!kept[of[i]]) continue;
    squares.order[first + next[of[i]]++] = static_cast<std::uint32_t>(range.begin + i);
    if (multiplicity) copies[of[i]] += multiplicity[range.begin + i];
  }
  for (std::size_t j = 0; j < squareCount; ++j) {
    if (!kept[j]) continue;
    const PointRange points{first + start[j], first + start[j + 1]};
    const double copiesIn = multiplicity ? copies[j] : static_cast<double>(start[j + 1] - start[j]);
    if (copiesIn >= BOX_CELL_MIN_COPIES) {
      block.large.emplace_back().square = {points, centreOf(j)};
    } else {
      block.small.push_back({points, centreOf(j)});
    }
  }
}

void MlsEngine::Impl::gatherSquares(const BoxSquares& squares, std::span<const PointRange> ranges,
                                    std::vector<double>& xy, std::vector<double>& multiplicity) const {
  const std::span<const Point2D> summed = index->summedPoints();
  const double* m = index->multiplicities();
  xy.clear();
  multiplicity.clear();
  for (const PointRange& range : ranges)
    for (std::size_t i = range.begin; i < range.end; ++i) {
      const std::uint32_t j = squares.order[i];
      xy.push_back(summed[j].x);
      xy.push_back(summed[j].y);
      if (m) multiplicity.push_back(m[j]);
    }
}

const querybox::CellMoments& MlsEngine::Impl::largeSquareMoments(const BoxSquares& squares,
                                                                 const LargeSquare& square) const {
  std::call_once(square.made, [&] {
    thread_local std::vector<double> xy, multiplicity;
    gatherSquares(squares, std::span(&square.square.range, 1), xy, multiplicity);
    const PointRange all{0, xy.size() / 2};
    square.moments = querybox::cellMoments(xy.data(), multiplicity.empty() ? nullptr : multiplicity.data(),
                                           std::span(&all, 1), square.square.centre, rule.width);
  });
  return square.moments;
}

querybox::BoxExpansion MlsEngine::Impl::expandBox(Point2D centre, const BoxSquares& squares) const {
  // The half diagonal, a little more for queries rounded outwards.
  const double tau = boxTau(), radius = boxRadius();
  const int degree = querybox::degreeFor(tau);
  // Dense data: the squares that meet the reach, the large ones translated and the others summed point
  // by point (whole squares: a few points beyond the reach besides, as the ranges of a pruned fit have).
  if (boxSquaresApply(centre)) {
    std::vector<std::uint32_t> cells;
    std::vector<const querybox::CellMoments*> large;
    std::vector<PointRange> direct;
    index->cellsWithin(centre, radius, cells);
    for (std::uint32_t cell : cells) {
      const BoxCellBlock& block = boxCellBlock(squares, cell);
      for (const LargeSquare& square : block.large)
        if (squareInBox(square.square.centre, centre)) large.push_back(&largeSquareMoments(squares, square));
      for (const BoxSquare& square : block.small)
        if (squareInBox(square.centre, centre)) direct.push_back(square.range);
    }
    if (!large.empty()) {
      std::vector<double> xy, multiplicity;
      gatherSquares(squares, direct, xy, multiplicity);
      const PointRange all{0, xy.size() / 2};
      querybox::BoxExpansion box = querybox::expand(
          xy.data(), multiplicity.empty() ? nullptr : multiplicity.data(), std::span(&all, 1), centre, rule.width,
          std::numeric_limits<double>::infinity(), tau, QUERY_BOX_SHIFT, degree + CELL_BOX_DEGREE);
      querybox::addCells(large, box);
      return box;
    }
  }
  // Every point within the certified reach of any query of the box.
  std::vector<PointRange> ranges;
  if (!(radius < index->farthestCorner(centre))) {
    ranges.push_back({0, index->summedPoints().size()});
  } else {
    index->summedRangesWithin(centre, radius, ranges);
  }
  return querybox::expand(&index->summedPoints().data()->x, index->multiplicities(), ranges, centre, rule.width,
                          halfReach + tau, tau, QUERY_BOX_SHIFT, degree);
}

void MlsEngine::Impl::BoxSums::run(const void* self, const fitkernels::Pass& pass, double* out) {
  const BoxSums& b = *static_cast<const BoxSums*>(self);
  const Impl& impl = *b.impl;
  if (querybox::sums(*b.box, pass, impl.halfShare, out)) return;
  // Point by point over the reach that the pruning's half of the bound certifies.
  thread_local std::vector<PointRange> ranges;
  ranges.clear();
  const double radius = impl.halfReach * b.box->h;
  if (!(radius < impl.index->farthestCorner(b.q))) {
    ranges.push_back({0, impl.index->summedPoints().size()});
  } else {
    impl.index->summedRangesWithin(b.q, radius, ranges);
  }
  sumRanges(pass, ranges, out, b.second);
}

bool MlsEngine::Impl::fitInBox(const querybox::BoxExpansion& box, Point2D q, FitModel model, MomentFit& solved,
                               PointFit& fit) const {
  const double width = rule.width;
  fitkernels::Pass pass = passAt(q, width);
  const BoxSums sums{this, &box, q, secondHalf()};
  double m[fitkernels::MAX_SUMS];
  BoxSums::run(&sums, pass, m);
  // The pruning's certificate for the reach of a point on q, and no tiny total: otherwise the ordinary
  // path, which finds the nearest point.
  if (!(m[0] >= halfMinTotal && m[0] >= SMALL_TOTAL && std::isfinite(m[0]))) return false;
  const PassRunner run{&BoxSums::run, &sums};
  solved = model == FitModel::CIRCLE ? circleFromMoments(pass, m, q, run)
                                     : solveFromMoments(pass, m, q, width, Solver::CLOSED_FORM, run);
  fit.local = solved.local;
  fit.width = width;
  fit.diagnostics = diagnose(solved, box.copies);
  if (!fit.isFinite()) solved.footFromQ = Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
  return true;
}

PointFit MlsEngine::Impl::fitAt(Point2D q, MomentFit& solved, FitModel model, const QueryBoxes* boxes,
                                NearbyRanges* nearby) const {
  double nearest;
  const double width = widthAt(q, nearest);
  solved.footFromQ = Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
  if (!(width > 0.0 && std::isfinite(width)) || !finitePoint(q) || index->size() == 0) return undefinedFit(width);
  if (boxes && model != FitModel::ROBUST) {
    const querybox::BoxExpansion* box = boxes->at(q);
    PointFit fit;
    if (box && fitInBox(*box, q, model, solved, fit)) return fit;
  }
  if (farField && model == FitModel::QUADRATIC) {
    PointFit fit;
    if (fitFarField(q, width, solved, fit)) return fit;
  }

  fitkernels::Pass pass = passAt(q, width);
  thread_local std::vector<PointRange> ranges;
  const KeptRanges kept{ranges, secondHalf()};
  double m[fitkernels::MAX_SUMS];
  double reach = 0.0;
  sumCertified(pass, q, width, nearest / width, kept, m, reach, nearby);
  if (!(m[0] > 0.0 && std::isfinite(m[0]))) return undefinedFit(width);

  const PassRunner run{&KeptRanges::run, &kept};
  bool fallback = false;
  if (model == FitModel::CIRCLE) {
    solved = circleFromMoments(pass, m, q, run);
  } else {
    solved = solveFromMoments(pass, m, q, width, Solver::CLOSED_FORM, run);
    if (model == FitModel::ROBUST) {
      const RobustFirst first{this, q, width, &kept, reach};
      const RobustOutcome robust = robustFromPlain(pass, solved, q, width, options.numerics.robust, normals.data(),
                                                   FirstSumsRunner{&RobustFirst::run, &first}, run);
      solved = robust.fit;
      fallback = !robust.converged;
    }
  }
  std::size_t summed = 0;
  for (const PointRange& range : ranges) summed += index->copiesIn(range);
  PointFit fit;
  fit.local = solved.local;
  fit.width = width;
  fit.diagnostics = diagnose(solved, summed);
  fit.diagnostics.robustFallback = fallback;
  if (!fit.isFinite()) solved.footFromQ = Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
  return fit;
}

namespace {

void checkArguments(const Kernel& kernel, const WidthRule& width, const EngineOptions& options) {
  if (!kernel.valid()) throw std::invalid_argument("MlsEngine: invalid kernel");
  if (width.neighbours < 0 || (width.neighbours == 0 && !(width.width > 0.0 && std::isfinite(width.width))) ||
      (width.neighbours > 0 && !(width.factor > 0.0 && std::isfinite(width.factor)))) {
    throw std::invalid_argument("MlsEngine: invalid width rule");
  }
  if (!(options.numerics.relativeBound > 0.0 && options.numerics.relativeBound < 1.0)) {
    throw std::invalid_argument("MlsEngine: relative bound outside (0, 1)");
  }
  const RobustScales& robust = options.numerics.robust;
  if (options.numerics.model == FitModel::ROBUST &&
      !(robust.residualScale > 0.0 && std::isfinite(robust.residualScale) && robust.normalScale > 0.0 &&
        std::isfinite(robust.normalScale) && robust.iterations >= 1 && robust.tolerance >= 0.0 &&
        robust.minWeightShare >= 0.0 && robust.minWeightShare <= 1.0)) {
    throw std::invalid_argument("MlsEngine: invalid robust scales");
  }
}

}  // namespace

namespace {

// Far-field aggregates serve the Gaussian with one width for every fit.
bool farFieldApplies(const Kernel& kernel, const WidthRule& width, const EngineOptions& options) {
  return options.numerics.farField && kernel.family == Kernel::Family::GAUSSIAN && width.neighbours == 0 &&
         options.numerics.prune && options.numerics.model == FitModel::QUADRATIC;
}

}  // namespace

void MlsEngine::Impl::setUp(Kernel k, WidthRule width, EngineOptions o, std::size_t finite) {
  kernel = k;
  rule = width;
  options = o;
  nearReach = certifiedReach(kernel, 0.0, finite, options.numerics.relativeBound);
  logBound = std::log(options.numerics.relativeBound);
  nearMinTotal = std::exp(logNeglectedBound(kernel, nearReach, finite) - logBound) * (1.0 + 1e-12);
  if (width.neighbours == 0) typicalWidth = width.width;
  if (kernel.family == Kernel::Family::GAUSSIAN) {
    halfShare = options.numerics.relativeBound / 2.0;
    halfReach = certifiedReach(kernel, 0.0, finite, halfShare);
    halfMinTotal = std::exp(logNeglectedBound(kernel, halfReach, finite) - std::log(halfShare)) * (1.0 + 1e-12);
  }
}

void MlsEngine::Impl::measureTypicalDistance(const NeighbourIndex& sample) {
  std::vector<double> distances;
  const std::size_t n = sample.size();
  for (std::size_t s = 0; s < std::min(n, WIDTH_SAMPLES); ++s) {
    const double d = sample.kthNearestDistance(sample.points()[s * n / std::min(n, WIDTH_SAMPLES)], rule.neighbours);
    if (std::isfinite(d) && d > 0.0) distances.push_back(d);
  }
  if (distances.empty()) return;
  std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2),
                   distances.end());
  typicalDistance = distances[distances.size() / 2];
  typicalWidth = rule.factor * typicalDistance;
}

MlsEngine::MlsEngine(std::shared_ptr<const NeighbourIndex> index, Kernel kernel, WidthRule width, EngineOptions options)
    : impl_(std::make_unique<Impl>()) {
  checkArguments(kernel, width, options);
  if (!index) throw std::invalid_argument("MlsEngine: no index");
  Impl& impl = *impl_;
  impl.shared = std::move(index);
  impl.index = impl.shared.get();
  impl.setUp(kernel, width, options, impl.index->size());
  if (width.neighbours > 0) impl.measureTypicalDistance(*impl.index);
  if (farFieldApplies(kernel, width, options)) impl.buildFarField(impl.index->points());
  if (options.numerics.model == FitModel::ROBUST) impl.computeNormals();
  if (options.execution.inputOrder) {  // the index's order
    impl.position.resize(impl.index->size());
    for (std::size_t j = 0; j < impl.position.size(); ++j) impl.position[j] = static_cast<std::uint32_t>(j);
  }
}

MlsEngine::MlsEngine(std::span<const Point2D> points, Kernel kernel, WidthRule width, EngineOptions options)
    : impl_(std::make_unique<Impl>()) {
  checkArguments(kernel, width, options);
  Impl& impl = *impl_;
  const std::size_t finite =
      static_cast<std::size_t>(std::count_if(points.begin(), points.end(), [](Point2D p) { return finitePoint(p); }));
  impl.setUp(kernel, width, options, finite);
  // Cells of half the reach: a query then meets a few rows, and little beyond its disc.
  double cellSize = 0.0;
  if (width.neighbours == 0) {
    if (std::isfinite(impl.nearReach)) cellSize = impl.nearReach * width.width / 2.0;
    impl.own = NeighbourIndex(points, cellSize);
  } else {
    // The median k-th neighbour distance of a sample, found with a first index, sets the cells.
    impl.own = NeighbourIndex(points);
    const NeighbourIndex& first = impl.own;
    impl.measureTypicalDistance(first);
    if (impl.typicalDistance > 0.0) {
      const double reach = std::isfinite(impl.nearReach) ? impl.nearReach * impl.typicalWidth : impl.typicalDistance;
      cellSize = std::max(reach / 2.0, impl.typicalDistance);
      const double ratio = cellSize / first.cellSize();
      if (ratio < 0.5 || ratio > 2.0) impl.own = NeighbourIndex(points, cellSize);
    }
  }
  if (farFieldApplies(kernel, width, options)) impl.buildFarField(points);
  if (options.numerics.model == FitModel::ROBUST) impl.computeNormals();
  if (!options.execution.inputOrder) {
    impl.own.dropOriginalIndex();
    return;
  }
  impl.position.assign(points.size(), LEFT_OUT);
  const auto original = impl.own.originalIndex();
  for (std::size_t j = 0; j < original.size(); ++j) impl.position[original[j]] = static_cast<std::uint32_t>(j);
}

MlsEngine::~MlsEngine() = default;
MlsEngine::MlsEngine(MlsEngine&&) noexcept = default;
MlsEngine& MlsEngine::operator=(MlsEngine&&) noexcept = default;

void MlsEngine::runFitsInBackgroundOnThisThread() { onBackgroundThread = true; }

std::size_t MlsEngine::size() const { return impl_->index->size(); }
const NeighbourIndex& MlsEngine::index() const { return *impl_->index; }
Kernel MlsEngine::kernel() const { return impl_->kernel; }
WidthRule MlsEngine::widthRule() const { return impl_->rule; }
EngineOptions MlsEngine::options() const { return impl_->options; }

double MlsEngine::widthAt(Point2D q) const {
  double nearest;
  return impl_->widthAt(q, nearest);
}

PointFit MlsEngine::fit(Point2D q) const {
  MomentFit solved;
  return impl_->fitAt(q, solved);
}

Point2D MlsEngine::projectOnce(Point2D q) const {
  MomentFit solved;
  impl_->fitAt(q, solved);
  if (!finitePoint(solved.footFromQ)) return Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
  return projectStep(q, solved);
}

Projection MlsEngine::Impl::project(Point2D q, const ProjectionRule& rule, const QueryBoxes* boxes,
                                    NearbyRanges* nearby) const {
  Projection out;
  out.point = q;
  MomentFit solved;
  out.fit = fitAt(q, solved, options.numerics.model, boxes, nearby);
  for (int step = 0; step < rule.maxSteps; ++step) {
    if (!finitePoint(solved.footFromQ)) return out;  // no fit where the walk stands
    Point2D next = projectStep(out.point, solved);
    out.lastStep = (next - out.point).length();
    const double bound = rule.maxStepWidths * out.fit.width;
    if (out.lastStep > bound) {
      // The step would leave the region its fit describes: stop where the bound puts it.
      next = out.point + (next - out.point) * (bound / out.lastStep);
      out.lastStep = bound;
      out.point = next;
      out.steps = step + 1;
      out.bounded = true;
      out.fit.diagnostics.stable = false;
      return out;
    }
    out.point = next;
    out.steps = step + 1;
    if (out.lastStep < rule.tolerance * out.fit.width) {
      out.converged = true;
      break;
    }
    if (step + 1 < rule.maxSteps) out.fit = fitAt(out.point, solved, options.numerics.model, boxes, nearby);
  }
  return out;
}

Projection MlsEngine::project(Point2D q, const ProjectionRule& rule) const { return impl_->project(q, rule, nullptr); }

Projection MlsEngine::project(Point2D q, const ProjectionRule& rule, NearbyRanges& nearby) const {
  return impl_->project(q, rule, nullptr, &nearby);
}

namespace {

// Runs work(i) for i in [0, count) on threads, handing out chunks of `chunk` consecutive i; calls progress
// from the calling thread after each of its chunks and once more when all are done (the helpers may
// have taken every chunk). False when progress cancelled.
template <class Work>
bool runOnThreads(std::size_t count, int threads, const std::function<bool(std::size_t)>& progress, const Work& work,
                  std::size_t chunk = CHUNK) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), (count + chunk - 1) / chunk));
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> cancelled{false};
  auto loop = [&](bool reports) {
    struct Mark {  // this thread is one of the set's workers for the duration of the loop
      bool was = onSetWorker;
      Mark() { onSetWorker = true; }
      ~Mark() { onSetWorker = was; }
    } mark;
    for (;;) {
      if (cancelled.load(std::memory_order_relaxed)) return;
      const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + chunk);
      for (std::size_t i = begin; i < end; ++i) work(i);
      const std::size_t total = done.fetch_add(end - begin, std::memory_order_relaxed) + (end - begin);
      if (reports && progress && !progress(total)) cancelled.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(loop, false);
  loop(true);
  for (std::thread& helper : helpers) helper.join();
  if (cancelled.load()) return false;
  if (progress) progress(done.load());  // everything is done: a late cancel changes nothing
  return true;
}

}  // namespace

void MlsEngine::Impl::prepareBoxSquares(const QueryBoxes& boxes, BoxSquares& squares, int threads) const {
  const double radius = boxRadius();
  std::vector<std::uint32_t>& cells = squares.cells;
  for (std::size_t k = 0; k < boxes.boxCount(); ++k)
    if (boxSquaresApply(boxes.centre(k))) index->cellsWithin(boxes.centre(k), radius, cells);
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  // The order holds the reached cells' points alone, one cell after another.
  squares.start.resize(cells.size() + 1, 0);
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const PointRange range = index->summedCell(cells[k]);
    squares.start[k + 1] = squares.start[k] + (range.end - range.begin);
  }
  const std::size_t total = squares.start.back();
  squares.order.reset(new std::uint32_t[total]);
  squares.blocks = std::make_unique<BoxCellBlock[]>(cells.size());
  // Largest first, so that no thread is left with a large one at the end.
  std::vector<std::size_t> order(cells.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  auto size = [&](std::size_t k) { return squares.start[k + 1] - squares.start[k]; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
  runOnThreads(
      cells.size(), threads, nullptr, [&](std::size_t i) { splitCell(squares, order[i], boxes); }, 1);
  // The split kept only squares within reach of some box: every large one needs its moments.
  std::vector<const LargeSquare*> reached;
  for (std::size_t k = 0; k < cells.size(); ++k)
    for (const LargeSquare& square : squares.blocks[k].large) reached.push_back(&square);
  std::stable_sort(reached.begin(), reached.end(), [](const LargeSquare* a, const LargeSquare* b) {
    return a->square.range.end - a->square.range.begin > b->square.range.end - b->square.range.begin;
  });
  runOnThreads(
      reached.size(), threads, nullptr, [&](std::size_t i) { largeSquareMoments(squares, *reached[i]); }, 8);
}

void MlsEngine::Impl::computeNormals() {
  const auto points = index->summedPoints();  // the order of the passes' points
  normals.assign(2 * points.size(), 0.0);
  runOnThreads(points.size(), options.execution.helperThread ? 0 : 1, {}, [&](std::size_t j) {
    MomentFit solved;
    const PointFit fit = fitAt(points[j], solved, FitModel::QUADRATIC);
    if (fit.isFinite() && fit.diagnostics.stable) {
      normals[2 * j] = fit.local.line.normal.x;
      normals[2 * j + 1] = fit.local.line.normal.y;
    }
  });
}

template <class Result, class Make>
bool MlsEngine::projectEach(std::vector<Result>& out, std::span<const std::size_t> subset, int threads,
                            const std::function<bool(std::size_t)>& progress, const Make& make) const {
  const Impl& impl = *impl_;
  if (!impl.options.execution.inputOrder)
    throw std::logic_error("MlsEngine::projectAll: built without the input order");
  const std::size_t inputs = impl.position.size();
  for (std::size_t i : subset) {
    if (i >= inputs) throw std::out_of_range("MlsEngine::projectAll: index beyond the points");
  }
  const Point2D nowhere(NOT_A_NUMBER, NOT_A_NUMBER);
  const auto points = impl.index->points();
  const auto original = impl.index->originalIndex();
  const std::size_t count = subset.empty() ? points.size() : subset.size();
  // Query i's support index (LEFT_OUT for a point left out of the support), and where its result goes.
  // With every point, in cell order, so that consecutive queries meet the same cells.
  auto supportOf = [&](std::size_t i) -> std::uint32_t {
    return subset.empty() ? static_cast<std::uint32_t>(i) : impl.position[subset[i]];
  };
  auto resultOf = [&](std::size_t i) -> Result& {
    if (!subset.empty()) return out[i];
    return impl.shared ? out[i] : out[original[i]];  // a shared index's order is the input order
  };
  if (subset.empty()) {
    out.assign(inputs, make(nowhere, true, nullptr));  // points left out of the support have no fit
  } else {
    out.assign(subset.size(), Result{});
  }
  // Where query boxes apply, the queries go in batches, each with the boxes of its own queries, freed
  // with it: their memory stays bounded (at most QUERY_BOX_BATCH / QUERY_BOX_MIN_QUERIES boxes of about
  // 8 kB) whatever the size of the set.
  const std::size_t batch = impl.queryBoxesApply() ? QUERY_BOX_BATCH : std::max<std::size_t>(count, 1);
  if (count == 0) {
    if (progress) progress(0);  // once at the end, as for any set
    return true;
  }
  std::vector<Point2D> queries;
  for (std::size_t begin = 0; begin < count; begin += batch) {
    const std::size_t end = std::min(count, begin + batch);
    std::unique_ptr<Impl::BoxSquares> squares;  // outlives the boxes, which read it while they are built
    std::unique_ptr<QueryBoxes> ownBoxes;
    if (impl.queryBoxesApply()) {
      queries.clear();
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t j = supportOf(i);
        if (j != LEFT_OUT) queries.push_back(points[j]);
      }
      squares = std::make_unique<Impl::BoxSquares>();
      ownBoxes = impl.queryBoxesFor(queries, *squares);
    }
    const QueryBoxes* boxes = ownBoxes.get();
    if (boxes) {  // every box serves at least its queries' first fits: built up front, on every thread
      impl.prepareBoxSquares(*boxes, *squares, threads);
      runOnThreads(
          boxes->boxCount(), threads, nullptr, [&](std::size_t k) { boxes->prepare(k); }, 1);
    }
    const auto offset = [&](std::size_t done) { return progress(begin + done); };
    const bool finished = runOnThreads(
        end - begin, threads, progress ? std::function<bool(std::size_t)>(offset) : nullptr, [&](std::size_t k) {
          const std::uint32_t j = supportOf(begin + k);
          resultOf(begin + k) = j == LEFT_OUT ? make(nowhere, true, boxes) : make(points[j], false, boxes);
        });
    if (!finished) return false;
  }
  return true;
}

bool MlsEngine::projectAll(std::vector<Projection>& out, const ProjectionRule& rule,
                           std::span<const std::size_t> subset, int threads,
                           const std::function<bool(std::size_t done)>& progress) const {
  return projectEach(out, subset, threads, progress, [&](Point2D q, bool leftOut, const QueryBoxes* boxes) {
    if (leftOut) {
      Projection none;
      none.point = q;
      none.fit = undefinedFit(NOT_A_NUMBER);
      return none;
    }
    return impl_->project(q, rule, boxes);
  });
}

bool MlsEngine::projectAllPoints(std::vector<Point2D>& out, const ProjectionRule& rule,
                                 std::span<const std::size_t> subset, int threads,
                                 const std::function<bool(std::size_t done)>& progress) const {
  return projectEach(out, subset, threads, progress, [&](Point2D q, bool leftOut, const QueryBoxes* boxes) {
    return leftOut ? q : impl_->project(q, rule, boxes).point;
  });
}

}  // namespace mls
