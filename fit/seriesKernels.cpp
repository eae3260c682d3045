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
#include <utility>

#include "fit/fitKernels.h"

HWY_BEFORE_NAMESPACE();
namespace mls::serieskernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One tile of AddPowerSums below: the sums of two powers of u (x0, x1) by W powers of v (y), their lanes
// at first and second, over n points of a chunk.
template <std::size_t W, class D>
HWY_INLINE void PowerTile(D d, const double* x0, const double* x1, const double* y, std::size_t chunk, std::size_t n,
                          double* first, double* second) {
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  V s0[W], s1[W];
  for (std::size_t j = 0; j < W; ++j) {
    s0[j] = hn::Load(d, first + j * N);
    s1[j] = hn::Load(d, second + j * N);
  }
  for (std::size_t i = 0; i < n; i += N) {
    const V a0 = hn::Load(d, x0 + i), a1 = hn::Load(d, x1 + i);
    for (std::size_t j = 0; j < W; ++j) {
      const V b = hn::Load(d, y + j * chunk + i);
      s0[j] = hn::MulAdd(a0, b, s0[j]);
      s1[j] = hn::MulAdd(a1, b, s1[j]);
    }
  }
  for (std::size_t j = 0; j < W; ++j) {
    hn::Store(s0[j], d, first + j * N);
    hn::Store(s1[j], d, second + j * N);
  }
}

// PowerTile for a width known at run time, 1 to sizeof...(W).
template <std::size_t... W, class D>
HWY_INLINE void PowerTileOf(std::index_sequence<W...>, std::size_t width, D d, const double* x0, const double* x1,
                            const double* y, std::size_t chunk, std::size_t n, double* first, double* second) {
  ((width == W + 1 ? PowerTile<W + 1>(d, x0, x1, y, chunk, n, first, second) : void()), ...);
}

void AddPowerSums(const querybox::Columns& in, int degree, std::size_t stride, double* out) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  // Sums in tiles of two powers of u by up to BLOCK powers of v (as many as the first of the two
  // needs), held in registers while the points of a chunk go by; the chunk's powers and the tiles'
  // lane sums between chunks stay in the first-level cache whatever the number of points.
  constexpr std::size_t N = hn::MaxLanes(d), ROWS = 2, BLOCK = 6, CHUNK = 32;
  static_assert(CHUNK % querybox::COLUMN_PADDING == 0 && querybox::COLUMN_PADDING % N == 0);
  const std::size_t powers = static_cast<std::size_t>(degree) + 1, count = in.count;
  // m u^d for d < uRows (the second row of the last tile may run past the degree; its sums are not
  // kept) and v^d for d < powers.
  const std::size_t uRows = (powers + ROWS - 1) / ROWS * ROWS, vRows = powers;
  auto memory = hwy::AllocateAligned<double>((uRows + vRows) * CHUNK + uRows * vRows * N);
  double* pu = memory.get();
  double* pv = pu + uRows * CHUNK;
  double* lanes = pv + vRows * CHUNK;  // (d1 * vRows + d2) * N
  std::fill(lanes, lanes + uRows * vRows * N, 0.0);
  for (std::size_t begin = 0; begin < count; begin += CHUNK) {
    const std::size_t n = std::min(CHUNK, count - begin);  // a multiple of the columns' padding
    for (std::size_t i = 0; i < n; i += N) {
      const V u = hn::LoadU(d, in.yx + begin + i), v = hn::LoadU(d, in.yy + begin + i);
      V a = hn::LoadU(d, in.m + begin + i), b = hn::Set(d, 1.0);
      for (std::size_t k = 0; k < uRows; ++k) {
        hn::Store(a, d, pu + k * CHUNK + i);
        if (k < vRows) hn::Store(b, d, pv + k * CHUNK + i);
        a = hn::Mul(a, u);
        b = hn::Mul(b, v);
      }
    }
    for (std::size_t d1 = 0; d1 < powers; d1 += ROWS) {
      const double* x0 = pu + d1 * CHUNK;
      const double* x1 = x0 + CHUNK;
      for (std::size_t d2 = 0; d1 + d2 < powers; d2 += BLOCK) {
        double* first = lanes + (d1 * vRows + d2) * N;
        double* second = first + vRows * N;
        const double* y = pv + d2 * CHUNK;
        PowerTileOf(std::make_index_sequence<BLOCK>{}, std::min(BLOCK, powers - d1 - d2), d, x0, x1, y, CHUNK, n, first,
                    second);
      }
    }
  }
  for (std::size_t d1 = 0; d1 < powers; ++d1)
    for (std::size_t d2 = 0; d1 + d2 < powers; ++d2) {
      const double* sum = lanes + (d1 * vRows + d2) * N;
      double total = 0.0;
      for (std::size_t l = 0; l < N; ++l) total += sum[l];
      out[d1 * stride + d2] += total;
    }
}

