#pragma once
// Vectorised passes over the points for the weighted fits: each pass evaluates the weight of every
// point and accumulates a few weighted sums. The code is compiled for several instruction sets and
// the best one the processor offers is chosen at run time.
//
// A pass runs over all the points (run, split over two threads when long) or over a few ranges of
// them (runRanges, on the calling thread: the neighbour queries of the whole-set engine).

#include <cstddef>

namespace fitkernels {

// What a pass sums. Weights are functions of the distance |p - q|; moments are taken about a centre.
enum class Sums {
  WEIGHTS,          // sum w
  MIN_DISTANCE2,    // the smallest |p - q|^2 (no weights, +infinity for no points)
  LINE,             // sum w, w*ex, w*ey, w*ex*ex, w*ex*ey, w*ey*ey with e = p - centre
  MOMENTS,          // sum w*dx^a*dy^b for a + b <= 4 with d = p - q, at index (a+b)(a+b+1)/2 + b
  QUADRATIC,        // sum w, w*u, w*u^2, w*u^3, w*u^4, w*v, w*u*v, w*u^2*v with u = (p - centre).t,
                    // v = (p - centre).n
  FRAME,            // the QUADRATIC sums, then sum w*v^2 and sum w^2
  CENTRED_MOMENTS,  // sum w*ex^a*ey^b for a + b <= 4 with e = p - centre, at momentIndex(a, b), then
                    // sum w^2 at index CENTRED_SQUARES (for the effective number of neighbours)
};

// How many numbers a pass of each kind stores: the one place these counts are written, used by the
// vectorised steps (their number of accumulators) and by the callers alike.
constexpr int sumCount(Sums sums) {
  switch (sums) {
    case Sums::WEIGHTS:
    case Sums::MIN_DISTANCE2:
      return 1;
    case Sums::LINE:
      return 6;
    case Sums::MOMENTS:
      return 15;
    case Sums::QUADRATIC:
      return 8;
    case Sums::FRAME:
      return sumCount(Sums::QUADRATIC) + 2;
    case Sums::CENTRED_MOMENTS:
      return sumCount(Sums::MOMENTS) + 1;
  }
  return 0;
}

constexpr int MAX_SUMS = sumCount(Sums::CENTRED_MOMENTS);
constexpr int CENTRED_SQUARES = sumCount(Sums::MOMENTS);

// Weight type of the compact Wendland kernel (1 - x)^4 (4x + 1) for x < 1, else 0. An internal code
// of the whole-set engine: the viewer's weight types are 0 and n > 0 only.
constexpr int WENDLAND = -1;

constexpr double LOG_SMALLEST_WEIGHT = -620.0;

// Index of sum w*dx^a*dy^b in the MOMENTS sums.
constexpr int momentIndex(int a, int b) { return (a + b) * (a + b + 1) / 2 + b; }

// Robust reweighting of a pass (CENTRED_MOMENTS and FRAME passes only): every weight is multiplied by
//     exp(-r^2 * invResidual2 - sin^2(a) * invNormal2)
// with r = v - (c0 + c1 u + c2 u^2) the point's offset from the current fit, (u, v) its coordinates in
// the frame (foot, tangent, normal), and a the angle between the point's normal (normals[2i],
// normals[2i + 1], the same order as the points; (0, 0) for none) and the fit's normal at u, unoriented.
// Factors below exp(LOG_SMALLEST_WEIGHT) count as 0. Each factor is at most 1. With Gaussian weights
// the pass takes one exponential per point for the weight and the factor together (their exponents
// added), which differs from the product of the two by rounding only, and counts a product below
// exp(LOG_SMALLEST_WEIGHT) as 0.
struct RobustWeights {
  const double* normals = nullptr;
  double fx = 0.0, fy = 0.0;  // foot
  double tx = 0.0, ty = 0.0;  // tangent
  double nx = 0.0, ny = 0.0;  // normal
  double c0 = 0.0, c1 = 0.0, c2 = 0.0;
  double invResidual2 = 0.0, invNormal2 = 0.0;
};

struct Pass {
  const double* xy = nullptr;  // the points, x0, y0, x1, y1, ...
  std::size_t count = 0;
  Sums sums = Sums::WEIGHTS;
  // 0: Gaussian exp(-x^2), n > 0: 1/(|x|^n + 1), WENDLAND: (1 - x)^4 (4x + 1) cut at 1; x = |p - q| / width
  int weightType = 0;
  // 1 / |width| and 1 / width^2, each as the rounded value and the rest (hi + lo): a reciprocal rounded
  // once for all points would scale every distance by the same error, a systematic change of width.
  double invWidth = 1.0, invWidthLo = 0.0;
  double invWidth2 = 1.0, invWidth2Lo = 0.0;
  double logScale = 0.0;      // every weight is multiplied by exp(logScale)
  double qx = 0.0, qy = 0.0;  // weights are centred on q
  double cx = 0.0, cy = 0.0;  // centre of LINE, QUADRATIC and CENTRED_MOMENTS
  double tx = 0.0, ty = 0.0;  // tangent of QUADRATIC
  double nx = 0.0, ny = 0.0;  // normal of QUADRATIC
  const RobustWeights* robust = nullptr;  // reweighting of CENTRED_MOMENTS and FRAME (none when null)
  // When set, point i stands for multiplicity[i] coincident points: its terms are multiplied by it
  // (the sum of squared weights by it too, not by its square). Null: every point is one.
  const double* multiplicity = nullptr;
};

// True for the weight types that have a vectorised pass: 0 and every n > 0.
inline bool hasKernel(int weightType) { return weightType >= 0; }

// Runs the pass and stores sumCount(pass.sums) numbers in out.
//
// Gaussian weights below exp(LOG_SMALLEST_WEIGHT), about 2^-894, count as 0 (subnormal arithmetic is
// slow): they leave any total above count * 2^-840 unchanged in double precision.
//
// The points are split into two halves at a fixed index and each half is summed in blocks of fixed
// size, the lanes of the vectors kept apart until the end. Large passes run the halves on two
// threads; the result is the same either way, and the same for the same input on the same machine.
void run(const Pass& pass, double* out);

// The instruction sets the passes are compiled for (a mask of Highway targets), and the one the next
// pass will use: for tests that run the passes on every compiled target of the machine.
long long compiledTargets();
long long dispatchedTarget();

// A run of consecutive points [begin, end) of pass.xy.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The pass over the points of the given ranges only (pass.count is not used), on the calling thread:
// the sums of all the ranges, accumulated as one pass in the order given (each range in blocks, its
// last partial vector masked). The result depends only on the points of the ranges and their order.
void runRanges(const Pass& pass, const Range* ranges, std::size_t rangeCount, double* out);

}  // namespace fitkernels
