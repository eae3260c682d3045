// The series' vectorised loops on every compiled target against plain loops in long double: chunks and
// vectors left partial, rows shorter than a vector, odd row counts, and inputs sized exactly, so that
// a read past their end shows under AddressSanitizer.

#include "fit/seriesKernels.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fit/fitKernels.h"
#include "fit/gaussSeries.h"

namespace mls {
namespace {

using fitkernels::momentIndex;

// The values are drawn from the caller's generator, which moves on with each call, so the order of
// the calls decides which data each case gets. The fixed seeds in the tests make a failure
// repeatable.
std::vector<double> randomValues(std::size_t n, std::mt19937& rng, double low, double high) {
  std::uniform_real_distribution<double> value(low, high);
  std::vector<double> values(n);
  for (double& v : values) v = value(rng);
  return values;
}

// Runs check once for every target the processor supports, each dispatched in turn.
void onEveryTarget(const std::function<void()>& check) {
  // Counting the targets keeps a test from passing on an empty list, where check would never run.
  int run = 0;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    // Narrowing the supported set to one target makes the next dispatched calls take that target's
    // code, so the same check exercises each version in turn.
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    check();
    ++run;
  }
  // Zero lifts the restriction, so that tests running later in this process dispatch by the
  // processor's own features again.
  hwy::SetSupportedTargetsForTest(0);
  EXPECT_GT(run, 0);
}

// got within a few roundings of the sum whose absolute terms total `size`.
void expectNear(double got, long double want, long double size, const std::string& what) {
  // Terms of both signs can cancel, leaving a sum far smaller than the roundings made on the way,
  // so the tolerance follows the absolute terms and not the sum: a size of 400 allows 4e-12. The
  // 1e-300 keeps it above zero even if every term is zero.
  EXPECT_NEAR(got, static_cast<double>(want), static_cast<double>(1e-14L * size + 1e-300L)) << what;
}

TEST(SeriesKernels, PowerSumsMatchPlainSums) {
  std::mt19937 rng{41};
  for (std::size_t count : {16u, 48u, 400u}) {  // within a chunk, one and a half, many
    // Offsets of a quarter-width square, and multiplicities, the last points padding (m = 0).
    const std::vector<double> u = randomValues(count, rng, -0.125, 0.125), v = randomValues(count, rng, -0.125, 0.125);
    std::vector<double> m = randomValues(count, rng, 1.0, 3.0);
    // The padding points keep random offsets and lose only their multiplicity, so a loop that left
    // out the factor m would miss the expected sums. With 16 points these are the points 13 to 15.
    for (std::size_t i = count - 3; i < count; ++i) m[i] = 0.0;
    for (int degree : {0, 5, 22, 32}) {
      // Row d1 starts at d1 * stride and holds the powers d2 from 0 to degree - d1. The entries
      // after those, up to the stride, are not compared, so the kernel may use them freely.
      const std::size_t stride = serieskernels::paddedRow(static_cast<std::size_t>(degree) + 1);
      const std::size_t rows = static_cast<std::size_t>(degree) + 1;
      onEveryTarget([&] {
        // Built afresh for each target, as the kernel adds to what it finds. The ones are matched
        // by the 1.0 that the plain sum starts from; a kernel that overwrote its output would be
        // off by one.
        std::vector<double> out(rows * stride, 1.0);  // added to
        serieskernels::addPowerSums(querybox::Columns{u.data(), v.data(), m.data(), count}, degree, stride, out.data());
        for (int d1 = 0; d1 <= degree; ++d1)
          for (int d2 = 0; d1 + d2 <= degree; ++d2) {
            long double sum = 1.0L, size = 1.0L;
            for (std::size_t i = 0; i < count; ++i) {
              const long double term =
                  m[i] * std::pow(static_cast<long double>(u[i]), d1) * std::pow(static_cast<long double>(v[i]), d2);
              sum += term;
              size += std::fabs(term);
            }
            expectNear(out[static_cast<std::size_t>(d1) * stride + static_cast<std::size_t>(d2)], sum, size,
                       "count " + std::to_string(count) + " degree " + std::to_string(degree) + " power " +
                           std::to_string(d1) + "," + std::to_string(d2));
          }
      });
    }
  }
}

TEST(SeriesKernels, ContractionsMatchPlainSums) {
  std::mt19937 rng{43};
  for (int degree : {0, 1, 2, 3, 6, 7, 24, 28}) {
    for (int extra : {0, 4}) {
      // Sized exactly: the last row of the moments is read up to its end.
      const std::vector<double> weights =
          randomValues(static_cast<std::size_t>(gaussseries::momentCount(degree)), rng, -1.0, 1.0);
      // The contraction reads moments shifted by the output's order, so they must reach total
      // degree + extra: degree 2 with extra 4 needs every order up to 6, while the weights stop at
      // 2.
      const std::vector<double> moments =
          randomValues(static_cast<std::size_t>(gaussseries::momentCount(degree + extra)), rng, -1.0, 1.0);
      onEveryTarget([&] {
        // Starting from zero, the expected sums hold whether contract adds to its output or
        // assigns it.
        std::vector<double> out(static_cast<std::size_t>(gaussseries::momentCount(extra)), 0.0);
        serieskernels::contract(weights.data(), degree, moments.data(), extra, out.data());
        for (int gx = 0; gx <= extra; ++gx)
          for (int gy = 0; gx + gy <= extra; ++gy) {
            long double sum = 0.0L, size = 0.0L;
            for (int i = 0; i <= degree; ++i)
              for (int j = 0; i + j <= degree; ++j) {
                // Output (gx, gy) pairs weight (i, j) with the moment of order (i + gx, j + gy).
                // For degree 1 and output (2, 1) the weights (0,0), (1,0) and (0,1) meet the
                // moments (2,1), (3,1) and (2,2).
                const long double term =
                    static_cast<long double>(weights[momentIndex(i, j)]) * moments[momentIndex(i + gx, j + gy)];
                sum += term;
                size += std::fabs(term);
              }
            expectNear(out[momentIndex(gx, gy)], sum, size,
                       "degree " + std::to_string(degree) + " extra " + std::to_string(extra) + " output " +
                           std::to_string(gx) + "," + std::to_string(gy));
          }
      });
    }
  }
}

TEST(SeriesKernels, TranslationProductsMatchPlainProducts) {
  constexpr std::size_t S = serieskernels::STRIDE;
  std::mt19937 rng{47};
  // The first product, with moments cut after total degree count - 1 (0 beyond, as a cell's are).
  for (int rows : {1, 2, 7, 33}) {
    for (int count : {1, 5, 23}) {
      const std::vector<double> phi = randomValues(static_cast<std::size_t>(rows) * S, rng, -1.0, 1.0);
      std::vector<double> m = randomValues(static_cast<std::size_t>(count) * S, rng, -1.0, 1.0);
      // Row i keeps its first count - i entries, so i + j stays below count: with count 5, row 1
      // keeps j = 0 to 3 and row 4 only j = 0.
      for (int i = 0; i < count; ++i)
        for (std::size_t j = static_cast<std::size_t>(count - i); j < S; ++j)
          m[static_cast<std::size_t>(i) * S + j] = 0.0;
      const std::vector<double> start = randomValues(static_cast<std::size_t>(rows) * S, rng, -1.0, 1.0);
      onEveryTarget([&] {
        // Each target needs its own copy of the start, since the product is added in place;
        // sharing one would carry the first target's result into the second. The random start also
        // shows up a kernel that assigns.
        std::vector<double> t = start;
        serieskernels::addFirstProduct(phi.data(), rows, m.data(), count, t.data());
        // All S columns are compared, also those where every moment is zero. There the plain sum
        // is just the start value, so a kernel may not disturb it.
        for (int a = 0; a < rows; ++a)
          for (std::size_t j = 0; j < S; ++j) {
            long double sum = start[static_cast<std::size_t>(a) * S + j], size = std::fabs(sum);
            for (int i = 0; i < count; ++i) {
              const long double term = static_cast<long double>(phi[static_cast<std::size_t>(a) * S + i]) *
                                       m[static_cast<std::size_t>(i) * S + j];
              sum += term;
              size += std::fabs(term);
            }
            expectNear(t[static_cast<std::size_t>(a) * S + j], sum, size,
                       "rows " + std::to_string(rows) + " count " + std::to_string(count) + " at " + std::to_string(a) +
                           "," + std::to_string(j));
          }
      });
    }
  }
  // The combination of rows, over lengths that leave a vector partial and more than a register block.
  for (int count : {1, 23}) {
    for (int length : {1, 5, 33, 41}) {
      // Rows lie stride apart though only length entries of each count. Both the rows and out are
      // allocated to the full stride, so a last vector may run past length within the padding;
      // those entries are random, not zero, and go unchecked.
      const std::size_t stride = serieskernels::paddedRow(static_cast<std::size_t>(length));
      const std::vector<double> coefficients = randomValues(static_cast<std::size_t>(count), rng, -1.0, 1.0);
      const std::vector<double> rowsIn = randomValues(static_cast<std::size_t>(count) * stride, rng, -1.0, 1.0);
      const std::vector<double> start = randomValues(stride, rng, -1.0, 1.0);
      onEveryTarget([&] {
        std::vector<double> out = start;
        serieskernels::addRowCombination(coefficients.data(), count, rowsIn.data(), stride, length, out.data());
        for (int j = 0; j < length; ++j) {
          long double sum = start[static_cast<std::size_t>(j)], size = std::fabs(sum);
          for (int i = 0; i < count; ++i) {
            const long double term = static_cast<long double>(coefficients[static_cast<std::size_t>(i)]) *
                                     rowsIn[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)];
            sum += term;
            size += std::fabs(term);
          }
          expectNear(
              out[static_cast<std::size_t>(j)], sum, size,
              "count " + std::to_string(count) + " length " + std::to_string(length) + " at " + std::to_string(j));
        }
      });
    }
  }
}

}  // namespace
}  // namespace mls
