#include "engine/field.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

namespace mls {

namespace {

constexpr double NOT_STABLE = std::numeric_limits<double>::quiet_NaN();
// Regions of unstable fits can be narrower than a coarse cell (where one or two points outweigh all
// others, the effective neighbours drop within a sample or two), so the field is not filled in next to
// a fit close to unstable: with fewer than NEAR_UNSTABLE times the effective neighbours a stable fit
// needs, or conditioning within NEAR_UNSTABLE_CONDITION of the limits.
constexpr double NEAR_UNSTABLE = 2.0;
constexpr double NEAR_UNSTABLE_CONDITION = 1e6;
// The field is smooth on the scale of the kernel's width, not below it: a second difference only
// shows how well interpolation works in cells at most this many widths across.
constexpr double SMOOTH_CELL_WIDTHS = 1.3;
// Interpolation reads its samples with the signs of one normal, the nearest corner's: samples whose
// normals turn further than this cosine from it are too far apart for interpolating the field.
constexpr double ALIGNED = 0.5;
// Share of the second difference itself counted in the estimated error of the corrected interpolation.
constexpr double ROUGHNESS = 0.25;
// Fits between two questions to `cancelled` while a level's fitted band is widened.
constexpr int FITS_PER_CHECK = 64;

// How a sample of the working grid got its value.
enum class Source : char { NONE, FITTED, FILLED };

// The samples of `grid` at multiples of `stride`, over the first `columns` x `rows` samples.
SampleGrid subsample(const SampleGrid& grid, int stride, int columns, int rows) {
  SampleGrid level(grid.origin, grid.spacing * stride, (columns - 1) / stride + 1, (rows - 1) / stride + 1);
  for (int j = 0; j < level.rows; ++j)
    for (int i = 0; i < level.columns; ++i) level.at(i, j) = grid.at(i * stride, j * stride);
  return level;
}

class FieldComputation {
 public:
  FieldComputation(const MlsEngine& engine, SampleGrid& grid, const FieldOptions& options)
      : engine(engine), grid(grid), options(options), lastI(grid.columns - 1), lastJ(grid.rows - 1) {}

  bool run(const FieldLevelSink& sink, const std::function<bool()>& cancelled) {
    const int levels = std::max(1, options.levels);
    // A stride that leaves at least two samples per direction at the coarsest level.
    int stride = 1 << (levels - 1);
    while (stride > 1 && (lastI / stride < 1 || lastJ / stride < 1)) stride /= 2;
    // The working grid reaches the next multiple of the coarsest stride past the requested one, so
    // that every sample of the requested grid lies in a whole cell of every level.
    const auto extent = [stride](int last) { return (last + stride - 1) / stride * stride + 1; };
    work = SampleGrid(grid.origin, grid.spacing, extent(lastI), extent(lastJ), NOT_STABLE);
    normals.assign(work.values.size(), Point2D(NOT_STABLE, NOT_STABLE));
    source.assign(work.values.size(), Source::NONE);
    stability.assign(work.values.size(), std::numeric_limits<float>::infinity());
    widths.assign(work.values.size(), 0.0f);

    int coarser = 0;  // stride of the previous level, 0 before the first
    for (;; coarser = stride, stride /= 2) {
      for (int j = 0; j < lastJ + stride; j += stride) {
        if (cancelled && cancelled()) return false;
        for (int i = 0; i < lastI + stride; i += stride) {
          if (coarser > 0 && i % coarser == 0 && j % coarser == 0) continue;  // done at a coarser level
          if (coarser == 0)
            fit(i, j);
          else
            refine(i, j, coarser);
        }
      }
      if (coarser > 0 && !fitNearZero(stride, cancelled)) return false;
      orientLevel(stride);
      if (stride == 1) {
        for (int j = 0; j <= lastJ; ++j)
          for (int i = 0; i <= lastI; ++i) grid.at(i, j) = work.at(i, j);
        return !sink || sink(grid, 1);
      }
      if (sink && !sink(subsample(work, stride, grid.columns, grid.rows), stride)) return false;
    }
  }

