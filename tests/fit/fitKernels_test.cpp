// The vectorised passes on every instruction set the build compiles that this machine runs: each
// kind of sums, for each kernel, over all the points and over ranges, against a scalar evaluation in
// long double. Sums may differ from it by rounding only: 1e-13 of the sum of the terms' magnitudes.

#include "fit/fitKernels.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using fitkernels::Pass;
using fitkernels::Range;
using fitkernels::Sums;
using Real = long double;

Real kernelOf(int type, Real x) {
  if (type == 0) return std::exp(-x * x);
  if (type == fitkernels::WENDLAND) return x < 1 ? (1 - x) * (1 - x) * (1 - x) * (1 - x) * (4 * x + 1) : 0;
  Real power = 1;
  for (int i = 0; i < type; ++i) power *= x;
  return 1 / (power + 1);
}

// The robust factor of point i (fitkernels::RobustWeights), from its definition.
Real robustFactor(const fitkernels::RobustWeights& r, Real px, Real py, std::size_t i) {
  const Real gx = px - r.fx, gy = py - r.fy;
  const Real u = gx * r.tx + gy * r.ty, v = gx * r.nx + gy * r.ny;
  const Real residual = v - (r.c0 + r.c1 * u + r.c2 * u * u);
  // The fit's normal at u, in the frame: (-slope, 1) / |.|; the point's: (a, b).
  const Real slope = r.c1 + 2 * r.c2 * u;
  const Real a = r.normals[2 * i] * r.tx + r.normals[2 * i + 1] * r.ty;
  const Real b = r.normals[2 * i] * r.nx + r.normals[2 * i + 1] * r.ny;
  const Real sine = (a * 1 - b * -slope) / std::sqrt(1 + slope * slope);
  const Real exponent = -(residual * residual * r.invResidual2 + sine * sine * r.invNormal2);
  return exponent > fitkernels::LOG_SMALLEST_WEIGHT ? std::exp(exponent) : 0;
}

// The terms of point i, in the order of the sums.
int termsOf(const Pass& pass, std::size_t i, Real* terms) {
  const Real px = pass.xy[2 * i], py = pass.xy[2 * i + 1];
  const Real dx = px - pass.qx, dy = py - pass.qy;
  const Real x = std::sqrt(dx * dx + dy * dy) / (1 / static_cast<Real>(pass.invWidth));
  Real w = kernelOf(pass.weightType, x) * std::exp(static_cast<Real>(pass.logScale));
  if (pass.robust && (pass.sums == Sums::CENTRED_MOMENTS || pass.sums == Sums::FRAME))
    w *= robustFactor(*pass.robust, px, py, i);
  const Real ex = px - pass.cx, ey = py - pass.cy;
  const Real u = ex * pass.tx + ey * pass.ty, v = ex * pass.nx + ey * pass.ny;
  int n = 0;
  auto moments = [&](Real mx, Real my) {
    const Real xs[5] = {1, mx, mx * mx, mx * mx * mx, mx * mx * mx * mx};
    const Real ys[5] = {1, my, my * my, my * my * my, my * my * my * my};
    for (int degree = 0; degree <= 4; ++degree) {
      for (int b = 0; b <= degree; ++b) terms[n++] = w * xs[degree - b] * ys[b];
    }
  };
  switch (pass.sums) {
    case Sums::WEIGHTS:
      terms[n++] = w;
      break;
    case Sums::MIN_DISTANCE2:
      terms[n++] = dx * dx + dy * dy;
      break;
    case Sums::LINE:
      for (Real t : {w, w * ex, w * ey, w * ex * ex, w * ex * ey, w * ey * ey}) terms[n++] = t;
      break;
    case Sums::MOMENTS:
      moments(dx, dy);
      break;
    case Sums::QUADRATIC:
    case Sums::FRAME:
      for (Real t : {w, w * u, w * u * u, w * u * u * u, w * u * u * u * u, w * v, w * u * v, w * u * u * v})
        terms[n++] = t;
      if (pass.sums == Sums::FRAME) {
        terms[n++] = w * v * v;
        terms[n++] = w * w;
      }
      break;
    case Sums::CENTRED_MOMENTS:
      moments(ex, ey);
      terms[n++] = w * w;
      break;
  }
  // A point of multiplicity m is m points: every term m times, the squared weight too.
  if (pass.multiplicity && pass.sums != Sums::MIN_DISTANCE2)
    for (int k = 0; k < n; ++k) terms[k] *= pass.multiplicity[i];
  return n;
}

