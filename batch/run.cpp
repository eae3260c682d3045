// The steps of a run of orrelin-mls, in order.

#include "batch/run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "batch/frame.h"
#include "batch/orient.h"
#include "batch/outputFile.h"
#include "batch/plan.h"
#include "batch/progress.h"
#include "batch/project.h"
#include "batch/readInput.h"
#include "batch/results.h"
#include "batch/trace.h"
#include "batch/writeTable.h"

namespace batch {
namespace {

using Clock = std::chrono::steady_clock;

// One line when more than half of the rows have no stable fit, naming the likely cause.
void warnIfMostlyUnstable(const ProjectionCounts& c, std::size_t rows, const Options& options) {
  if (rows == 0 || 2 * c.unstable <= rows) return;
  const bool adaptive = options.width.neighbours > 0;
  std::string cause;
  if (2 * c.zeroWidth > c.unstable) {
    cause = adaptive ? "the K-th neighbour lies on the point itself (K too small, or duplicate points): raise "
                       "--neighbours or remove the duplicates"
                     : "the width is 0 against the coordinates";
  } else if (2 * c.sparse > c.unstable) {
    cause = std::string(
                "fewer than 3 effective neighbours in the width (width too small for the spacing of "
                "the points): raise ") +
            (adaptive ? "--neighbours or --neighbour-factor" : "--width");
  } else {
    cause = "ill-conditioned fits (duplicate points, or points that trace no curve at this width)";
  }
  std::fprintf(stderr, "orrelin-mls: warning: %zu of %zu points have no stable fit: %s\n", c.unstable, rows,
               cause.c_str());
}

// With --fit, what the summary says of the model after the count of points projected: " (circle fits)",
// " (robust fits, 3 kept the plain quadratic)"; empty without.
std::string modelText(const Options& options, const ProjectionCounts& c) {
  if (!options.modelNamed) return "";
  std::string text = std::string(" (") + mls::fitModelName(options.model) + " fits";
  if (options.model == mls::FitModel::ROBUST) text += ", " + std::to_string(c.fallbacks) + " kept the plain quadratic";
  return text + ")";
}

}  // namespace

int run(const Options& options) {
  PhaseTimes phases;
  Plan plan = makePlan(options);

  // Read, once the output is known to be writable and not the input.
  auto start = Clock::now();
  InputFile input(options.input);
  input.checkNotOutput(options.output);
  const bool tracing = !options.curve.empty();
  if (tracing) {
    input.checkNotOutput(options.curve, "--curve FILE");
    checkCurveNotOutput(options);
  }
  OutputFile output(options.output);
  std::optional<OutputFile> curveFile;
  if (tracing) curveFile.emplace(options.curve);
  PointTable table = readTable(input, options.input, tableRequest(options, plan));
  nameInputColumns(plan.columns, table);
  const Rows rows = selectRows(table.points, options.only, options.input);
  phases.add("read", secondsSince(start));

  // Scale and index.
  start = Clock::now();
  Frame frame;
  std::optional<mls::MlsEngine> engine;
  {
    std::vector<Point2D> offsets;
    frame = scaleFrame(table.points, options, offsets);
    engine = buildIndex(offsets, options, frame);
  }
  phases.add("index", secondsSince(start));

  // Project and orient.
  Results results;
  ProjectionCounts counts;
  const bool showProgress = options.progress || (!options.quiet && isatty(2));
  bool oriented = false;
  if (!plan.fit) {
    results = unprojected(table.points, rows);
  } else if (rows.count > 0) {
    start = Clock::now();
    ProgressLine progress(showProgress, rows.count, isatty(2));
    counts = project(*engine, table.points, rows, frame, plan.columns, options, progress, results);
    phases.add("project", secondsSince(start));
    start = Clock::now();
    oriented = orient(*engine, rows, table.points, frame, plan.columns, results);
    if (oriented) phases.add("orient", secondsSince(start));
  }

  // Trace the curve from the rows' points; the normals of the rows on it follow its pieces.
  mls::CurveTrace trace;
  if (tracing && engine && rows.count > 0) {
    start = Clock::now();
    trace = traceRows(*engine, rows, frame, options, showProgress, results);
    if (oriented) orientAlongCurve(trace, results);
    phases.add("trace", secondsSince(start));
  }

  // Write: both files closed (every write error seen) before either is renamed into place.
  start = Clock::now();
  if (curveFile) writeCurveFile(*curveFile, options.curve, trace);
  writeTable(output, options, plan.columns, table, rows, results);
  if (curveFile) curveFile->close();
  output.commit();
  if (curveFile) curveFile->commit();
  phases.add("write", secondsSince(start));

  const std::string curveText = tracing ? curveSummary(trace) + "; " : "";
  if (!options.quiet)
    std::fprintf(stderr, "orrelin-mls: %zu points read, %zu projected%s, %zu unstable; %s%s\n", table.points.size(),
                 counts.projected, plan.fit ? modelText(options, counts).c_str() : "",
                 plan.fit ? counts.unstable : std::size_t{0}, curveText.c_str(), phases.text().c_str());
  if (plan.fit && !options.quiet) warnIfMostlyUnstable(counts, rows.count, options);
  if (tracing && !trace.complete && !options.quiet)
    std::fprintf(stderr,
                 "orrelin-mls: warning: the curve stopped at the limit of %zu vertices: the pieces written "
                 "are not all of it (raise --curve-spacing)\n",
                 mls::CurveTraceOptions{}.maxVertices);
  return 0;
}

}  // namespace batch
