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
#include <utility>
#include <vector>

#include "fit/fitKernels.h"
#include "fit/gaussSeries.h"
#include "fit/seriesKernels.h"

HWY_BEFORE_NAMESPACE();
namespace mls::querybox {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The bounds and lower totals of the columns, and each point's weights m exp(-r^2) and m exp(-2 r^2)
// into weights and squares (the moments are their power sums).
void Accumulate(const Columns& in, const Shape& shape, Totals& totals, double* weights, double* squares) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  const std::size_t N = hn::Lanes(d);
  const std::size_t bounds = static_cast<std::size_t>(shape.bounds);
  // Per lane: the bounds' sums and the lower totals.
  const std::size_t accumulators = 2 * bounds + 2;
  auto memory = hwy::AllocateAligned<double>(accumulators * N);
  std::fill(memory.get(), memory.get() + accumulators * N, 0.0);
  double* B = memory.get();
  double* C = B + bounds * N;
  double* low = C + bounds * N;  // weight, squares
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
    hn::StoreU(e, d, weights + i);
    hn::StoreU(e2, d, squares + i);
  }
  // The lanes, in order.
  auto lanes = [N](const double* v) {
    double total = 0.0;
    for (std::size_t l = 0; l < N; ++l) total += v[l];
    return total;
  };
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
  // The moments are power sums of the offsets with each point's two weights, in a dense layout (then
  // at momentIndex), made a block of points at a time so that the weights take little room.
  constexpr std::size_t BLOCK = 4096;
  static_assert(BLOCK % COLUMN_PADDING == 0);
  auto dense = [](int order) {
    const std::size_t stride = serieskernels::paddedRow(static_cast<std::size_t>(order) + 1);
    return std::pair(stride, std::vector<double>(static_cast<std::size_t>(order + 1) * stride, 0.0));
  };
  auto [gStride, g] = dense(shape.order);
  auto [hStride, h] = dense(shape.squaresOrder);
  std::vector<double> weights(2 * std::min(BLOCK, columns.count));
  for (std::size_t begin = 0; begin < columns.count; begin += BLOCK) {
    const std::size_t n = std::min(BLOCK, columns.count - begin);
    const double *yx = columns.yx + begin, *yy = columns.yy + begin;
    HWY_DYNAMIC_DISPATCH(Accumulate)
    (Columns{yx, yy, columns.m + begin, n}, shape, totals, weights.data(), weights.data() + n);
    serieskernels::addPowerSums(Columns{yx, yy, weights.data(), n}, shape.order, gStride, g.data());
    serieskernels::addPowerSums(Columns{yx, yy, weights.data() + n, n}, shape.squaresOrder, hStride, h.data());
  }
  auto scatter = [](int order, const std::vector<double>& from, std::size_t stride, double* out) {
    for (int a = 0; a <= order; ++a)
      for (int b = 0; a + b <= order; ++b)
        out[fitkernels::momentIndex(a, b)] += from[static_cast<std::size_t>(a) * stride + static_cast<std::size_t>(b)];
  };
  scatter(shape.order, g, gStride, totals.g);
  scatter(shape.squaresOrder, h, hStride, totals.squares);
}

}  // namespace mls::querybox
#endif  // HWY_ONCE
