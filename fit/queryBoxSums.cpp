// Compiled once per instruction set: foreach_target.h includes this file again for every target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fit/queryBoxSums.cpp"
// As for the fits' passes: the SSE targets gain little over the baseline.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif
#include "fit/queryBoxSums.h"

#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>
// clang-format off
#include <hwy/aligned_allocator.h>
#include <hwy/contrib/math/math-inl.h>  // after highway.h, once per target
// clang-format on

#include <algorithm>
#include <cstring>

#include "fit/fitKernels.h"
#include "fit/gaussSeries.h"

HWY_BEFORE_NAMESPACE();
namespace mls::querybox {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Adds to out, for k = 0..order and j = 0..k in that order, the lane-wise products of the x power
// k - j (xPowers, weight included) and the y power j (yPowers): N doubles a moment.
HWY_INLINE void addProducts(const double* xPowers, const double* yPowers, int order, std::size_t N, double* out) {
  const hn::ScalableTag<double> d;
  for (int k = 0; k <= order; ++k) {
    for (int j = 0; j <= k; ++j, out += N) {
      const auto x = hn::Load(d, xPowers + static_cast<std::size_t>(k - j) * N),
                 y = hn::Load(d, yPowers + static_cast<std::size_t>(j) * N);
      hn::Store(hn::MulAdd(x, y, hn::Load(d, out)), d, out);
    }
  }
}

void Accumulate(const Columns& in, const Shape& shape, Totals& totals) {
  using gaussseries::momentCount;
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  const std::size_t N = hn::Lanes(d);
  const std::size_t gCount = static_cast<std::size_t>(momentCount(shape.order));
  const std::size_t hCount = static_cast<std::size_t>(momentCount(shape.squaresOrder));
  const std::size_t bounds = static_cast<std::size_t>(shape.bounds);
  const std::size_t powers = static_cast<std::size_t>(shape.order) + 1;
  // Per lane: the accumulators, then the powers of the current points.
  const std::size_t accumulators = gCount + hCount + 2 * bounds + 2;
  auto memory = hwy::AllocateAligned<double>((accumulators + 3 * powers) * N);
  std::fill(memory.get(), memory.get() + (accumulators + 3 * powers) * N, 0.0);
  double* G = memory.get();
  double* H = G + gCount * N;
  double* B = H + hCount * N;
  double* C = B + bounds * N;
  double* low = C + bounds * N;  // weight, squares
  double* px = low + 2 * N;      // m exp(-r^2) yx^k
  double* qx = px + powers * N;  // m exp(-2 r^2) yx^k
  double* py = qx + powers * N;  // yy^k
  const V one = hn::Set(d, 1.0), twoTau = hn::Set(d, 2.0 * shape.tau), shift = hn::Set(d, shape.shift);
  for (std::size_t i = 0; i < in.count; i += N) {
    const V yx = hn::LoadU(d, in.yx + i), yy = hn::LoadU(d, in.yy + i), m = hn::LoadU(d, in.m + i);
    const V r2 = hn::MulAdd(yx, yx, hn::Mul(yy, yy)), r = hn::Sqrt(r2);
    const V gauss = hn::Exp(d, hn::Neg(r2));
    const V e = hn::Mul(m, gauss), e2 = hn::Mul(e, gauss);
    // The bounds: R_P(z) = z^(P+1) / (P+1)! e^z for z = 2 tau r and 4 tau r.
    const V z = hn::Mul(twoTau, r), z2 = hn::Add(z, z);
    const V grow = hn::Exp(d, z), shrink = hn::Div(one, grow);
    const V s = hn::Add(r, shift), s2 = hn::Mul(s, s);
    const V ef = hn::Mul(e, hn::Max(one, hn::Mul(s2, s2)));
    V term = hn::Mul(z, grow), term2 = hn::Mul(z2, hn::Mul(grow, grow));
    for (std::size_t p = 0; p < bounds; ++p) {
      hn::Store(hn::MulAdd(ef, term, hn::Load(d, B + p * N)), d, B + p * N);
      hn::Store(hn::MulAdd(e2, term2, hn::Load(d, C + p * N)), d, C + p * N);
      const V next = hn::Set(d, 1.0 / static_cast<double>(p + 2));
      term = hn::Mul(term, hn::Mul(z, next));
      term2 = hn::Mul(term2, hn::Mul(z2, next));
    }
    hn::Store(hn::MulAdd(e, shrink, hn::Load(d, low)), d, low);
    hn::Store(hn::MulAdd(e2, hn::Mul(shrink, shrink), hn::Load(d, low + N)), d, low + N);
    // Powers, then the moments: each a product of an x power (with the weight) and a y power.
    hn::Store(e, d, px);
    hn::Store(e2, d, qx);
    hn::Store(one, d, py);
    for (std::size_t k = 1; k < powers; ++k) {
      hn::Store(hn::Mul(hn::Load(d, px + (k - 1) * N), yx), d, px + k * N);
      hn::Store(hn::Mul(hn::Load(d, qx + (k - 1) * N), yx), d, qx + k * N);
      hn::Store(hn::Mul(hn::Load(d, py + (k - 1) * N), yy), d, py + k * N);
    }
    addProducts(px, py, shape.order, N, G);
    addProducts(qx, py, shape.squaresOrder, N, H);
  }
  // The lanes, in order.
  auto lanes = [N](const double* v) {
    double total = 0.0;
    for (std::size_t l = 0; l < N; ++l) total += v[l];
    return total;
  };
  for (std::size_t k = 0; k < gCount; ++k) totals.g[k] += lanes(G + k * N);
  for (std::size_t k = 0; k < hCount; ++k) totals.squares[k] += lanes(H + k * N);
  for (std::size_t p = 0; p < bounds; ++p) {
    totals.b[p] += lanes(B + p * N);
    totals.c[p] += lanes(C + p * N);
  }
  totals.lowWeight += lanes(low);
  totals.lowSquares += lanes(low + N);
}

}  // namespace HWY_NAMESPACE
}  // namespace mls::querybox
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace mls::querybox {

HWY_EXPORT(Accumulate);

void accumulate(const Columns& columns, const Shape& shape, Totals& totals) {
  HWY_DYNAMIC_DISPATCH(Accumulate)(columns, shape, totals);
}

}  // namespace mls::querybox
#endif  // HWY_ONCE
