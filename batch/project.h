#pragma once
// The index and project steps of orrelin-mls: the engine built over the points in their frame, and
// every row's point projected with it, in chunks of the index's cell order (consecutive queries touch
// the same cells), into the arrays of Results that the columns need.

#include <cstddef>
#include <optional>
#include <vector>

#include "batch/columns.h"
#include "batch/frame.h"
#include "batch/options.h"
#include "batch/progress.h"
#include "batch/readInput.h"
#include "batch/results.h"
#include "engine/mlsEngine.h"

namespace batch {

// The engine over the offsets (none without points), with the options' fit model. Usage errors for width
// rules the engine refuses.
std::optional<mls::MlsEngine> buildIndex(const std::vector<Point2D>& offsets, const Options& options,
                                         const Frame& frame);

// Counts of the projection, for the summary and the warning about unstable fits.
struct ProjectionCounts {
  std::size_t projected = 0;  // rows with a fit and a finite point reached
  std::size_t unstable = 0;   // rows without a stable fit (not projected included)
  std::size_t zeroWidth = 0;  // rows whose width was 0 (the K-th neighbour at the point)
  std::size_t sparse = 0;     // rows with fewer than 3 effective neighbours
  std::size_t fallbacks = 0;  // rows whose last robust fit kept the plain quadratic (robustFallback)
};

// Rows without a fit: the input points.
Results unprojected(const std::vector<Point2D>& points, const Rows& rows);

ProjectionCounts project(const mls::MlsEngine& engine, const std::vector<Point2D>& points, const Rows& rows,
                         const Frame& frame, const std::vector<OutputColumn>& columns, const Options& options,
                         ProgressLine& progress, Results& results);

}  // namespace batch
