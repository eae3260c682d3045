// Compiled once per instruction set: foreach_target.h includes this file again for every target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fit/fitKernels.cpp"
// The SSE targets gain little over the baseline for these passes and double the compile time.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif
#include "fit/fitKernels.h"

#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace fitkernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// Points summed into the vector accumulators before these are added to the running totals: keeps
// the summation error of long passes to that of blocks plus that of the block count.
constexpr std::size_t BLOCK = 1024;
// Points whose weights are computed ahead of their sums (a multiple of every vector length).
constexpr std::size_t CHUNK = 256;

// v * (hi + lo), for a reciprocal hi + lo: as close to a division as to one rounding, without one.
HWY_INLINE V scaled(V v, V hi, V lo) { return hn::MulAdd(v, lo, hn::Mul(v, hi)); }

// e^x for LOG_SMALLEST_WEIGHT <= x <= 0 (within 0.9 units in the last place): x = k ln 2 + r with
// |r| <= ln 2 / 2, e^r by its Taylor polynomial of degree 13, and k added to the exponent bits. The
// range needs no checks for overflow or subnormal results. The terms of degree 4 and more are paired
// up in powers of r^2 and r^4 (Estrin's scheme), which keeps the chain of dependent operations short
// so that the processor overlaps many points; the first four are added last, one by one, for accuracy.
HWY_INLINE V expNonPositive(D d, V x) {
  const hn::RebindToUnsigned<D> du;
  const V magic = hn::Set(d, 0x1.8p52);  // adding it rounds to an integer, kept in the low bits
  const V shifted = hn::MulAdd(x, hn::Set(d, 1.4426950408889634), magic);
  const V k = hn::Sub(shifted, magic);
  V r = hn::NegMulAdd(k, hn::Set(d, 0x1.62e42fefa39efp-1), x);  // ln 2 in two parts
  r = hn::NegMulAdd(k, hn::Set(d, 0x1.abc9e3b39803fp-56), r);
  const V r2 = hn::Mul(r, r), r4 = hn::Mul(r2, r2);
  auto terms = [&](double c0, double c1) { return hn::MulAdd(hn::Set(d, c1), r, hn::Set(d, c0)); };  // c0 + c1 r
  const V t45 = terms(1.0 / 24, 1.0 / 120), t67 = terms(1.0 / 720, 1.0 / 5040);
  const V t89 = terms(1.0 / 40320, 1.0 / 362880), t1011 = terms(1.0 / 3628800, 1.0 / 39916800);
  const V t1213 = terms(1.0 / 479001600, 1.0 / 6227020800);
  const V t47 = hn::MulAdd(t67, r2, t45), t811 = hn::MulAdd(t1011, r2, t89);
  const V t413 = hn::MulAdd(hn::MulAdd(t1213, r4, t811), r4, t47);  // sum of r^(i-4) / i!, i = 4..13
  V p = hn::MulAdd(t413, r, hn::Set(d, 1.0 / 6));
  p = hn::MulAdd(p, r, hn::Set(d, 0.5));
  p = hn::MulAdd(p, r, hn::Set(d, 1.0));
  p = hn::MulAdd(p, r, hn::Set(d, 1.0));
  // 2^k: the low bits of shifted hold k; moved into the exponent field and added to p's.
  const auto scale = hn::ShiftLeft<52>(hn::BitCast(du, shifted));
  return hn::BitCast(d, hn::Add(hn::BitCast(du, p), scale));
}