void AddRowCombination(const double* coefficients, int count, const double* rows, std::size_t rowStride, int length,
                       double* out) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  constexpr std::size_t N = hn::MaxLanes(d), VECTORS = 8;
  const std::size_t n = static_cast<std::size_t>(std::max(length, 0));
  // Up to VECTORS vectors of out in registers while the rows go by.
  for (std::size_t begin = 0; begin < n; begin += VECTORS * N) {
    const std::size_t used = std::min(VECTORS, (n - begin + N - 1) / N);
    V sum[VECTORS];
    for (std::size_t v = 0; v < VECTORS; ++v) sum[v] = v < used ? hn::LoadU(d, out + begin + v * N) : hn::Zero(d);
    for (int i = 0; i < count; ++i) {
      const V c = hn::Set(d, coefficients[i]);
      const double* row = rows + static_cast<std::size_t>(i) * rowStride + begin;
      for (std::size_t v = 0; v < VECTORS; ++v)
        if (v < used) sum[v] = hn::MulAdd(c, hn::LoadU(d, row + v * N), sum[v]);
    }
    for (std::size_t v = 0; v < VECTORS; ++v)
      if (v < used) hn::StoreU(sum[v], d, out + begin + v * N);
  }
}

void AddFirstProduct(const double* phi, int rows, const double* m, int count, double* t) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  constexpr std::size_t N = hn::MaxLanes(d), VECTORS = STRIDE / N;
  static_assert(STRIDE % N == 0);
  // Two rows of t at a time, in registers while the rows of m go by; row i of m is 0 past column
  // count - 1 - i (the cut), so only its vectors up to there are read.
  for (int a = 0; a < rows; a += 2) {
    const bool pair = a + 1 < rows;
    double* row0 = t + static_cast<std::size_t>(a) * STRIDE;
    double* row1 = pair ? row0 + STRIDE : row0;  // a lone last row: its twin's sums are not stored
    const double* phi0 = phi + static_cast<std::size_t>(a) * STRIDE;
    const double* phi1 = pair ? phi0 + STRIDE : phi0;
    V s0[VECTORS], s1[VECTORS];
    for (std::size_t v = 0; v < VECTORS; ++v) {
      s0[v] = hn::LoadU(d, row0 + v * N);
      s1[v] = hn::LoadU(d, row1 + v * N);
    }
    for (int i = 0; i < count; ++i) {
      const V c0 = hn::Set(d, phi0[i]), c1 = hn::Set(d, phi1[i]);
      const double* from = m + static_cast<std::size_t>(i) * STRIDE;
      const std::size_t used = (static_cast<std::size_t>(count - i) + N - 1) / N;
      for (std::size_t v = 0; v < VECTORS; ++v) {
        if (v < used) {
          const V x = hn::LoadU(d, from + v * N);
          s0[v] = hn::MulAdd(c0, x, s0[v]);
          s1[v] = hn::MulAdd(c1, x, s1[v]);
        }
      }
    }
    for (std::size_t v = 0; v < VECTORS; ++v) {
      hn::StoreU(s0[v], d, row0 + v * N);
      if (pair) hn::StoreU(s1[v], d, row1 + v * N);
    }
  }
}

