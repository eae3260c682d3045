// The trace step of orrelin-mls: the curve traced, oriented along, written and summarised.

#include "batch/trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>

#include "batch/errors.h"
#include "batch/progress.h"
#include "engine/curveWriters.h"

namespace batch {

// Carries the traced curve from the rows' points to its file and its summary line. traceRows maps
// the points into the engine's frame and scales the trace back, so what follows works in input
// coordinates. The trace's places match the rows by index, which lets orientAlongCurve change
// normals and curvatures in the results, and run does this before the table is written.
// checkCurveNotOutput stands apart: it looks at paths alone, before either output is opened.
void checkCurveNotOutput(const Options& options) {
  if (options.curve.empty() || options.output == "-") return;
  struct stat curve, output;
  const bool curveExists = stat(options.curve.c_str(), &curve) == 0;
  const bool outputExists = stat(options.output.c_str(), &output) == 0;
  // Stays false when just one of the two exists: a file that is there and one that is not cannot
  // be the same.
  bool same = false;
  if (curveExists && outputExists) {
    // Device and inode match even when hard or symbolic links give one file two names.
    same = curve.st_dev == output.st_dev && curve.st_ino == output.st_ino && S_ISREG(curve.st_mode);
  } else if (!curveExists && !outputExists) {
    std::error_code error;
    const auto a = std::filesystem::weakly_canonical(options.curve, error);
    const auto b = std::filesystem::weakly_canonical(options.output, error);
    same = !error && a == b;
  }
  if (same) throw UsageError("--curve: the curve's file is OUTPUT (" + options.curve + ")");
}

mls::CurveTrace traceRows(const mls::MlsEngine& engine, const Rows& rows, const Frame& frame, const Options& options,
                          bool showProgress, const Results& results) {
  std::vector<Point2D> positions(rows.count);
  for (std::size_t row = 0; row < rows.count; ++row) positions[row] = frame.in(results.point[row]);
  mls::CurveTraceOptions traceOptions;
  // A length, so it is scaled like the positions; 0 stays 0 and keeps its meaning.
  traceOptions.spacing = options.curveSpacing * frame.scale;  // 0: the tracer's quarter of the local width
  traceOptions.threads = options.threads;
  std::optional<ProgressLine> progress;
  auto report = [&](std::size_t done, std::size_t total) {
    // The total is known only at the first report, so the line is made there; without a report
    // there is nothing to finish.
    if (!progress) progress.emplace(showProgress, total, isatty(2), "tracing", "steps");
    progress->update(done);
    return true;
  };
  mls::CurveTrace trace = mls::traceCurve(engine, positions, traceOptions, report);
  if (progress) progress->finish();
  mls::rescaleTrace(trace, frame.centre, frame.unscale);
  return trace;
}

void orientAlongCurve(const mls::CurveTrace& trace, Results& r) {
  if (r.normal.empty() || trace.places.size() != r.normal.size()) return;
  std::span<Point2D> normals(r.normal.data(), r.normal.size());
  const std::vector<std::uint8_t> reversed = mls::orientAlongPieces(trace, normals);
  // Curvature is signed against the normal, so a turned normal needs its sign changed too; the
  // array is empty when no column asked for it.
  if (!r.curvature.empty())
    for (std::size_t row = 0; row < reversed.size(); ++row)
      if (reversed[row]) r.curvature[row] = -r.curvature[row];
}

void writeCurveFile(OutputFile& file, const std::string& path, const mls::CurveTrace& trace) {
  std::ostringstream text;
  mls::writeCurve(text, trace, *mls::curveFormatFromName(path));
  file.write(text.view());
}

std::string curveSummary(const mls::CurveTrace& trace) {
  std::size_t closed = 0;
  double length = 0.0;
  for (const mls::CurvePiece& piece : trace.pieces) {
    closed += piece.closed;
    length += piece.length;
  }
  // Pieces joined into loops, only when there are any.
  char loops[80] = "";
  const std::size_t joined = trace.diagnostics.sides[static_cast<std::size_t>(mls::CurveSide::JOINED_LOOP)];
  if (trace.diagnostics.joinedLoops > 0)
    std::snprintf(loops, sizeof loops, ", %zu joined into %zu loop%s", joined, trace.diagnostics.joinedLoops,
                  trace.diagnostics.joinedLoops == 1 ? "" : "s");
  // Large enough for 20-digit counts: loops then takes at most 61 characters and the whole line
  // fewer than 200.
  char line[240];
  std::snprintf(line, sizeof line, "curve: %zu piece%s (%zu closed%s), length %.6g, %zu point%s on no piece",
                trace.pieces.size(), trace.pieces.size() == 1 ? "" : "s", closed, loops, length, trace.leftOver.size(),
                trace.leftOver.size() == 1 ? "" : "s");
  return line;
}

}  // namespace batch