// exp(logScale - x^2), x^2 = d^2 / width^2. Weights below exp(LOG_SMALLEST_WEIGHT) are 0. Neither
// the exponential nor the moments then meet subnormal numbers, which cost the processor a slow assist
// per operation: exp is evaluated at no smaller argument, and a weight times the fourth power of a
// distance of the points' scale stays far above the subnormal range.
struct Gaussian {
  static constexpr bool AHEAD = true;  // computed a chunk ahead of the sums
  // The weight is exp of an exponent: a robust pass adds its own exponent and takes one exp for both.
  static constexpr bool EXPONENTIAL = true;
  V invWidth2, invWidth2Lo, shift, limit;
  Gaussian(D d, const Pass& pass)
      : invWidth2(hn::Set(d, pass.invWidth2)),
        invWidth2Lo(hn::Set(d, pass.invWidth2Lo)),
        shift(hn::Set(d, pass.logScale)),
        limit(hn::Set(d, LOG_SMALLEST_WEIGHT)) {}
  // logScale - d^2 (hi + lo), each product fused into its subtraction.
  HWY_INLINE V exponent(V distance2) const {
    return hn::NegMulAdd(distance2, invWidth2Lo, hn::NegMulAdd(distance2, invWidth2, shift));
  }
  // exp(exponent), 0 below exp(LOG_SMALLEST_WEIGHT) (and for a NaN exponent).
  HWY_INLINE V fromExponent(D d, V e) const {
    return hn::IfThenElseZero(hn::Gt(e, limit), expNonPositive(d, hn::Max(e, limit)));
  }
  HWY_INLINE V operator()(D d, V distance2) const { return fromExponent(d, exponent(distance2)); }
};

template <class Weight>
constexpr bool isExponential() {
  if constexpr (requires { Weight::EXPONENTIAL; }) {
    return Weight::EXPONENTIAL;
  } else {
    return false;
  }
}

template <int N>
HWY_INLINE V power(V x) {
  if constexpr (N == 1) {
    return x;
  } else if constexpr (N % 2 == 0) {
    const V half = power<N / 2>(x);
    return hn::Mul(half, half);
  } else {
    return hn::Mul(x, power<N - 1>(x));
  }
}

// The reciprocals of the width and the scale of the weights for the inverse powers.
struct Scales {
  // Computed point by point with the sums: the divisions' throughput bounds the pass, and the sums
  // fill the time in between.
  static constexpr bool AHEAD = false;
  V invWidth, invWidthLo, invWidth2, invWidth2Lo, one, scale;
  Scales(D d, const Pass& pass)
      : invWidth(hn::Set(d, pass.invWidth)),
        invWidthLo(hn::Set(d, pass.invWidthLo)),
        invWidth2(hn::Set(d, pass.invWidth2)),
        invWidth2Lo(hn::Set(d, pass.invWidth2Lo)),
        one(hn::Set(d, 1.0)),
        scale(hn::Set(d, pass.logScale == 0.0 ? 1.0 : std::exp(pass.logScale))) {}
  HWY_INLINE V x(V distance2) const { return scaled(hn::Sqrt(distance2), invWidth, invWidthLo); }
  HWY_INLINE V x2(V distance2) const { return scaled(distance2, invWidth2, invWidth2Lo); }
};

// exp(logScale) / (|x|^N + 1), the power taken by multiplication: x^2 = d^2 / width^2, |x| = d / |width|.
template <int N>
struct Inverse : Scales {
  Inverse(D d, const Pass& pass) : Scales(d, pass) {}
  HWY_INLINE V operator()(D, V distance2) const {
    V xn;
    if constexpr (N % 2 == 0) {
      xn = power<N / 2>(x2(distance2));
    } else if constexpr (N == 1) {
      xn = x(distance2);
    } else {
      xn = hn::Mul(x(distance2), power<(N - 1) / 2>(x2(distance2)));
    }
    return hn::Div(scale, hn::Add(xn, one));
  }
};

// The same for any order n > 0, by repeated squaring.
struct InverseAny : Scales {
  int order;
  InverseAny(D d, const Pass& pass) : Scales(d, pass), order(pass.weightType) {}
  HWY_INLINE V operator()(D, V distance2) const {
    V xn = (order & 1) ? x(distance2) : one;
    V base = x2(distance2);
    for (int e = order / 2; e > 0; e >>= 1) {
      if (e & 1) xn = hn::Mul(xn, base);
      if (e > 1) base = hn::Mul(base, base);
    }
    return hn::Div(scale, hn::Add(xn, one));
  }
};

