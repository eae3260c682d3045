#pragma once
// The command line of orrelin-mls: every setting with its default, and the parser (CLI11) that fills
// them in. Help and version requests print and end the program with status 0; usage errors end it
// with a one-line message and status 2. The help text is written out here in the GNU manner (within 80
// columns, defaults in the text), not generated from the parser's validators.

#include <optional>
#include <string>
#include <vector>

#include "engine/mlsEngine.h"

namespace batch {

// A box X0 <= x < X1, Y0 <= y < Y1 (half-open, so that adjacent tiles share no point).
struct Box {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  bool contains(double x, double y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
};

enum class Format { TXT, CSV, PLY };

struct Options {
  std::string input;         // path, "-" for standard input
  std::string output = "-";  // path, "-" for standard output (default)
  mls::Kernel kernel = mls::Kernel::gaussian();
  mls::WidthRule width;    // --width W, or --neighbours K with --neighbour-factor F
  int iterations = 3;      // projection steps per point
  double tolerance = 0.0;  // stop a point when a step moves less than tolerance * width
  double accuracy = 0.0;   // --accuracy A: fits within A times the width of the full sums; 0: the engine's rule
  std::vector<std::string> columns{"x", "y", "nx", "ny", "curvature"};
  Format format = Format::TXT;   // from --format, else from OUTPUT's extension
  std::string xColumn, yColumn;  // --x / --y: name or 1-based index; empty: automatic
  std::optional<Box> only;       // --only: project only the points inside
  int threads = 0;               // 0: all cores
  bool quiet = false;
  bool progress = false;  // the progress line even when standard error is not a terminal
  std::string curve;      // --curve FILE: the traced curve's file (empty: none); its format by extension
  double curveSpacing = 0.0;  // --curve-spacing S in the input's units; 0: a quarter of the local width
  mls::FitModel model = mls::FitModel::QUADRATIC;  // --fit quadratic|circle|robust
  bool modelNamed = false;    // --fit was given: the summary names the model
  mls::RobustScales robust;   // --robust-residual-scale, --robust-normal-scale (with --fit robust)
};

// Parses argv. Returns the options, or an exit status when the program should end now (0 after
// --help or --version, 2 after a usage error, whose message has been printed to standard error).
struct ParseOutcome {
  std::optional<Options> options;
  int exitStatus = 0;
};
ParseOutcome parseOptions(int argc, char** argv);

// The format an output path implies: .csv, .ply (any case), plain text otherwise.
Format formatFromPath(const std::string& path);

}  // namespace batch