// One row of total degree k of a contraction for K outputs (Contract below), into s.
template <int K, class D, class V>
HWY_INLINE void ContractRow(D d, const double* w, const double* m, std::size_t n, V (&s)[K]) {
  const std::size_t N = hn::Lanes(d);
  std::size_t j = 0;
  for (; j + N <= n; j += N) {
    const V wj = hn::LoadU(d, w + j);
    for (int o = 0; o < K; ++o) s[o] = hn::MulAdd(wj, hn::LoadU(d, m + o + j), s[o]);
  }
  if (j < n) {  // the row's last vector, its lanes already summed set to 0
    const std::size_t last = n - N;
    const V wj = hn::IfThenZeroElse(hn::FirstN(d, j - last), hn::LoadU(d, w + last));
    for (int o = 0; o < K; ++o) s[o] = hn::MulAdd(wj, hn::LoadU(d, m + o + last), s[o]);
  }
}

// Outputs gy = first .. first + K - 1 of total degree gk (Contract below).
template <int K>
HWY_INLINE void ContractGroup(const double* weights, int degree, const double* moments, int gk, int first,
                              double* out) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  const std::size_t N = hn::Lanes(d);
  // Two sums an output (even and odd degrees), so that the additions do not wait on one another.
  V even[K], odd[K];
  double small[K] = {};
  for (int o = 0; o < K; ++o) even[o] = odd[o] = hn::Zero(d);
  for (int k = degree; k >= 0; --k) {  // the small high-degree terms first
    // Total degree k: weights at index(k, 0) + j, and output gy = first + o reads the moments at
    // index(k + gk, 0) + gy + j, j <= k.
    const double* w = weights + fitkernels::momentIndex(k, 0);
    const double* m = moments + fitkernels::momentIndex(k + gk, 0) + first;
    const std::size_t n = static_cast<std::size_t>(k) + 1;
    if (n < N) {  // rows shorter than a vector
      for (int o = 0; o < K; ++o)
        for (std::size_t j = 0; j < n; ++j) small[o] += w[j] * m[static_cast<std::size_t>(o) + j];
    } else if (k & 1) {
      ContractRow<K>(d, w, m, n, odd);
    } else {
      ContractRow<K>(d, w, m, n, even);
    }
  }
  HWY_ALIGN double lanes[hn::MaxLanes(d)];
  for (int o = 0; o < K; ++o) {
    hn::Store(hn::Add(even[o], odd[o]), d, lanes);
    double total = 0.0;
    for (std::size_t l = 0; l < N; ++l) total += lanes[l];
    const int gy = first + o;
    out[fitkernels::momentIndex(gk - gy, gy)] = total + small[o];
  }
}

// ContractGroup for a count of outputs known at run time, 1 to sizeof...(K).
template <std::size_t... K>
HWY_INLINE void ContractGroupOf(std::index_sequence<K...>, int outputs, const double* weights, int degree,
                                const double* moments, int gk, int first, double* out) {
  ((outputs == static_cast<int>(K) + 1
        ? ContractGroup<static_cast<int>(K) + 1>(weights, degree, moments, gk, first, out)
        : void()),
   ...);
}

void Contract(const double* weights, int degree, const double* moments, int extra, double* out) {
  // The outputs of one total degree gk read the same weights, and each the moments at one offset more
  // in the same rows: up to OUTPUTS of them go together.
  constexpr int OUTPUTS = 5;
  for (int gk = 0; gk <= extra; ++gk)
    for (int first = 0; first <= gk; first += OUTPUTS) {
      ContractGroupOf(std::make_index_sequence<OUTPUTS>{}, std::min(OUTPUTS, gk - first + 1), weights, degree, moments,
                      gk, first, out);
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