// exp(logScale) (1 - x)^4 (4x + 1) for x = d / width < 1, else 0: the compact kernel.
struct Wendland : Scales {
  V four;
  Wendland(D d, const Pass& pass) : Scales(d, pass), four(hn::Set(d, 4.0)) {}
  HWY_INLINE V operator()(D d, V distance2) const {
    const V xv = x(distance2);
    const V t = hn::Max(hn::Sub(one, xv), hn::Zero(d));
    const V t2 = hn::Mul(t, t);
    return hn::Mul(hn::Mul(t2, t2), hn::Mul(scale, hn::MulAdd(four, xv, one)));
  }
};

// What each point adds: acc receives the weighted terms of one vector of points.
struct WeightSum {
  static constexpr int K = sumCount(Sums::WEIGHTS);
  WeightSum(D, const Pass&) {}
  HWY_INLINE void operator()(V* acc, V, V, V, V, V w, V) const { acc[0] = hn::Add(acc[0], w); }
};

struct LineSums {
  static constexpr int K = sumCount(Sums::LINE);
  V cx, cy;
  LineSums(D d, const Pass& pass) : cx(hn::Set(d, pass.cx)), cy(hn::Set(d, pass.cy)) {}
  HWY_INLINE void operator()(V* acc, V px, V py, V, V, V w, V) const {
    const V ex = hn::Sub(px, cx), ey = hn::Sub(py, cy);
    const V wx = hn::Mul(w, ex), wy = hn::Mul(w, ey);
    acc[0] = hn::Add(acc[0], w);
    acc[1] = hn::Add(acc[1], wx);
    acc[2] = hn::Add(acc[2], wy);
    acc[3] = hn::MulAdd(wx, ex, acc[3]);
    acc[4] = hn::MulAdd(wx, ey, acc[4]);
    acc[5] = hn::MulAdd(wy, ey, acc[5]);
  }
};

struct MomentSums {
  static constexpr int K = sumCount(Sums::MOMENTS);
  MomentSums(D, const Pass&) {}
  HWY_INLINE void operator()(V* acc, V, V, V dx, V dy, V w, V) const { add(acc, dx, dy, w); }
  static HWY_INLINE void add(V* acc, V dx, V dy, V w) {
    const V wx = hn::Mul(w, dx), wy = hn::Mul(w, dy);
    const V wxx = hn::Mul(wx, dx), wxy = hn::Mul(wx, dy), wyy = hn::Mul(wy, dy);
    const V wxxx = hn::Mul(wxx, dx), wxxy = hn::Mul(wxx, dy), wxyy = hn::Mul(wxy, dy), wyyy = hn::Mul(wyy, dy);
    acc[0] = hn::Add(acc[0], w);
    acc[1] = hn::Add(acc[1], wx);
    acc[2] = hn::Add(acc[2], wy);
    acc[3] = hn::Add(acc[3], wxx);
    acc[4] = hn::Add(acc[4], wxy);
    acc[5] = hn::Add(acc[5], wyy);
    acc[6] = hn::Add(acc[6], wxxx);
    acc[7] = hn::Add(acc[7], wxxy);
    acc[8] = hn::Add(acc[8], wxyy);
    acc[9] = hn::Add(acc[9], wyyy);
    acc[10] = hn::MulAdd(wxxx, dx, acc[10]);
    acc[11] = hn::MulAdd(wxxx, dy, acc[11]);
    acc[12] = hn::MulAdd(wxxy, dy, acc[12]);
    acc[13] = hn::MulAdd(wxyy, dy, acc[13]);
    acc[14] = hn::MulAdd(wyyy, dy, acc[14]);
  }
};

