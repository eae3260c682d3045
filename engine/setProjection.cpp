// The projection of a whole point set with oriented normals, in the points' own coordinates.

#include "engine/setProjection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/neighbourIndex.h"
#include "engine/normalOrientation.h"
#include "util/hugePageAllocator.h"

namespace mls {
namespace {

// Validates a request, moves the points into a centred, power-of-two-scaled frame, builds the
// engine there and projects the asked rows chunk by chunk, writing each result back in the points'
// units. When normals, curvature or pieces are wanted, a second pass orients the normals over the
// projected points and flips curvature signs to match. Two numberings run through it: input
// indices, used by the engine and the orientation, and rows, used by the output spans; they
// coincide unless a subset is asked for.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Marks an input that no row asks for. The limit on the set's size keeps real row numbers below
// it.
constexpr std::uint32_t NO_ROW = std::numeric_limits<std::uint32_t>::max();

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An empty span passes because it means the result is not wanted.
template <class T>
void checkSize(std::span<T> s, std::size_t rows, const char* name) {
  if (!s.empty() && s.size() != rows)
    throw std::invalid_argument(std::string("projectSet: ") + name + " holds " + std::to_string(s.size()) +
                                " elements for " + std::to_string(rows) + " rows");
}

}  // namespace

ExactFrame ExactFrame::of(std::span<const Point2D> points) {
  ExactFrame frame;
  if (points.empty()) return frame;
  double lo[2] = {points[0].x, points[0].y}, hi[2] = {lo[0], lo[1]};
  for (const Point2D& p : points) {
    lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
    lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
  }
  double c[2];
  for (int a = 0; a < 2; ++a) {
    // Halving the extent rather than the sum of the ends keeps the middle from overflowing for
    // large coordinates of one sign.
    const double extent = hi[a] - lo[a], middle = lo[a] + extent / 2;
    // A zero extent has no logarithm: the shared coordinate becomes the centre, so offsets on that
    // axis are 0. An extent that overflows to infinity leaves the centre at 0.
    if (!(extent > 0) || !std::isfinite(extent)) {
      c[a] = extent == 0 ? lo[a] : 0.0;
      continue;
    }
    // For x from 1000 to 1003 the extent is 3, the grid 2 and the middle 1001.5, which rounds to a
    // centre of 1002.
    const double grid = std::exp2(std::floor(std::log2(extent)));
    c[a] = std::round(middle / grid) * grid;
  }
  frame.centre = {c[0], c[1]};
  double largest = 0.0;
  for (const Point2D& p : points) {
    const Point2D o = p - frame.centre;
    largest = std::max({largest, std::fabs(o.x), std::fabs(o.y)});
  }
  // Brings the largest offset into [0.5, 1): an offset of 2 has ilogb 1, so the scale is 1/4 and
  // the offset becomes 0.5. When all points coincide the scale stays 1.
  if (largest > 0.0 && std::isfinite(largest)) frame.scale = std::ldexp(1.0, -(std::ilogb(largest) + 1));
  return frame;
}

std::optional<SetProjectionSummary> projectSet(std::span<const Point2D> points, const SetProjectionRequest& request,
                                               const SetProjectionOutput& out,
                                               const std::function<bool(std::size_t done)>& progress) {
  const std::size_t n = points.size();
  if (n > MAX_SET_POINTS) throw std::invalid_argument("projectSet: more than 4294967294 points");
  const bool subset = !request.rows.empty();
  const std::size_t rows = subset ? request.rows.size() : n;
  // Strictly increasing also rules out duplicates, so each input maps back to at most one row.
  for (std::size_t row = 0; row < request.rows.size(); ++row)
    if (request.rows[row] >= n || (row > 0 && request.rows[row] <= request.rows[row - 1]))
      throw std::invalid_argument("projectSet: rows must be increasing input indices below the number of points");
  if (out.point.size() != rows)
    throw std::invalid_argument("projectSet: point holds " + std::to_string(out.point.size()) + " elements for " +
                                std::to_string(rows) + " rows");
  for (std::size_t i = 0; i < n; ++i)
    if (!isFinite(points[i])) throw std::invalid_argument("projectSet: point " + std::to_string(i) + " is not finite");
  checkSize(out.normal, rows, "normal");
  checkSize(out.curvature, rows, "curvature");
  checkSize(out.residual, rows, "residual");
  checkSize(out.neighbours, rows, "neighbours");
  checkSize(out.weight, rows, "weight");
  checkSize(out.width, rows, "width");
  checkSize(out.stable, rows, "stable");
  checkSize(out.steps, rows, "steps");
  checkSize(out.piece, rows, "piece");
  auto inputOf = [&](std::size_t row) -> std::size_t { return subset ? request.rows[row] : row; };

  SetProjectionSummary summary;
  // Comes after the checks, so a span of the wrong size throws even for an empty set.
  if (n == 0) return summary;

  // The engine over the offsets in the exact frame.
  const ExactFrame frame = ExactFrame::of(points);
  const double scale = frame.scale, unscale = 1.0 / scale;
  const bool adaptive = request.width.neighbours > 0;
  // Optional so that the engine can be built inside the block and outlive it, while the temporary
  // offsets are freed before projecting.
  std::optional<MlsEngine> engine;
  {
    std::vector<Point2D> offsets(n);
    for (std::size_t i = 0; i < n; ++i) offsets[i] = frame.toEngine(points[i]);
    WidthRule width = request.width;
    // A fixed width is a length and must shrink with the points; an adaptive rule is passed on as
    // it is.
    if (!adaptive) width.width *= scale;
    engine.emplace(offsets, request.kernel, width);
  }
  if (rows == 0) return summary;

  // Curvature needs the pass too, since its sign depends on which way the normal points.
  const bool orient = !out.normal.empty() || !out.curvature.empty() || !out.piece.empty();
  HugePageVector<Point2D> ownNormals(orient && out.normal.empty() ? rows : 0);
  // Adaptive widths serve as link radii later, so they are kept even when the caller does not want
  // them.
  HugePageVector<double> ownWidths(adaptive && orient && out.width.empty() ? rows : 0);
  const std::span<Point2D> normal = out.normal.empty() ? std::span<Point2D>(ownNormals) : out.normal;
  const std::span<double> width = out.width.empty() ? std::span<double>(ownWidths) : out.width;

  // Project in the index's cell order, chunk by chunk, so that consecutive queries touch the same cells.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::uint32_t> rowOfInput;
  if (subset) {
    rowOfInput.assign(n, NO_ROW);
    for (std::size_t row = 0; row < rows; ++row) rowOfInput[request.rows[row]] = static_cast<std::uint32_t>(row);
  }
  const auto original = engine->index().originalIndex();
  constexpr std::size_t CHUNK = 1 << 16;
  std::vector<std::size_t> chunk;
  std::vector<std::uint32_t> chunkRows;
  std::vector<Projection> projections;
  std::size_t done = 0;
  for (std::size_t k = 0; k < n;) {
    chunk.clear();
    chunkRows.clear();
    for (; k < n && chunk.size() < CHUNK; ++k) {
      const std::size_t input = original[k];
      const std::size_t row = subset ? rowOfInput[input] : input;
      // Skips inputs outside the subset, as NO_ROW is never below rows.
      if (row >= rows) continue;
      chunk.push_back(input);
      chunkRows.push_back(static_cast<std::uint32_t>(row));
    }
    // The last stretch of the cell order may hold no asked input.
    if (chunk.empty()) continue;
    const std::size_t base = done;
    // The engine counts within the chunk, so base is added: 100 done in a full second chunk is
    // reported as 65636.
    const bool finished =
        engine->projectAll(projections, request.rule, chunk, request.threads,
                           [&](std::size_t d) { return !progress || progress(base + d); });
    if (!finished) return std::nullopt;
    for (std::size_t c = 0; c < chunk.size(); ++c) {
      const Projection& p = projections[c];
      const std::size_t row = chunkRows[c];
      const FitDiagnostics& d = p.fit.diagnostics;
      const bool fitted = p.fit.local.line.isFinite() && std::isfinite(p.point.x) && std::isfinite(p.point.y);
      // Without a fit the input is copied directly, not sent through the frame and back.
      out.point[row] = fitted ? frame.fromEngine(p.point) : points[chunk[c]];
      if (!normal.empty()) normal[row] = fitted ? p.fit.local.line.normal : Point2D(NaN, NaN);
      // Curvature is an inverse length: with scale 1/4 a circle of radius 8 has radius 2 in the
      // engine and curvature 0.5, and 0.5 * 1/4 gives 1/8.
      if (!out.curvature.empty()) out.curvature[row] = fitted ? d.curvature * scale : NaN;
      if (!out.residual.empty()) out.residual[row] = fitted ? d.rmsResidual * unscale : NaN;
      if (!out.neighbours.empty()) out.neighbours[row] = d.effectiveNeighbours;
      if (!out.weight.empty()) out.weight[row] = d.totalWeight;
      if (!width.empty()) width[row] = p.fit.width * unscale;
      if (!out.stable.empty()) out.stable[row] = fitted && d.stable;
      if (!out.steps.empty()) out.steps[row] = p.steps;
      summary.projected += fitted;
      // Rows without a fit count here as well as those with an unstable one.
      summary.unstable += !(fitted && d.stable);
    }
    done += chunk.size();
    // Also asked after the last chunk, so returning false there still cancels, with the
    // projections already written.
    if (progress && !progress(done)) return std::nullopt;
  }
  summary.projectSeconds = secondsSince(start);
  if (!orient) return summary;

  // Orientation along connected pieces, over the projected points in the engine's frame; the link
  // radius is the width (the fixed one, or each point's adaptive one).
  start = std::chrono::steady_clock::now();
  HugePageVector<double> radius = adaptive ? HugePageVector<double>() : HugePageVector<double>{request.width.width * scale};
  NormalOrientation orientation;
  // Rows are input indices here, so the normals can be oriented in place, in the caller's span if
  // there is one.
  if (!subset) {
    HugePageVector<Point2D> offsets(rows);
    HugePageVector<double> widths(adaptive ? rows : 0);
    for (std::size_t row = 0; row < rows; ++row) offsets[row] = frame.toEngine(out.point[row]);
    for (std::size_t row = 0; row < widths.size(); ++row) widths[row] = width[row] * scale;
    orientation = orientNormals(engine->index(), normal, adaptive ? widths : radius, offsets);
  } else {
    // The orientation expects one element per indexed point; inputs outside the subset keep NaN
    // and so link nothing.
    HugePageVector<Point2D> normals(n, Point2D(NaN, NaN)), positions(n, Point2D(NaN, NaN));
    HugePageVector<double> widths(adaptive ? n : 0, 0.0);
    for (std::size_t row = 0; row < rows; ++row) {
      normals[inputOf(row)] = normal[row];
      positions[inputOf(row)] = frame.toEngine(out.point[row]);
      if (adaptive) widths[inputOf(row)] = width[row] * scale;
    }
    orientation = orientNormals(engine->index(), normals, adaptive ? widths : radius, positions);
    // The oriented normals are in input order and must be copied back to their rows.
    for (std::size_t row = 0; row < rows; ++row) normal[row] = normals[inputOf(row)];
  }
  // Reversing a normal reverses the side the curve bends towards, hence the sign. The flags are
  // per input, so rows go through inputOf.
  if (!out.curvature.empty())
    for (std::size_t row = 0; row < rows; ++row)
      if (orientation.flipped[inputOf(row)]) out.curvature[row] = -out.curvature[row];
  if (!out.piece.empty())
    for (std::size_t row = 0; row < rows; ++row) out.piece[row] = orientation.piece[inputOf(row)];
  summary.orientSeconds = secondsSince(start);
  return summary;
}

}  // namespace mls
