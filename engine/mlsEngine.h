#pragma once
// The whole-set MLS engine: local fits, projections and diagnostics for any query point, computed
// from the points near it only.
//
// The points are held in a NeighbourIndex (a uniform grid, points reordered by cell). A query sums the
// weights and moments of the cells within a certified reach of it: the reach is chosen per query so
// that the weight of every point left out is provably below a relative bound of the weight kept (the
// nearest point's weight counts towards the kept total), so a pruned fit equals the fit over all
// points within rounding (see certifiedReach in engine/reach.h). Kernels without a finite certified
// reach on the data's extent sum every cell.
//
// The engine is immutable after construction and safe to use from many threads at once. It holds a
// copy of the points (reordered); the span given to the constructor need not outlive it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/fitResult.h"
#include "util/geometry.h"

namespace mls {

// A weight kernel of the scaled distance x = d / width.
struct Kernel {
  enum class Family {
    GAUSSIAN,       // exp(-x^2)
    INVERSE_POWER,  // 1 / (|x|^power + 1), power > 0
    WENDLAND,       // (1 - x)^4 (4x + 1) for x < 1, else 0: exact finite reach of one width
  };
  Family family = Family::GAUSSIAN;
  int power = 0;  // INVERSE_POWER only

  static Kernel gaussian() { return {Family::GAUSSIAN, 0}; }
  static Kernel inversePower(int n) { return {Family::INVERSE_POWER, n}; }
  static Kernel wendland() { return {Family::WENDLAND, 0}; }
  // The viewer's weight type: 0 Gaussian, n > 0 inverse power n. Empty for a negative type.
  static std::optional<Kernel> fromWeightType(int weightType);
  // "gaussian", "inverse1" ... "inverse8" (any n > 0), "wendland"; empty for any other name.
  static std::optional<Kernel> parse(std::string_view name);
  std::string name() const;

  double operator()(double x) const;  // the kernel at x = d / width
  bool operator==(const Kernel&) const = default;
};

// How the width of a query is chosen: a fixed width, or factor times the distance from the query to
// its k-th nearest point (adaptive, for data whose density varies).
struct WidthRule {
  double width = 0.0;     // used when neighbours == 0; must be > 0 then
  int neighbours = 0;     // k > 0: adaptive width
  double factor = 1.0;    // multiplies the k-th neighbour distance
};

// Quality of one local fit, computed from the sums of that fit (no second pass over the points).
struct FitDiagnostics {
  double totalWeight = 0.0;           // sum w (after any common rescaling of tiny weights: see fits)
  double effectiveNeighbours = 0.0;   // (sum w)^2 / sum w^2
  double eigenvalueRatio = 0.0;       // smaller / larger eigenvalue of the weighted scatter, in [0, 1]
  double curvature = 0.0;             // signed curvature of the fitted quadratic at the foot
  double rmsResidual = 0.0;           // weighted RMS of the points' distances from the quadratic
  bool stable = false;                // see MlsEngine::STABLE_* for the rule
};

// One local fit: the line, the quadratic over it (in the frame foot, tangent, normal), the width used
// and the diagnostics. Not finite (line.isFinite() false) when the query had no weight at all.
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
  double lastStep = 0.0;  // 0 when no step was taken
  bool converged = false;  // the last step moved less than tolerance * width
  PointFit fit;
};

struct EngineOptions {
  bool prune = true;              // false: every fit sums all points (the reference for pruning)
  double relativeBound = 1e-17;   // neglected weight (and moments) below this share of the kept
};

class NeighbourIndex;

class MlsEngine {
 public:
  // Not stable when fewer effective neighbours than this...
  static constexpr double STABLE_MIN_NEIGHBOURS = 3.0;
  // ...or when the 2x2 scatter or the quadratic's normal equations are worse conditioned than this
  // (ratio of the smaller to the larger eigenvalue below it).
  static constexpr double STABLE_MIN_CONDITION = 1e-12;

  MlsEngine(std::span<const Point2D> points, Kernel kernel, WidthRule width, EngineOptions options = {});
  ~MlsEngine();
  MlsEngine(MlsEngine&&) noexcept;
  MlsEngine& operator=(MlsEngine&&) noexcept;

  std::size_t size() const;
  const NeighbourIndex& index() const;
  Kernel kernel() const;
  WidthRule widthRule() const;

  // The width used at q (the fixed width, or the adaptive one).
  double widthAt(Point2D q) const;
  // Line, quadratic and diagnostics at q.
  PointFit fit(Point2D q) const;
  // One projection step from q, as the viewer's projection: the point of q's quadratic above q.
  Point2D projectOnce(Point2D q) const;
  // Repeats projectOnce from q until a step moves less than tolerance * width or maxSteps steps were
  // taken. maxSteps 0 fits at q without moving it.
  Projection project(Point2D q, int maxSteps, double tolerance) const;

  // Projects every point of the set (subset empty) or the points whose indices are in subset, with
  // the whole set as support. Results are in the order of the input (or of subset) and identical
  // whatever the thread count. threads 0: all cores. progress, when set, is called now and then from
  // one thread with the number of points done; returning false cancels (remaining results are left
  // default-constructed and the call returns false).
  bool projectAll(std::vector<Projection>& out, int maxSteps, double tolerance,
                  std::span<const std::size_t> subset = {}, int threads = 0,
                  const std::function<bool(std::size_t done)>& progress = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mls