struct QuadraticSums {
  static constexpr int K = sumCount(Sums::QUADRATIC);
  V cx, cy, tx, ty, nx, ny;
  QuadraticSums(D d, const Pass& pass)
      : cx(hn::Set(d, pass.cx)),
        cy(hn::Set(d, pass.cy)),
        tx(hn::Set(d, pass.tx)),
        ty(hn::Set(d, pass.ty)),
        nx(hn::Set(d, pass.nx)),
        ny(hn::Set(d, pass.ny)) {}
  HWY_INLINE void operator()(V* acc, V px, V py, V, V, V w, V) const {
    const V gx = hn::Sub(px, cx), gy = hn::Sub(py, cy);
    const V u = hn::MulAdd(gx, tx, hn::Mul(gy, ty));
    const V v = hn::MulAdd(gx, nx, hn::Mul(gy, ny));
    const V wu = hn::Mul(w, u), wuu = hn::Mul(wu, u), wuuu = hn::Mul(wuu, u);
    acc[0] = hn::Add(acc[0], w);
    acc[1] = hn::Add(acc[1], wu);
    acc[2] = hn::Add(acc[2], wuu);
    acc[3] = hn::Add(acc[3], wuuu);
    acc[4] = hn::MulAdd(wuuu, u, acc[4]);
    acc[5] = hn::MulAdd(w, v, acc[5]);
    acc[6] = hn::MulAdd(wu, v, acc[6]);
    acc[7] = hn::MulAdd(wuu, v, acc[7]);
  }
};

// The QUADRATIC sums, sum w*v^2 and sum w^2.
struct FrameSums {
  static constexpr int K = sumCount(Sums::FRAME);
  QuadraticSums quadratic;
  FrameSums(D d, const Pass& pass) : quadratic(d, pass) {}
  HWY_INLINE void operator()(V* acc, V px, V py, V dx, V dy, V w, V s) const {
    quadratic(acc, px, py, dx, dy, w, s);
    const V v = hn::MulAdd(hn::Sub(px, quadratic.cx), quadratic.nx, hn::Mul(hn::Sub(py, quadratic.cy), quadratic.ny));
    acc[8] = hn::MulAdd(hn::Mul(w, v), v, acc[8]);
    acc[9] = hn::MulAdd(w, s, acc[9]);
  }
};

// The moments about the centre, and the sum of the squared weights.
struct CentredMomentSums {
  static constexpr int K = sumCount(Sums::CENTRED_MOMENTS);
  V cx, cy;
  CentredMomentSums(D d, const Pass& pass) : cx(hn::Set(d, pass.cx)), cy(hn::Set(d, pass.cy)) {}
  HWY_INLINE void operator()(V* acc, V px, V py, V, V, V w, V s) const {
    MomentSums::add(acc, hn::Sub(px, cx), hn::Sub(py, cy), w);
    acc[CENTRED_SQUARES] = hn::MulAdd(w, s, acc[CENTRED_SQUARES]);
  }
};

constexpr std::size_t MAX_DOUBLES = HWY_MAX_BYTES / sizeof(double);

// The normals of the points [first, first + count), count <= lanes; lanes beyond them (0, 0).
HWY_INLINE void loadNormals(D d, const double* normals, std::size_t first, std::size_t count, V& ax, V& ay) {
  if (count == hn::Lanes(d)) {
    hn::LoadInterleaved2(d, normals + 2 * first, ax, ay);
    return;
  }
  HWY_ALIGN double buffer[2 * MAX_DOUBLES] = {};
  for (std::size_t j = 0; j < count; ++j) {
    buffer[2 * j] = normals[2 * (first + j)];
    buffer[2 * j + 1] = normals[2 * (first + j) + 1];
  }
  hn::LoadInterleaved2(d, buffer, ax, ay);
}

