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

// The samples of `grid` at multiples of `stride`.
SampleGrid subsample(const SampleGrid& grid, int stride) {
  SampleGrid level(grid.origin, grid.spacing * stride, (grid.columns - 1) / stride + 1, (grid.rows - 1) / stride + 1);
  for (int j = 0; j < level.rows; ++j)
    for (int i = 0; i < level.columns; ++i) level.at(i, j) = grid.at(i * stride, j * stride);
  return level;
}

class FieldComputation {
 public:
  FieldComputation(const MlsEngine& engine, SampleGrid& grid, const FieldOptions& options)
      : engine(engine), grid(grid), options(options), normals(grid.values.size(), Point2D(NOT_STABLE, NOT_STABLE)) {}

  bool run(const FieldLevelSink& sink, const std::function<bool()>& cancelled) {
    const int levels = std::max(1, options.levels);
    // A stride that leaves at least two samples per direction at the coarsest level.
    int stride = 1 << (levels - 1);
    while (stride > 1 && ((grid.columns - 1) / stride < 1 || (grid.rows - 1) / stride < 1)) stride /= 2;

    int coarser = 0;  // stride of the previous level, 0 before the first
    for (;; coarser = stride, stride /= 2) {
      for (int j = 0; j < grid.rows; j += stride) {
        if (cancelled && cancelled()) return false;
        for (int i = 0; i < grid.columns; i += stride) {
          if (coarser > 0 && i % coarser == 0 && j % coarser == 0) continue;  // done at a coarser level
          if (coarser == 0)
            fit(i, j);
          else
            refine(i, j, coarser);
        }
      }
      orientLevel(stride);
      if (sink && !sink(stride == 1 ? grid : subsample(grid, stride), stride)) return false;
      if (stride == 1) return true;
    }
  }

 private:
  // Fits at sample (i, j) and stores its value and normal as the fit gives them.
  void fit(int i, int j) {
    const Point2D x = grid.position(i, j);
    const PointFit f = engine.fit(x);
    const std::size_t k = grid.index(i, j);
    grid.values[k] = fieldValue(f, x);
    normals[k] = std::isnan(grid.values[k]) ? Point2D(NOT_STABLE, NOT_STABLE) : f.local.line.normal;
  }

  // Turns the normal (and with it the sign of the value) of sample k to agree with `reference`.
  void orient(std::size_t k, Point2D reference) {
    if (normals[k].dot(reference) < 0) {
      normals[k] = -normals[k];
      grid.values[k] = -grid.values[k];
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
    std::vector<char> reached(grid.values.size(), 0);
    std::priority_queue<Link, std::vector<Link>, std::greater<Link>> links;
    const auto known = [&](int i, int j) { return !std::isnan(grid.at(i, j)); };
    const auto reach = [&](int i, int j) {
      const std::size_t k = grid.index(i, j);
      reached[k] = 1;
      const int next[4][2] = {{i + stride, j}, {i - stride, j}, {i, j + stride}, {i, j - stride}};
      for (const auto& [a, b] : next) {
        if (a < 0 || b < 0 || a >= grid.columns || b >= grid.rows || !known(a, b)) continue;
        const std::size_t n = grid.index(a, b);
        if (!reached[n]) links.push({std::max(std::abs(grid.values[k]), std::abs(grid.values[n])), k, n});
      }
    };
    while (true) {
      // A new tree from the unreached sample nearest to the zero set.
      int seedI = -1, seedJ = -1;
      double best = std::numeric_limits<double>::infinity();
      for (int j = 0; j < grid.rows; j += stride)
        for (int i = 0; i < grid.columns; i += stride)
          if (known(i, j) && !reached[grid.index(i, j)] && std::abs(grid.at(i, j)) < best) {
            best = std::abs(grid.at(i, j));
            seedI = i, seedJ = j;
          }
      if (seedI < 0) return;
      reach(seedI, seedJ);
      while (!links.empty()) {
        const Link link = links.top();
        links.pop();
        if (reached[link.to]) continue;
        orient(link.to, normals[link.from]);
        const std::size_t row = link.to / grid.columns;
        reach(static_cast<int>(link.to - row * grid.columns), static_cast<int>(row));
      }
    }
  }

  // A sample of a finer level: filled in from the coarser cell around it when that is far from the
  // zero set, otherwise fitted and oriented like the nearest known coarser sample (orientLevel then
  // settles the orientation of the whole level).
  void refine(int i, int j, int coarser) {
    const std::size_t k = grid.index(i, j);
    const int i0 = i / coarser * coarser, j0 = j / coarser * coarser;
    const int i1 = std::min(i0 + coarser, grid.columns - 1), j1 = std::min(j0 + coarser, grid.rows - 1);
    const int corners[4][2] = {{i0, j0}, {i1, j0}, {i0, j1}, {i1, j1}};
    // Nearest first.
    int order[4] = {0, 1, 2, 3};
    const auto distance2 = [&](int c) {
      const int di = corners[c][0] - i, dj = corners[c][1] - j;
      return di * di + dj * dj;
    };
    std::sort(order, order + 4, [&](int a, int b) { return distance2(a) < distance2(b); });

    if (options.farFactor > 0 && i1 == i0 + coarser && j1 == j0 + coarser) {
      const double margin = options.farFactor * std::hypot(grid.spacing.x, grid.spacing.y) * coarser;
      double v[4];
      bool far = true;
      for (int c = 0; c < 4; ++c) {
        v[c] = grid.at(corners[c][0], corners[c][1]);
        far = far && std::abs(v[c]) > margin && (v[c] > 0) == (v[0] > 0);  // NaN is never far
      }
      if (far) {
        const double s = static_cast<double>(i - i0) / coarser, t = static_cast<double>(j - j0) / coarser;
        grid.values[k] = (1 - t) * ((1 - s) * v[0] + s * v[1]) + t * ((1 - s) * v[2] + s * v[3]);
        normals[k] = normals[grid.index(corners[order[0]][0], corners[order[0]][1])];
        return;
      }
    }

    fit(i, j);
    if (std::isnan(grid.values[k])) return;
    for (int c : order) {
      const Point2D reference = normals[grid.index(corners[c][0], corners[c][1])];
      if (!std::isnan(reference.x)) {
        orient(k, reference);
        return;
      }
    }
  }

  const MlsEngine& engine;
  SampleGrid& grid;
  const FieldOptions& options;
  std::vector<Point2D> normals;  // oriented normal per sample, NaN where the fit is not stable
};

}  // namespace

double fieldValue(const PointFit& fit, Point2D x) {
  if (!fit.diagnostics.stable) return NOT_STABLE;
  const LineFit& line = fit.local.line;
  const Point3D& c = fit.local.coefficients;
  const Point2D d = x - line.foot;
  const double u = d.dot(line.tangent());
  const double v = d.dot(line.normal);
  return v - (c.x + c.y * u + c.z * u * u);
}

bool computeField(const MlsEngine& engine, SampleGrid& grid, const FieldOptions& options, const FieldLevelSink& sink,
                  const std::function<bool()>& cancelled) {
  if (grid.columns <= 0 || grid.rows <= 0) return true;
  return FieldComputation(engine, grid, options).run(sink, cancelled);
}

}  // namespace mls
