#pragma once
// The orient step of orrelin-mls: the normals of the rows turned to agree along connected pieces (the
// engine's orientation over the rows' projected points), the curvature's sign following them, and
// each row's piece. Does nothing when no written column depends on it. Returns whether it ran.

#include <vector>

#include "batch/columns.h"
#include "batch/frame.h"
#include "batch/readInput.h"
#include "batch/results.h"
#include "engine/mlsEngine.h"

namespace batch {

// points: every input point (the engine's, before the frame).
bool orient(const mls::MlsEngine& engine, const Rows& rows, const std::vector<Point2D>& points, const Frame& frame,
            const std::vector<OutputColumn>& columns, Results& results);

}  // namespace batch