 private:
  // Fits at sample (i, j) and stores its value and normal as the fit gives them.
  void fit(int i, int j) {
    const Point2D x = work.position(i, j);
    const PointFit f = engine.fit(x);
    const std::size_t k = work.index(i, j);
    work.values[k] = fieldValue(f, x);
    normals[k] = std::isnan(work.values[k]) ? Point2D(NOT_STABLE, NOT_STABLE) : f.local.line.normal;
    source[k] = Source::FITTED;
    const FitDiagnostics& d = f.diagnostics;
    const bool conditioned = 1.0 - d.eigenvalueRatio >= NEAR_UNSTABLE_CONDITION * MlsEngine::STABLE_MIN_CONDITION &&
                             d.quadraticCondition >= NEAR_UNSTABLE_CONDITION * MlsEngine::STABLE_MIN_CONDITION;
    widths[k] = static_cast<float>(f.width);
    stability[k] = std::isnan(work.values[k]) || !conditioned
                       ? 0.0f
                       : static_cast<float>(d.effectiveNeighbours / MlsEngine::STABLE_MIN_NEIGHBOURS);
  }

  // Fits at sample (i, j) and orients the fit like `reference` (when that is a normal).
  void fitOriented(int i, int j, Point2D reference) {
    fit(i, j);
    const std::size_t k = work.index(i, j);
    if (!std::isnan(work.values[k]) && !std::isnan(reference.x)) orient(k, reference);
  }

  // Turns the normal (and with it the sign of the value) of sample k to agree with `reference`.
  void orient(std::size_t k, Point2D reference) {
    if (normals[k].dot(reference) < 0) {
      normals[k] = -normals[k];
      work.values[k] = -work.values[k];
    }
  }

  // The sign of the field depends on which way each fit's normal points. Fits near one piece of
  // curve have nearly parallel normals, but far from the curve (where the nearest piece changes) they
  // turn quickly. Each level is therefore oriented along a spanning tree grown from the sample
  // nearest to the zero set, always by the link whose samples are nearest to it (Prim's order with
  // max(|value|) as the cost): orientation spreads along the curve first and then outwards, each
  // sample taking the side of its neighbour closer to the curve.
  void orientLevel(int stride) {
    struct Link {
      double cost;
      std::size_t from, to;
      bool operator>(const Link& other) const { return cost > other.cost; }
    };
    std::vector<char> reached(work.values.size(), 0);
    std::priority_queue<Link, std::vector<Link>, std::greater<Link>> links;
    const auto known = [&](int i, int j) { return !std::isnan(work.at(i, j)); };
    const auto reach = [&](int i, int j) {
      const std::size_t k = work.index(i, j);
      reached[k] = 1;
      const int next[4][2] = {{i + stride, j}, {i - stride, j}, {i, j + stride}, {i, j - stride}};
      for (const auto& [a, b] : next) {
        if (a < 0 || b < 0 || a >= work.columns || b >= work.rows || !known(a, b)) continue;
        const std::size_t n = work.index(a, b);
        if (!reached[n]) links.push({std::max(std::abs(work.values[k]), std::abs(work.values[n])), k, n});
      }
    };
    while (true) {
      // A new tree from the unreached sample nearest to the zero set.
      int seedI = -1, seedJ = -1;
      double best = std::numeric_limits<double>::infinity();
      for (int j = 0; j < work.rows; j += stride)
        for (int i = 0; i < work.columns; i += stride)
          if (known(i, j) && !reached[work.index(i, j)] && std::abs(work.at(i, j)) < best) {
            best = std::abs(work.at(i, j));
            seedI = i, seedJ = j;
          }
      if (seedI < 0) return;
      reach(seedI, seedJ);
      while (!links.empty()) {
        const Link link = links.top();
        links.pop();
        if (reached[link.to]) continue;
        orient(link.to, normals[link.from]);
        const std::size_t row = link.to / work.columns;
        reach(static_cast<int>(link.to - row * work.columns), static_cast<int>(row));
      }
    }
  }

