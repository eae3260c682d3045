#pragma once
// The trace step of orrelin-mls (--curve): the MLS curve traced as ordered polylines from the rows'
// projected points (engine/curveTracer.h) in the engine's frame and mapped back to the input's
// coordinates; the rows' normals turned to the side of the piece each lies on (out of a closed piece
// or joined loop: engine/curveTracer.h, Sides); the curve written in
// the format of its file's extension (engine/curveWriters.h); and its line of the summary.

#include <string>
#include <vector>

#include "batch/columns.h"
#include "batch/frame.h"
#include "batch/options.h"
#include "batch/outputFile.h"
#include "batch/readInput.h"
#include "batch/results.h"
#include "engine/curveTracer.h"
#include "engine/mlsEngine.h"

namespace batch {

// A UsageError when the curve's file is the point output's (the same file, or the same path of a file
// not yet there): one would replace the other. Devices (/dev/null) may be both.
void checkCurveNotOutput(const Options& options);

// Traces from the rows' points (projected, or the input points when nothing was projected: the
// tracer projects its seeds itself), one position a row; the trace's places are then by row. The
// progress line, when shown, reads "tracing: ...".
mls::CurveTrace traceRows(const mls::MlsEngine& engine, const Rows& rows, const Frame& frame, const Options& options,
                          bool showProgress, const Results& results);

// Turns the normals of the rows on a piece to the piece's side (curvature's sign with them); rows on
// no piece keep theirs. Only when the normals were oriented at all (orient() ran).
void orientAlongCurve(const mls::CurveTrace& trace, Results& results);

// Writes the trace to the file in the format of path's extension (checked by the options' parser).
void writeCurveFile(OutputFile& file, const std::string& path, const mls::CurveTrace& trace);

// "curve: 3 pieces (2 closed), length 12.5, 4 points on no piece"; with joins (engine/curveTracer.h)
// "curve: 7 pieces (2 closed, 4 joined into 2 loops), length 12.5, 4 points on no piece".
std::string curveSummary(const mls::CurveTrace& trace);

}  // namespace batch