// The sums of Inner with every weight multiplied by the robust factor (RobustWeights).
template <class Inner>
struct RobustStep {
  static constexpr int K = Inner::K;
  static constexpr bool ROBUST = true;
  Inner inner;
  const double* normals;
  V fx, fy, tx, ty, nx, ny, c0, c1, c2, twoC2, invResidual2, invNormal2, one, limit;
  RobustStep(D d, const Pass& pass)
      : inner(d, pass),
        normals(pass.robust->normals),
        fx(hn::Set(d, pass.robust->fx)),
        fy(hn::Set(d, pass.robust->fy)),
        tx(hn::Set(d, pass.robust->tx)),
        ty(hn::Set(d, pass.robust->ty)),
        nx(hn::Set(d, pass.robust->nx)),
        ny(hn::Set(d, pass.robust->ny)),
        c0(hn::Set(d, pass.robust->c0)),
        c1(hn::Set(d, pass.robust->c1)),
        c2(hn::Set(d, pass.robust->c2)),
        twoC2(hn::Set(d, 2.0 * pass.robust->c2)),
        invResidual2(hn::Set(d, pass.robust->invResidual2)),
        invNormal2(hn::Set(d, pass.robust->invNormal2)),
        one(hn::Set(d, 1.0)),
        limit(hn::Set(d, LOG_SMALLEST_WEIGHT)) {}
  // The log of the factor of the points [first, first + count) (count <= lanes; lanes beyond them read
  // the normal (0, 0)).
  HWY_INLINE V exponent(V px, V py, std::size_t first, std::size_t count) const {
    const D d;
    V ax, ay;
    loadNormals(d, normals, first, count, ax, ay);
    const V gx = hn::Sub(px, fx), gy = hn::Sub(py, fy);
    const V u = hn::MulAdd(gx, tx, hn::Mul(gy, ty));
    const V v = hn::MulAdd(gx, nx, hn::Mul(gy, ny));
    const V r = hn::Sub(v, hn::MulAdd(hn::MulAdd(u, c2, c1), u, c0));
    const V slope = hn::MulAdd(twoC2, u, c1);  // the fit's normal at u is (-slope, 1) / sqrt(1 + slope^2)
    const V a = hn::MulAdd(ax, tx, hn::Mul(ay, ty)), b = hn::MulAdd(ax, nx, hn::Mul(ay, ny));
    const V cross = hn::MulAdd(slope, b, a);
    const V sin2 = hn::Div(hn::Mul(cross, cross), hn::MulAdd(slope, slope, one));
    return hn::Neg(hn::MulAdd(hn::Mul(r, r), invResidual2, hn::Mul(sin2, invNormal2)));
  }
  // The sums of the kernel weights w (times the multiplicities) and s (alone) times the factor.
  HWY_INLINE void reweighted(V* acc, V px, V py, V dx, V dy, V w, V s, std::size_t first, std::size_t count) const {
    const D d;
    const V e = exponent(px, py, first, count);
    const V factor = hn::IfThenElseZero(hn::Gt(e, limit), expNonPositive(d, hn::Max(e, limit)));
    inner(acc, px, py, dx, dy, hn::Mul(w, factor), hn::Mul(s, factor));
  }
};

template <class Step>
constexpr bool isRobust() {
  if constexpr (requires { Step::ROBUST; }) {
    return Step::ROBUST;
  } else {
    return false;
  }
}

// One vector of points [first, first + count) into acc.
// w is the point's weight times its multiplicity, s its weight alone (the partner of w in the sum of
// squared weights).
template <class Step>
HWY_INLINE void stepAt(const Step& step, V* acc, V px, V py, V dx, V dy, V w, V s, std::size_t first,
                       std::size_t count) {
  if constexpr (isRobust<Step>()) {
    step.reweighted(acc, px, py, dx, dy, w, s, first, count);
  } else {
    (void)first;
    (void)count;
    step(acc, px, py, dx, dy, w, s);
  }
}

// A robust pass over exponential (Gaussian) weights takes one exp per point for the kernel weight and
// the robust factor together: exp(kernel exponent + robust exponent), 0 where the sum is below
// LOG_SMALLEST_WEIGHT. The product of the two exps differs from it by rounding only (and where it is
// below exp(LOG_SMALLEST_WEIGHT), by less than that).
template <class Weight, class Step>
constexpr bool combinesExp() {
  return isRobust<Step>() && isExponential<Weight>();
}

// The weight of the points [first, first + count) (count <= lanes) at squared distance distance2: the
// kernel's, or with combinesExp the kernel's times the robust factor.
template <class Weight, class Step>
HWY_INLINE V weightAt(const Weight& weight, const Step& step, V px, V py, V distance2, std::size_t first,
                      std::size_t count) {
  const D d;
  if constexpr (combinesExp<Weight, Step>()) {
    return weight.fromExponent(d, hn::Add(weight.exponent(distance2), step.exponent(px, py, first, count)));
  } else {
    (void)step, (void)px, (void)py, (void)first, (void)count;
    return weight(d, distance2);
  }
}