  // Whether sample (a, b), a multiple of `stride` in both directions, was computed at that stride.
  bool computed(int a, int b, int stride) const {
    return a >= 0 && b >= 0 && a < lastI + stride && b < lastJ + stride && a < work.columns && b < work.rows;
  }

  // The value at (i, j) interpolated in the cell (i0, j0)-(i1, j1) of the level of stride `coarser`
  // (i1 == i0 or i0 + coarser, likewise j1), and an estimate of its error. Bilinear interpolation
  // misses f(s) - lin(s) = -s (1 - s) D / 2 along an edge, D the second difference at the cell's
  // stride (exact for quadratics): the interpolation adds that back, with D interpolated between the
  // cell's corners, and what it still misses is about the change of D across the cell over 8 (plus
  // ROUGHNESS times D over 8, for what the differences themselves miss). Where
  // one of the cell's corners has no neighbour on the far side (the border of the grid), the error is
  // taken as that of plain bilinear interpolation, the largest |D| over 8. Infinity when a value it
  // needs is not known or an edge jumps.
  double interpolate(int i, int j, int i0, int j0, int i1, int j1, int coarser, Point2D reference,
                     double& error) const {
    constexpr double INFINITE = std::numeric_limits<double>::infinity();
    const double maxJump = fieldMaxJump(work.spacing * coarser);
    const double s = static_cast<double>(i - i0) / coarser, t = static_cast<double>(j - j0) / coarser;
    const auto at = [&](int a, int b) { return orientedValue(a, b, reference); };
    double value = (1 - t) * ((1 - s) * at(i0, j0) + s * at(i1, j0)) + t * ((1 - s) * at(i0, j1) + s * at(i1, j1));
    if (std::isnan(value)) {
      error = INFINITE;
      return value;
    }
    error = 0.0;
    // Along direction (di, dj): the second differences at both corners of both lines through the cell.
    const auto correct = [&](int di, int dj, const int centres[2], const int lines[2], double along, double across) {
      double d[2][2];  // [line][centre]
      bool all = true;
      for (int l = 0; l < 2; ++l)
        for (int c = 0; c < 2; ++c) {
          const int a = di ? centres[c] : lines[l], b = di ? lines[l] : centres[c];
          d[l][c] = std::numeric_limits<double>::quiet_NaN();
          if (!computed(a - di, b - dj, coarser) || !computed(a + di, b + dj, coarser)) continue;
          const double before = at(a - di, b - dj), here = at(a, b), after = at(a + di, b + dj);
          if (!(std::abs(here - before) <= maxJump && std::abs(after - here) <= maxJump)) return false;  // NaN too
          d[l][c] = before - 2 * here + after;
        }
      double line[2], lowest = INFINITE, highest = -INFINITE, largest = 0.0;
      for (int l = 0; l < 2; ++l) {
        int found = 0;
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
          if (!std::isnan(d[l][c])) {
            ++found;
            sum += d[l][c];
            lowest = std::min(lowest, d[l][c]);
            highest = std::max(highest, d[l][c]);
            largest = std::max(largest, std::abs(d[l][c]));
          }
        if (found == 0) return false;
        all = all && found == 2;
        line[l] = sum / found;
      }
      value -= ((1 - across) * line[0] + across * line[1]) * along * (1 - along) / 2;
      error += (all ? highest - lowest + largest * ROUGHNESS : largest) / 8;
      return true;
    };
    if (i1 != i0) {
      const int centres[2] = {i0, i1}, lines[2] = {j0, j1};
      if (!correct(coarser, 0, centres, lines, s, t)) error = INFINITE;
    }
    if (j1 != j0) {
      const int centres[2] = {j0, j1}, lines[2] = {i0, i1};
      if (!correct(0, coarser, centres, lines, t, s)) error = INFINITE;
    }
    return value;
  }