void expectSums(const Pass& pass, const std::vector<Range>& ranges, const double* got) {
  Real sums[fitkernels::MAX_SUMS] = {}, magnitudes[fitkernels::MAX_SUMS] = {};
  Real smallest = HUGE_VALL;
  int count = 0;
  for (const Range& range : ranges) {
    for (std::size_t i = range.begin; i < range.end; ++i) {
      Real terms[fitkernels::MAX_SUMS] = {};
      count = termsOf(pass, i, terms);
      smallest = std::min(smallest, terms[0]);
      for (int k = 0; k < count; ++k) {
        sums[k] += terms[k];
        magnitudes[k] += std::fabs(terms[k]);
      }
    }
  }
  ASSERT_EQ(count, fitkernels::sumCount(pass.sums));
  if (pass.sums == Sums::MIN_DISTANCE2) {
    EXPECT_EQ(got[0], static_cast<double>(smallest));
    return;
  }
  for (int k = 0; k < count; ++k) {
    EXPECT_NEAR(got[k], static_cast<double>(sums[k]), 1e-13 * static_cast<double>(magnitudes[k]) + 1e-300)
        << "sum " << k;
  }
}

TEST(FitKernelsTest, EveryCompiledTargetMatchesAScalarEvaluation) {
  std::mt19937 rng{23};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> xy;
  for (int i = 0; i < 20011; ++i) {  // above the two-thread threshold, and odd
    xy.push_back(3.0 + unit(rng));
    xy.push_back(-2.0 + unit(rng));
  }
  const std::vector<Range> whole = {{0, 20011}};
  const std::vector<Range> some = {{0, 1}, {5, 12}, {13, 40}, {1000, 1017}, {20000, 20011}};
  const std::vector<Range> small = {{100, 1103}};
  const Sums kinds[] = {Sums::WEIGHTS,   Sums::MIN_DISTANCE2, Sums::LINE,           Sums::MOMENTS,
                        Sums::QUADRATIC, Sums::FRAME,         Sums::CENTRED_MOMENTS};
  const int types[] = {0, 1, 2, 3, 4, 5, 6, 8, fitkernels::WENDLAND};
  int targetsRun = 0;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if ((target & fitkernels::compiledTargets()) == 0) continue;  // not built for the passes
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    ASSERT_EQ(fitkernels::dispatchedTarget(), target);
    ++targetsRun;
    for (int type : types) {
      for (Sums kind : kinds) {
        SCOPED_TRACE("type " + std::to_string(type) + " sums " + std::to_string(static_cast<int>(kind)));
        Pass pass;
        pass.xy = xy.data();
        pass.sums = kind;
        pass.weightType = type;
        const double width = 0.3;
        pass.invWidth = 1 / width;
        pass.invWidthLo = std::fma(-width, pass.invWidth, 1.0) / width;
        pass.invWidth2 = 1 / (width * width);
        pass.invWidth2Lo = std::fma(-(width * width), pass.invWidth2, 1.0) / (width * width);
        pass.logScale = type == fitkernels::WENDLAND ? 0.0 : 0.5;
        pass.qx = 3.4, pass.qy = -1.7;
        pass.cx = 3.5, pass.cy = -1.5;
        pass.tx = 0.6, pass.ty = 0.8, pass.nx = -0.8, pass.ny = 0.6;
        double got[fitkernels::MAX_SUMS];
        if (kind == Sums::CENTRED_MOMENTS) {  // long enough for two threads
          pass.count = 20011;
          fitkernels::run(pass, got);
          expectSums(pass, whole, got);
        }
        pass.count = 1003;  // one thread
        pass.xy = xy.data() + 200;
        fitkernels::run(pass, got);
        pass.xy = xy.data();
        expectSums(pass, small, got);
        fitkernels::runRanges(pass, some.data(), some.size(), got);
        expectSums(pass, some, got);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
  EXPECT_GT(targetsRun, 0);
  std::printf("passes checked on %d targets\n", targetsRun);
}

// Robust reweighting of the two kinds of sums that take it, on every target, over ranges whose last
// vectors are partial: points with and without a normal, near the fit and far off it (factors from
// about 1 down to 0), a curved fit.
TEST(FitKernelsTest, RobustPassesMatchAScalarEvaluation) {
  std::mt19937 rng{29};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> xy, normals;
  for (int i = 0; i < 3001; ++i) {
    const double u = unit(rng) - 0.5;
    const double off = i % 7 == 0 ? 0.5 * (unit(rng) - 0.5) : 0.01 * (unit(rng) - 0.5);
    xy.push_back(3.0 + u);
    xy.push_back(-2.0 + 0.8 * u * u + off);
    const double angle = unit(rng) * 6.3;
    normals.push_back(i % 5 == 0 ? 0.0 : std::cos(angle));
    normals.push_back(i % 5 == 0 ? 0.0 : std::sin(angle));
  }
  fitkernels::RobustWeights robust;
  robust.normals = normals.data();
  robust.fx = 3.1, robust.fy = -1.99;
  robust.tx = 1.0, robust.ty = 0.0, robust.nx = 0.0, robust.ny = 1.0;
  robust.c0 = 0.002, robust.c1 = 0.1, robust.c2 = 0.8;
  robust.invResidual2 = 1.0 / (0.05 * 0.05);
  robust.invNormal2 = 1.0 / (0.35 * 0.35);
  const std::vector<Range> some = {{0, 1}, {5, 12}, {13, 40}, {1000, 1017}, {2990, 3001}};
  int targetsRun = 0;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if ((target & fitkernels::compiledTargets()) == 0) continue;
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    ++targetsRun;
    for (int type : {0, 3, fitkernels::WENDLAND}) {
      for (Sums kind : {Sums::CENTRED_MOMENTS, Sums::FRAME}) {
        SCOPED_TRACE("type " + std::to_string(type) + " sums " + std::to_string(static_cast<int>(kind)));
        Pass pass;
        pass.xy = xy.data();
        pass.count = xy.size() / 2;
        pass.sums = kind;
        pass.weightType = type;
        pass.invWidth = 1 / 0.4, pass.invWidth2 = 1 / 0.16;
        pass.qx = pass.cx = 3.1, pass.qy = pass.cy = -1.9;
        pass.tx = 1.0, pass.ny = 1.0;
        pass.robust = &robust;
        double got[fitkernels::MAX_SUMS];
        fitkernels::run(pass, got);
        expectSums(pass, {{0, pass.count}}, got);
        fitkernels::runRanges(pass, some.data(), some.size(), got);
        expectSums(pass, some, got);
        // The factors matter: the reweighted total is well below the plain one.
        double plain;
        Pass weights = pass;
        weights.sums = Sums::WEIGHTS;
        fitkernels::runRanges(weights, some.data(), some.size(), &plain);
        EXPECT_LT(got[0], 0.8 * plain);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
  EXPECT_GT(targetsRun, 0);
}

// Multiplicities (points standing for several coincident ones) on every target, plain and robust, over
// ranges whose last vectors are partial: each term times the multiplicity, the squared weights once.
TEST(FitKernelsTest, MultiplicitiesCountEachPointThatManyTimes) {
  std::mt19937 rng{31};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> xy, multiplicity, normals;
  for (int i = 0; i < 2003; ++i) {
    xy.push_back(3.0 + unit(rng));
    xy.push_back(-2.0 + 0.2 * unit(rng));
    multiplicity.push_back(1 + std::floor(7 * unit(rng)));
    normals.push_back(0.0);
    normals.push_back(1.0);
  }
  fitkernels::RobustWeights robust;
  robust.normals = normals.data();
  robust.fx = 3.5, robust.fy = -1.9, robust.tx = 1.0, robust.ny = 1.0;
  robust.invResidual2 = 1.0 / (0.05 * 0.05);
  robust.invNormal2 = 1.0;
  const std::vector<Range> some = {{0, 1}, {5, 12}, {13, 40}, {1000, 1017}, {1990, 2003}};
  int targetsRun = 0;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if ((target & fitkernels::compiledTargets()) == 0) continue;
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    ++targetsRun;
    for (int type : {0, 2, 5, fitkernels::WENDLAND}) {
      for (Sums kind : {Sums::WEIGHTS, Sums::LINE, Sums::QUADRATIC, Sums::FRAME, Sums::CENTRED_MOMENTS}) {
        for (bool reweighted : {false, true}) {
          if (reweighted && kind != Sums::FRAME && kind != Sums::CENTRED_MOMENTS) continue;
          SCOPED_TRACE("type " + std::to_string(type) + " sums " + std::to_string(static_cast<int>(kind)) +
                       (reweighted ? " robust" : ""));
          Pass pass;
          pass.xy = xy.data();
          pass.count = xy.size() / 2;
          pass.sums = kind;
          pass.weightType = type;
          pass.invWidth = 1 / 0.4, pass.invWidth2 = 1 / 0.16;
          pass.qx = 3.4, pass.qy = -1.9;
          pass.cx = 3.5, pass.cy = -1.95;
          pass.tx = 0.6, pass.ty = 0.8, pass.nx = -0.8, pass.ny = 0.6;
          pass.multiplicity = multiplicity.data();
          pass.robust = reweighted ? &robust : nullptr;
          double got[fitkernels::MAX_SUMS];
          fitkernels::run(pass, got);
          expectSums(pass, {{0, pass.count}}, got);
          fitkernels::runRanges(pass, some.data(), some.size(), got);
          expectSums(pass, some, got);
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
  EXPECT_GT(targetsRun, 0);
}

// The last vector of a range is loaded with masked loads where the instruction set has them: points
// that end where the readable memory ends, right before a page that cannot be read, must be summed
// without touching that page (a fault would end the test), for every length of the last vector.
TEST(FitKernelsTest, RangesEndingBeforeAnUnreadablePageReadNothingBeyond) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* block = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(block) + page, page, PROT_NONE), 0);
  double* end = reinterpret_cast<double*>(static_cast<char*>(block) + page);
  std::mt19937 rng{5};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double* d = static_cast<double*>(block); d < end; ++d) *d = unit(rng);
  int targetsRun = 0;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if ((target & fitkernels::compiledTargets()) == 0) continue;
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    ++targetsRun;
    for (std::size_t count = 1; count <= 17; ++count) {
      for (Sums kind : {Sums::WEIGHTS, Sums::CENTRED_MOMENTS}) {
        SCOPED_TRACE("points " + std::to_string(count) + " sums " + std::to_string(static_cast<int>(kind)));
        Pass pass;
        pass.xy = end - 2 * count;
        pass.sums = kind;
        pass.weightType = 0;
        pass.invWidth = 2.0, pass.invWidth2 = 4.0;
        pass.qx = pass.cx = 0.5, pass.qy = pass.cy = 0.4;
        const std::vector<Range> ranges = {{0, count}};
        double got[fitkernels::MAX_SUMS];
        fitkernels::runRanges(pass, ranges.data(), ranges.size(), got);
        expectSums(pass, ranges, got);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
  munmap(block, 2 * page);
  EXPECT_GT(targetsRun, 0);
}

}  // namespace