// The multiplicities of the points [first, first + count), count < lanes; lanes beyond them 0.
HWY_INLINE V loadMultiplicityTail(D d, const double* multiplicity, std::size_t first, std::size_t count) {
  HWY_ALIGN double buffer[MAX_DOUBLES] = {};
  for (std::size_t j = 0; j < count; ++j) buffer[j] = multiplicity[first + j];
  return hn::Load(d, buffer);
}

// Loads the last count < lanes points, the lanes beyond them set to q. Where the instruction set has
// masked loads (AVX2 and later), straight from the points: a copy through memory would stall the
// vector load on the scalar stores before it, on every range of a query.
HWY_INLINE void loadTail(D d, const Pass& pass, std::size_t first, std::size_t count, V& px, V& py) {
#if HWY_TARGET <= HWY_AVX2
  const std::size_t lanes = hn::Lanes(d), doubles = 2 * count;
  const double* from = pass.xy + 2 * first;
  const V low = hn::MaskedLoad(hn::FirstN(d, std::min(doubles, lanes)), d, from);
  const V high = hn::MaskedLoad(hn::FirstN(d, doubles > lanes ? doubles - lanes : 0), d, from + lanes);
  const auto valid = hn::FirstN(d, count);
  px = hn::IfThenElse(valid, hn::ConcatEven(d, high, low), hn::Set(d, pass.qx));
  py = hn::IfThenElse(valid, hn::ConcatOdd(d, high, low), hn::Set(d, pass.qy));
#else
  HWY_ALIGN double buffer[2 * MAX_DOUBLES];
  for (std::size_t j = 0; j < hn::Lanes(d); ++j) {
    buffer[2 * j] = j < count ? pass.xy[2 * (first + j)] : pass.qx;
    buffer[2 * j + 1] = j < count ? pass.xy[2 * (first + j) + 1] : pass.qy;
  }
  hn::LoadInterleaved2(d, buffer, px, py);
#endif
}

// Adds the terms of the points [begin, end) to total.
template <class Weight, class Step>
HWY_INLINE void accumulate(const Pass& pass, const Weight& weight, const Step& step, std::size_t begin, std::size_t end,
                           V* total) {
  constexpr int K = Step::K;
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  const V qx = hn::Set(d, pass.qx), qy = hn::Set(d, pass.qy);
  const double* multiplicity = pass.multiplicity;
  std::size_t i = begin;
  const std::size_t fullEnd = begin + (end - begin) / lanes * lanes;
  while (i < fullEnd) {
    const std::size_t blockEnd = std::min(fullEnd, i + BLOCK);
    V acc[K];
    for (int k = 0; k < K; ++k) acc[k] = hn::Zero(d);
    if constexpr (K == 1 || !Weight::AHEAD) {
      for (; i < blockEnd; i += lanes) {
        V px, py;
        hn::LoadInterleaved2(d, pass.xy + 2 * i, px, py);
        const V dx = hn::Sub(px, qx), dy = hn::Sub(py, qy);
        const V s = weight(d, hn::MulAdd(dx, dx, hn::Mul(dy, dy)));
        const V w = multiplicity ? hn::Mul(s, hn::LoadU(d, multiplicity + i)) : s;
        stepAt(step, acc, px, py, dx, dy, w, s, i, lanes);
      }
    } else {
      // The weights of a chunk first, then the sums: a long chain of dependent operations per point
      // (the exponential) would otherwise keep the processor from overlapping enough points.
      HWY_ALIGN double xs[CHUNK], ys[CHUNK], ws[CHUNK];
      while (i < blockEnd) {
        const std::size_t count = std::min(CHUNK, blockEnd - i);
        for (std::size_t j = 0; j < count; j += lanes) {
          V px, py;
          hn::LoadInterleaved2(d, pass.xy + 2 * (i + j), px, py);
          const V dx = hn::Sub(px, qx), dy = hn::Sub(py, qy);
          hn::Store(px, d, xs + j);
          hn::Store(py, d, ys + j);
          hn::Store(weightAt(weight, step, px, py, hn::MulAdd(dx, dx, hn::Mul(dy, dy)), i + j, lanes), d, ws + j);
        }
        for (std::size_t j = 0; j < count; j += lanes) {
          const V px = hn::Load(d, xs + j), py = hn::Load(d, ys + j), s = hn::Load(d, ws + j);
          const V dx = hn::Sub(px, qx), dy = hn::Sub(py, qy);
          const V w = multiplicity ? hn::Mul(s, hn::LoadU(d, multiplicity + i + j)) : s;
          if constexpr (combinesExp<Weight, Step>()) {
            step.inner(acc, px, py, dx, dy, w, s);  // reweighted already
          } else {
            stepAt(step, acc, px, py, dx, dy, w, s, i + j, lanes);
          }
        }
        i += count;
      }
    }
    for (int k = 0; k < K; ++k) total[k] = hn::Add(total[k], acc[k]);
  }
  if (i < end) {
    V px, py;
    loadTail(d, pass, i, end - i, px, py);
    const V dx = hn::Sub(px, qx), dy = hn::Sub(py, qy);
    const V distance2 = hn::MulAdd(dx, dx, hn::Mul(dy, dy));
    if constexpr (combinesExp<Weight, Step>()) {
      const V s = hn::IfThenElseZero(hn::FirstN(d, end - i), weightAt(weight, step, px, py, distance2, i, end - i));
      const V w = multiplicity ? hn::Mul(s, loadMultiplicityTail(d, multiplicity, i, end - i)) : s;
      step.inner(total, px, py, dx, dy, w, s);
    } else {
      const V s = hn::IfThenElseZero(hn::FirstN(d, end - i), weight(d, distance2));
      const V w = multiplicity ? hn::Mul(s, loadMultiplicityTail(d, multiplicity, i, end - i)) : s;
      stepAt(step, total, px, py, dx, dy, w, s, i, end - i);
    }
  }
}