  // The value of sample (a, b) with the sign it has when its normal is turned towards `reference`;
  // NaN when it has no normal or one that turns away from `reference` by more than acos(ALIGNED).
  double orientedValue(int a, int b, Point2D reference) const {
    const std::size_t k = work.index(a, b);
    const double alignment = normals[k].dot(reference);
    if (!(std::abs(alignment) >= ALIGNED)) return std::numeric_limits<double>::quiet_NaN();
    return alignment > 0 ? work.values[k] : -work.values[k];
  }

  // A sample of a finer level: filled in from the coarser cell around it where that is far from the
  // zero set or smooth enough for interpolation (see field.h), otherwise fitted and oriented like the
  // nearest known coarser sample (orientLevel then settles the orientation of the whole level).
  void refine(int i, int j, int coarser) {
    const std::size_t k = work.index(i, j);
    // The cell of the coarser level around (i, j): a single edge (or sample) when (i, j) lies on its lines.
    const int i0 = i / coarser * coarser, j0 = j / coarser * coarser;
    const int i1 = i == i0 ? i0 : i0 + coarser, j1 = j == j0 ? j0 : j0 + coarser;
    const int corners[4][2] = {{i0, j0}, {i1, j0}, {i0, j1}, {i1, j1}};
    // Nearest first.
    int order[4] = {0, 1, 2, 3};
    const auto distance2 = [&](int c) {
      const int di = corners[c][0] - i, dj = corners[c][1] - j;
      return di * di + dj * dj;
    };
    std::sort(order, order + 4, [&](int a, int b) { return distance2(a) < distance2(b); });
    const Point2D nearestNormal = normals[work.index(corners[order[0]][0], corners[order[0]][1])];

    double v[4];
    bool known = true, sameSign = true;
    double smallest = std::numeric_limits<double>::infinity();
    float width = std::numeric_limits<float>::infinity();
    for (int c = 0; c < 4; ++c) {
      width = std::min(width, widths[work.index(corners[c][0], corners[c][1])]);
      v[c] = work.at(corners[c][0], corners[c][1]);
      known = known && !(stability[work.index(corners[c][0], corners[c][1])] < NEAR_UNSTABLE);
      sameSign = sameSign && (v[c] > 0) == (v[0] > 0);
      smallest = std::min(smallest, std::abs(v[c]));
    }
    const bool filling = options.farFactor > 0 || options.fillTolerance > 0 || options.farValue > 0;
    if (known && filling) {
      const double diagonal = std::hypot(work.spacing.x, work.spacing.y) * coarser;
      // How far beyond farValue the corners all are (negative when they are not).
      const double beyond = options.farValue > 0 && sameSign ? smallest - options.farValue : -1.0;
      double error = std::numeric_limits<double>::infinity();
      const double value = interpolate(i, j, i0, j0, i1, j1, coarser, nearestNormal, error);
      const bool resolved = coarser * std::max(work.spacing.x, work.spacing.y) <= SMOOTH_CELL_WIDTHS * width;
      bool fill = (resolved && ((options.fillTolerance > 0 && error <= options.fillTolerance) || error < beyond)) ||
                  std::max(error, diagonal / 2) < beyond;
      if (!fill && options.farFactor > 0 && sameSign && smallest - options.farValue > options.farFactor * diagonal) {
        // Far from the zero set with rough neighbours: the plain bilinear value, as the corners stand.
        const double s = static_cast<double>(i - i0) / coarser, t = static_cast<double>(j - j0) / coarser;
        work.values[k] = (1 - t) * ((1 - s) * v[0] + s * v[1]) + t * ((1 - s) * v[2] + s * v[3]);
        fill = true;
      } else if (fill) {
        work.values[k] = value;
      }
      if (fill) {
        normals[k] = nearestNormal;
        widths[k] = width;
        source[k] = Source::FILLED;
        return;
      }
    }

    for (int c : order) {
      const Point2D reference = normals[work.index(corners[c][0], corners[c][1])];
      if (!std::isnan(reference.x)) {
        fitOriented(i, j, reference);
        return;
      }
    }
    fit(i, j);
  }

