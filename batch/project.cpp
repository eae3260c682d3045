// The index and project steps of orrelin-mls.

#include "batch/project.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "batch/errors.h"
#include "batch/plan.h"
#include "engine/neighbourIndex.h"

namespace batch {
namespace {
// Builds the engine over the framed points and fills the result arrays, one entry per output row.
// The projection sizes the arrays, settles a visiting order, then alternates between gathering a
// chunk of input indices and storing that chunk's projections, converted from the frame back to
// input units. Results are stored by row number, so the visiting order does not change their
// places. Where no fit is made, the input points themselves become the results.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

std::optional<mls::MlsEngine> buildIndex(const std::vector<Point2D>& offsets, const Options& options,
                                         const Frame& frame) {
  std::optional<mls::MlsEngine> engine;
  // The optional stays empty here, so a caller must test it before calling project, which needs an
  // engine.
  if (offsets.empty()) return engine;
  try {
    engine.emplace(offsets, options.kernel, frame.width, engineOptions(options));
  } catch (const std::invalid_argument& e) {
    // The options' checks let only positive finite numbers through; in the frame, a width can still
    // round to 0 against coordinates some 10^300 times larger.
    throw UsageError(options.width.neighbours > 0
                         ? std::string("--neighbours/--neighbour-factor: no valid width rule (") + e.what() + ")"
                         : "--width: too small for the extent of the points (it rounds to 0 against them)");
  }
  return engine;
}

Results unprojected(const std::vector<Point2D>& points, const Rows& rows) {
  Results r;
  r.point.resize(rows.count);
  for (std::size_t row = 0; row < rows.count; ++row) r.point[row] = points[rows.inputOf(row)];
  return r;
}

ProjectionCounts project(const mls::MlsEngine& engine, const std::vector<Point2D>& points, const Rows& rows,
                         const Frame& frame, const std::vector<OutputColumn>& cols, const Options& options,
                         ProgressLine& progress, Results& r) {
  ProjectionCounts counts;
  const std::size_t count = rows.count;
  const bool adaptive = options.width.neighbours > 0;
  r.point.resize(count);
  r.normal.resize(count);
  auto want = [&](Quantity q) { return wants(cols, q); };
  // An array not sized here stays empty, and the storing loop below tests for that before it
  // writes; a new quantity needs both places.
  if (want(Quantity::CURVATURE)) r.curvature.resize(count);
  if (want(Quantity::RESIDUAL)) r.residual.resize(count);
  if (want(Quantity::NEIGHBOURS)) r.neighbours.resize(count);
  if (want(Quantity::WEIGHT)) r.weight.resize(count);
  if (want(Quantity::WIDTH) || adaptive) r.width.resize(count);
  if (want(Quantity::STABLE)) r.stable.resize(count);
  if (want(Quantity::STEPS)) r.steps.resize(count);

  // Work in the index's cell order, so that consecutive queries touch the same cells: every point in
  // the index's own order, or the subset sorted the same way (by the grid's row, then x), which costs
  // no pass over the points left out.
  const auto original = engine.index().originalIndex();
  std::vector<std::uint32_t> subsetOrder;
  if (rows.subset) {
    const double inverse = 1.0 / engine.index().cellSize(), lowest = engine.index().lower().y;
    std::vector<std::pair<double, double>> key(count);
    for (std::size_t row = 0; row < count; ++row) {
      const Point2D p = frame.in(points[rows.input[row]]);
      // With a cell size of 0.5 and a lowest y of 1, a point at y = 2.2 gives (2.2 - 1) * 2 = 2.4,
      // hence grid row 2.
      const double gridRow = std::floor((p.y - lowest) * inverse);
      // Rows with a coordinate that is not finite share the key (infinity, 0) and sort last. A NaN
      // in a key would break the strict weak ordering that std::sort requires.
      key[row] = std::isfinite(gridRow) && std::isfinite(p.x) ? std::pair(gridRow, p.x)
                                                              : std::pair(std::numeric_limits<double>::infinity(), 0.0);
    }
    subsetOrder.resize(count);
    for (std::size_t row = 0; row < count; ++row) subsetOrder[row] = static_cast<std::uint32_t>(row);
    std::sort(subsetOrder.begin(), subsetOrder.end(),
              [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b] || (key[a] == key[b] && a < b); });
  }
  const std::size_t total = rows.subset ? count : original.size();
  constexpr std::size_t CHUNK = 1 << 16;
  std::vector<std::size_t> chunk;
  std::vector<std::uint32_t> chunkRows;
  std::vector<mls::Projection> out;
  std::size_t done = 0;
  const double scale = frame.scale, unscale = frame.unscale;
  for (std::size_t k = 0; k < total;) {
    chunk.clear();
    chunkRows.clear();
    for (; k < total && chunk.size() < CHUNK; ++k) {
      const std::size_t row = rows.subset ? subsetOrder[k] : original[k];
      // Such an entry has no slot in the result arrays. k still advances past it, so one chunk may
      // use up more than CHUNK entries of the order.
      if (row >= count) continue;
      chunk.push_back(rows.inputOf(row));
      chunkRows.push_back(static_cast<std::uint32_t>(row));
    }
    // Only possible once k has reached total, since the gathering loop stops earlier only on a
    // full chunk; the outer loop then ends.
    if (chunk.empty()) continue;
    // The callback's d counts within the chunk, so the points of earlier chunks are added: d = 100
    // in a second full chunk reports 65636.
    const std::size_t base = done;
    engine.projectAll(out, options.iterations, frame.tolerance, chunk, options.threads, [&](std::size_t d) {
      progress.update(base + d);
      return true;
    });
    // out, chunk and chunkRows run in parallel: position c holds the projection, the input index
    // and the result row of the same point.
    for (std::size_t c = 0; c < chunk.size(); ++c) {
      const mls::Projection& p = out[c];
      const std::size_t row = chunkRows[c];
      const auto& d = p.fit.diagnostics;
      const bool fitted = p.fit.local.line.isFinite() && std::isfinite(p.point.x) && std::isfinite(p.point.y);
      // A row without a usable fit keeps its input point exactly as read, with no trip through the
      // frame.
      r.point[row] = fitted ? frame.out(p.point) : points[chunk[c]];
      r.normal[row] = fitted ? p.fit.local.line.normal : Point2D(NaN, NaN);
      // Curvature is the reciprocal of a length, so it converts by the opposite factor to the
      // residual. With scale 0.01 and unscale 100, a curvature of 3 becomes 0.03 and a residual of
      // 0.002 becomes 0.2.
      if (!r.curvature.empty()) r.curvature[row] = fitted ? d.curvature * scale : NaN;
      if (!r.residual.empty()) r.residual[row] = fitted ? d.rmsResidual * unscale : NaN;
      if (!r.neighbours.empty()) r.neighbours[row] = d.effectiveNeighbours;
      if (!r.weight.empty()) r.weight[row] = d.totalWeight;
      if (!r.width.empty()) r.width[row] = frame.widthCapped ? options.width.width : p.fit.width * unscale;
      if (!r.stable.empty()) r.stable[row] = fitted && d.stable;
      if (!r.steps.empty()) r.steps[row] = p.steps;
      counts.projected += fitted;
      // Overlaps with projected: of 10 rows with 8 fitted, 2 of those not stable, projected is 8
      // and unstable is 4.
      counts.unstable += !(fitted && d.stable);
      // Written as a negated comparison so that a NaN width is counted too; the sparse test below
      // works the same way.
      counts.zeroWidth += !(p.fit.width > 0);
      counts.sparse += !(d.effectiveNeighbours >= mls::MlsEngine::STABLE_MIN_NEIGHBOURS);
      counts.fallbacks += d.robustFallback;
    }
    done += chunk.size();
    progress.update(done);
  }
  progress.finish();
  return counts;
}

}  // namespace batch