template <class Weight, class Step>
void sumRanges(const Pass& pass, const Range* ranges, std::size_t rangeCount, double* out) {
  constexpr int K = Step::K;
  const D d;
  const Weight weight(d, pass);
  const Step step(d, pass);
  V total[K];
  for (int k = 0; k < K; ++k) total[k] = hn::Zero(d);
  for (std::size_t r = 0; r < rangeCount; ++r) accumulate(pass, weight, step, ranges[r].begin, ranges[r].end, total);
  for (int k = 0; k < K; ++k) out[k] = hn::GetLane(hn::SumOfLanes(d, total[k]));
}

void minDistance2Range(const Pass& pass, std::size_t begin, std::size_t end, double* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  const V qx = hn::Set(d, pass.qx), qy = hn::Set(d, pass.qy), infinity = hn::Inf(d);
  V smallest = infinity;
  std::size_t i = begin;
  for (; i + lanes <= end; i += lanes) {
    V px, py;
    hn::LoadInterleaved2(d, pass.xy + 2 * i, px, py);
    const V dx = hn::Sub(px, qx), dy = hn::Sub(py, qy);
    smallest = hn::Min(smallest, hn::MulAdd(dx, dx, hn::Mul(dy, dy)));
  }
  if (i < end) {
    V px, py;
    loadTail(d, pass, i, end - i, px, py);
    const V dx = hn::Sub(px, qx), dy = hn::Sub(py, qy);
    smallest = hn::Min(smallest, hn::IfThenElse(hn::FirstN(d, end - i), hn::MulAdd(dx, dx, hn::Mul(dy, dy)), infinity));
  }
  out[0] = hn::GetLane(hn::MinOfLanes(d, smallest));
}