  // Fits the filled samples of the level of `stride` that the zero set may pass next to: the corners of
  // every cell of that level whose corners differ in sign, come within a cell diagonal of 0 or include an
  // unstable fit. Each new fit may reveal more such cells, so the fitted band grows until it holds the
  // whole zero set at this level's resolution, and the edges of unstable regions. False when cancelled.
  bool fitNearZero(int stride, const std::function<bool()>& cancelled) {
    std::vector<std::size_t> queue;
    // The cell whose lower-left corner is (i, j): queues its filled corners when it needs fits.
    const auto examine = [&](int i, int j) {
      if (i < 0 || j < 0 || i >= lastI || j >= lastJ) return;
      const std::size_t k[4] = {work.index(i, j), work.index(i + stride, j), work.index(i, j + stride),
                                work.index(i + stride, j + stride)};
      // Signs compared with every normal turned towards the first corner's.
      const Point2D reference = normals[k[0]];
      bool needed = false;
      for (std::size_t c : k) {
        const double v = normals[c].dot(reference) < 0 ? -work.values[c] : work.values[c];
        needed = needed || std::isnan(v) || (v > 0) != (work.values[k[0]] > 0);
      }
      if (!needed) return;
      for (std::size_t c : k) {
        const std::size_t row = c / work.columns;
        if (source[c] != Source::FILLED || static_cast<int>(c - row * work.columns) > lastI ||
            static_cast<int>(row) > lastJ)
          continue;
        source[c] = Source::NONE;  // queued
        queue.push_back(c);
      }
    };
    for (int j = 0; j < lastJ; j += stride)
      for (int i = 0; i < lastI; i += stride) examine(i, j);
    for (int done = 0; !queue.empty(); ++done) {
      if (done % FITS_PER_CHECK == 0 && cancelled && cancelled()) return false;
      const std::size_t k = queue.back();
      queue.pop_back();
      const int j = static_cast<int>(k / work.columns),
                i = static_cast<int>(k - static_cast<std::size_t>(j) * work.columns);
      fitOriented(i, j, normals[k]);  // the filled sample's normal: that of its nearest coarser sample
      for (int dj : {-stride, 0})
        for (int di : {-stride, 0}) examine(i + di, j + dj);
    }
    return true;
  }

  const MlsEngine& engine;
  SampleGrid& grid;
  const FieldOptions& options;
  const int lastI, lastJ;        // the last column and row of the requested grid
  SampleGrid work;               // the requested grid, extended to whole cells of the coarsest level
  std::vector<Point2D> normals;  // oriented normal per sample, NaN where the fit is not stable
  std::vector<Source> source;
  // Effective neighbours of each fit over the number a stable fit needs; 0 where it is unstable or
  // nearly ill-conditioned, infinity where the sample was filled in.
  std::vector<float> stability;
  std::vector<float> widths;  // of each fit; filled samples: the least of their cell's corners
};

}  // namespace

double fieldValue(const PointFit& fit, Point2D x) {
  if (!fit.diagnostics.stable) return NOT_STABLE;
  const LineFit& line = fit.local.line;
  const Quadratic& c = fit.local.quadratic;
  const Point2D d = x - line.foot;
  const double u = d.dot(line.tangent());
  const double v = d.dot(line.normal);
  return v - (c.c0 + c.c1 * u + c.c2 * u * u);
}

bool computeField(const MlsEngine& engine, SampleGrid& grid, const FieldOptions& options, const FieldLevelSink& sink,
                  const std::function<bool()>& cancelled) {
  if (grid.columns <= 0 || grid.rows <= 0) return true;
  return FieldComputation(engine, grid, options).run(sink, cancelled);
}

}  // namespace mls
