// Compiled once per instruction set: foreach_target.h includes this file again for every target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fit/seriesKernels.cpp"
// As for the fits' passes: the SSE targets gain little over the baseline.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif
#include "fit/seriesKernels.h"

#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>
// clang-format off
#include <hwy/aligned_allocator.h>
// clang-format on

#include <algorithm>

#include "fit/fitKernels.h"

HWY_BEFORE_NAMESPACE();
namespace mls::serieskernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void AddPowerSums(const querybox::Columns& in, int degree, std::size_t stride, double* out) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  constexpr std::size_t N = hn::MaxLanes(d), BLOCK = 8;
  const std::size_t powers = static_cast<std::size_t>(degree) + 1, count = in.count;
  // The powers of every point, by power then point: m u^d for d <= degree and v^d for d < degree +
  // BLOCK (a block of 8 sums may run past the degree; those sums are not kept).
  const std::size_t vPowers = powers + BLOCK - 1;
  auto memory = hwy::AllocateAligned<double>((powers + vPowers) * count);
  double* pu = memory.get();
  double* pv = pu + powers * count;
  for (std::size_t i = 0; i < count; i += N) {
    const V u = hn::LoadU(d, in.yx + i), v = hn::LoadU(d, in.yy + i);
    V a = hn::LoadU(d, in.m + i), b = hn::Set(d, 1.0);
    for (std::size_t k = 0; k < vPowers; ++k) {
      if (k < powers) hn::Store(a, d, pu + k * count + i);
      hn::Store(b, d, pv + k * count + i);
      a = hn::Mul(a, u);
      b = hn::Mul(b, v);
    }
  }
  // Each sum of a block in a register while the points go by.
  HWY_ALIGN double lanes[N];
  for (std::size_t d1 = 0; d1 < powers; ++d1) {
    const double* x = pu + d1 * count;
    for (std::size_t d2 = 0; d1 + d2 < powers; d2 += BLOCK) {
      V sum[BLOCK];
      for (std::size_t j = 0; j < BLOCK; ++j) sum[j] = hn::Zero(d);
      const double* y = pv + d2 * count;
      for (std::size_t i = 0; i < count; i += N) {
        const V xi = hn::Load(d, x + i);
        for (std::size_t j = 0; j < BLOCK; ++j) sum[j] = hn::MulAdd(xi, hn::Load(d, y + j * count + i), sum[j]);
      }
      for (std::size_t j = 0; j < BLOCK && d1 + d2 + j < powers; ++j) {
        hn::Store(sum[j], d, lanes);
        double total = 0.0;
        for (std::size_t l = 0; l < N; ++l) total += lanes[l];
        out[d1 * stride + d2 + j] += total;
      }
    }
  }
}

void AddRowCombination(const double* coefficients, int count, const double* rows, std::size_t rowStride, int length,
                       double* out) {
  const hn::ScalableTag<double> d;
  const std::size_t N = hn::Lanes(d), n = static_cast<std::size_t>(std::max(length, 0));
  for (int i = 0; i < count; ++i) {
    const auto c = hn::Set(d, coefficients[i]);
    const double* row = rows + static_cast<std::size_t>(i) * rowStride;
    for (std::size_t j = 0; j < n; j += N)
      hn::StoreU(hn::MulAdd(c, hn::LoadU(d, row + j), hn::LoadU(d, out + j)), d, out + j);
  }
}

void AddFirstProduct(const double* phi, int rows, const double* m, int count, double* t) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  constexpr std::size_t N = hn::MaxLanes(d), VECTORS = STRIDE / N;
  static_assert(STRIDE % N == 0);
  for (int a = 0; a < rows; ++a) {
    double* row = t + static_cast<std::size_t>(a) * STRIDE;
    const double* coefficients = phi + static_cast<std::size_t>(a) * STRIDE;
    V sum[VECTORS];
    for (std::size_t v = 0; v < VECTORS; ++v) sum[v] = hn::LoadU(d, row + v * N);
    for (int i = 0; i < count; ++i) {
      const V c = hn::Set(d, coefficients[i]);
      const double* from = m + static_cast<std::size_t>(i) * STRIDE;
      for (std::size_t v = 0; v < VECTORS; ++v) sum[v] = hn::MulAdd(c, hn::LoadU(d, from + v * N), sum[v]);
    }
    for (std::size_t v = 0; v < VECTORS; ++v) hn::StoreU(sum[v], d, row + v * N);
  }
}

void Contract(const double* weights, int degree, const double* moments, int extra, double* out) {
  const hn::ScalableTag<double> d;
  const std::size_t N = hn::Lanes(d);
  HWY_ALIGN double lanes[hn::MaxLanes(d)];
  for (int gk = 0; gk <= extra; ++gk)
    for (int gy = 0; gy <= gk; ++gy) {
      const int gx = gk - gy;
      auto sum = hn::Zero(d);
      double tail = 0.0;                   // the last terms of each degree, short of a whole vector
      for (int k = degree; k >= 0; --k) {  // the small high-degree terms first
        // Total degree k: weights at index(k, 0) + j and moments at index(k + gx, gy) + j, j <= k.
        const double* w = weights + fitkernels::momentIndex(k, 0);
        const double* m = moments + fitkernels::momentIndex(k + gx, gy);
        const std::size_t n = static_cast<std::size_t>(k) + 1;
        std::size_t j = 0;
        for (; j + N <= n; j += N) sum = hn::MulAdd(hn::LoadU(d, w + j), hn::LoadU(d, m + j), sum);
        for (; j < n; ++j) tail += w[j] * m[j];
      }
      hn::Store(sum, d, lanes);
      double total = tail;
      for (std::size_t l = 0; l < N; ++l) total += lanes[l];
      out[fitkernels::momentIndex(gx, gy)] = total;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace mls::serieskernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace mls::serieskernels {

HWY_EXPORT(AddPowerSums);
HWY_EXPORT(AddRowCombination);
HWY_EXPORT(Contract);
HWY_EXPORT(AddFirstProduct);

void addPowerSums(const querybox::Columns& points, int degree, std::size_t stride, double* out) {
  HWY_DYNAMIC_DISPATCH(AddPowerSums)(points, degree, stride, out);
}

void addRowCombination(const double* coefficients, int count, const double* rows, std::size_t rowStride, int length,
                       double* out) {
  HWY_DYNAMIC_DISPATCH(AddRowCombination)(coefficients, count, rows, rowStride, length, out);
}

void addFirstProduct(const double* phi, int rows, const double* m, int count, double* t) {
  HWY_DYNAMIC_DISPATCH(AddFirstProduct)(phi, rows, m, count, t);
}

void contract(const double* weights, int degree, const double* moments, int extra, double* out) {
  HWY_DYNAMIC_DISPATCH(Contract)(weights, degree, moments, extra, out);
}

}  // namespace mls::serieskernels
#endif  // HWY_ONCE