template <class Weight>
void sumRangesWith(const Pass& pass, const Range* ranges, std::size_t rangeCount, double* out) {
  switch (pass.sums) {
    case Sums::WEIGHTS:
      return sumRanges<Weight, WeightSum>(pass, ranges, rangeCount, out);
    case Sums::LINE:
      return sumRanges<Weight, LineSums>(pass, ranges, rangeCount, out);
    case Sums::MOMENTS:
      return sumRanges<Weight, MomentSums>(pass, ranges, rangeCount, out);
    case Sums::QUADRATIC:
      return sumRanges<Weight, QuadraticSums>(pass, ranges, rangeCount, out);
    case Sums::FRAME:
      if (pass.robust) return sumRanges<Weight, RobustStep<FrameSums>>(pass, ranges, rangeCount, out);
      return sumRanges<Weight, FrameSums>(pass, ranges, rangeCount, out);
    case Sums::CENTRED_MOMENTS:
      if (pass.robust) return sumRanges<Weight, RobustStep<CentredMomentSums>>(pass, ranges, rangeCount, out);
      return sumRanges<Weight, CentredMomentSums>(pass, ranges, rangeCount, out);
    case Sums::MIN_DISTANCE2: {
      double smallest = HUGE_VAL;
      for (std::size_t r = 0; r < rangeCount; ++r) {
        double part;
        minDistance2Range(pass, ranges[r].begin, ranges[r].end, &part);
        smallest = std::min(smallest, part);
      }
      out[0] = smallest;
      return;
    }
  }
}

// Calls f with a value of type Tag<Weight> for the weight function of the weight type.
template <class Weight>
struct Tag {
  using type = Weight;
};

template <class F>
void withWeight(int weightType, const F& f) {
  switch (weightType) {
    case WENDLAND:
      return f(Tag<Wendland>{});
    case 0:
      return f(Tag<Gaussian>{});
    case 1:
      return f(Tag<Inverse<1>>{});
    case 2:
      return f(Tag<Inverse<2>>{});
    case 3:
      return f(Tag<Inverse<3>>{});
    case 4:
      return f(Tag<Inverse<4>>{});
    case 6:
      return f(Tag<Inverse<6>>{});
    case 8:
      return f(Tag<Inverse<8>>{});
    default:
      return f(Tag<InverseAny>{});
  }
}

void SumRanges(const Pass& pass, const Range* ranges, std::size_t rangeCount, double* out) {
  withWeight(pass.weightType,
             [&](auto tag) { sumRangesWith<typename decltype(tag)::type>(pass, ranges, rangeCount, out); });
}

void SumRange(const Pass& pass, std::size_t begin, std::size_t end, double* out) {
  const Range range{begin, end};
  SumRanges(pass, &range, 1, out);
}

long long TargetOf() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace fitkernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "fit/fitThreads.h"

namespace fitkernels {

HWY_EXPORT(SumRange);
HWY_EXPORT(SumRanges);
HWY_EXPORT(TargetOf);

namespace {

// Below this many points a pass stays on the calling thread: handing half of it over would cost
// more than it saves.
constexpr std::size_t PARALLEL_MIN = 16384;

struct Job {
  const Pass* pass;
  std::size_t split;
  double parts[2][MAX_SUMS];
};

void runPart(void* context, int part) {
  Job& job = *static_cast<Job*>(context);
  const std::size_t begin = part == 0 ? 0 : job.split;
  const std::size_t end = part == 0 ? job.split : job.pass->count;
  HWY_DYNAMIC_DISPATCH(SumRange)(*job.pass, begin, end, job.parts[part]);
}

}  // namespace

long long compiledTargets() { return HWY_TARGETS; }

long long dispatchedTarget() { return HWY_DYNAMIC_DISPATCH(TargetOf)(); }

void runRanges(const Pass& pass, const Range* ranges, std::size_t rangeCount, double* out) {
  HWY_DYNAMIC_DISPATCH(SumRanges)(pass, ranges, rangeCount, out);
}

void run(const Pass& pass, double* out) {
  // The split is a multiple of 64 points, so both halves start on a vector boundary for any width.
  Job job{&pass, pass.count / 2 / 64 * 64, {}};
  fitthreads::runTwoParts(runPart, &job, pass.count >= PARALLEL_MIN);
  const int count = sumCount(pass.sums);
  for (int k = 0; k < count; ++k) {
    out[k] = pass.sums == Sums::MIN_DISTANCE2 ? std::min(job.parts[0][k], job.parts[1][k])
                                              : job.parts[0][k] + job.parts[1][k];
  }
}

}  // namespace fitkernels
#endif  // HWY_ONCE
