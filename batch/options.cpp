// Command-line parsing of orrelin-mls with CLI11.

#include "batch/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "engine/curveWriters.h"

namespace batch {
namespace {

// Turns the command line into an Options value, or into an exit status when there is nothing to
// run. CLI11 stores the arguments in Options or in local strings and applies the validators
// defined here to single values while it parses. Rules that involve several options are tested
// after that, and only then are the names of kernel, model and format converted. Help and version
// go to standard output with status 0, and a parse error becomes one line on standard error with
// status 2.
constexpr const char* HELP = R"(Usage: orrelin-mls [OPTIONS] INPUT [OUTPUT]
Project every point of a point file onto its moving-least-squares (MLS) curve
and write the projected points with their normals, curvature and fit
diagnostics, in the input's own coordinates and order.

  INPUT                  point file or table to read, - for standard input
  OUTPUT                 file to write, - for standard output (the default)

Width (one of --width and --neighbours is required):
  --width W              kernel width in the input's units (exclusive with
                           --neighbours)
  --neighbours K         adaptive width: F times the distance from each point
                           to its K-th nearest point, the point itself
                           counting (K from 1 to 1048576; exclusive with
                           --width)
  --neighbour-factor F   the factor F of --neighbours (default: 1, at most
                           1e150)

Fit:
  --kernel NAME          weight kernel (default: gaussian): gaussian,
                           inverse1, inverse2, inverse3, inverse4, inverse6,
                           inverse8 (1/(x^n+1)), wendland (zero beyond one
                           width)
  --iterations N         projection steps per point (default: 3, at most
                           1000000); 0 fits at the input points without
                           moving them
  --tolerance T          stop a point early when a step moves it less than T
                           times the width (default: 0, always N steps)
  --fit MODEL            local model of every fit (default: quadratic; the
                           same columns for each): quadratic, circle (an
                           algebraic circle: no shrinkage on arcs), robust (the
                           quadratic reweighted by each point's residual and
                           normal: for outliers and corners)
  --robust-residual-scale S
                         with --fit robust: a point S widths off the fit keeps
                           exp(-1) of its weight (default: 0.5)
  --robust-normal-scale S
                         with --fit robust: a point whose normal is turned
                           from the fit's by an angle of sine S keeps exp(-1)
                           of its weight (default: 0.35)
  --accuracy A           the fits may differ from sums over every point by A
                           times the width (default: 1e-12, at most 0.01);
                           a larger A leaves out more far points, a little
                           faster (Gaussian: about 1.2x at 0.01)

Input and output:
  --x NAME|INDEX         input column of x, by header name or 1-based index
                           (default: the column named x, else the first)
  --y NAME|INDEX         input column of y (default: the column named y, else
                           the second)
  --columns LIST         output columns, comma-separated (default:
                           x,y,nx,ny,curvature; see Columns below)
  --format txt|csv|ply   output format (default: from OUTPUT's extension,
                           .csv or .ply, else txt)
  --only X0,Y0,X1,Y1     project and write only the points with X0 <= x < X1
                           and Y0 <= y < Y1, in input order; every point still
                           supports the fits
  --threads N            threads, 0 for all cores (default: 0)
  --curve FILE           also write the MLS curve traced as ordered polylines
                           to FILE, in the format of its extension: .csv,
                           .txt or .dat, .geojson or .json, .svg (see Curve
                           below); give /dev/null as OUTPUT for the curve only
  --curve-spacing S      distance between the curve's vertices in the input's
                           units (default: a quarter of the local width)
  --progress             show the progress line even when standard error is
                           not a terminal: a line every 10 s, for logs and
                           job schedulers
  -q, --quiet            no progress line, summary or warning on standard
                           error
  -h, --help             print this help and exit
      --version          print the version and exit

Columns: x y (projected point), nx ny (unit normal, oriented consistently
along each connected piece), curvature (signed, follows the normal), residual
(weighted RMS distance of the neighbours from the fit), neighbours (effective
count), weight (total), width (kernel width used), stable (1 or 0), steps
(projection steps taken), piece (smallest input row, from 0, of the point's
connected piece), and any input column by its name, or as input:NAME or
input:INDEX, passed through as written.

Curve: columns piece,vertex,x,y,nx,ny,curvature,closed (closed 1 or 0 on
every row of a piece), one row a vertex; GeoJSON holds a MultiLineString.
A piece is closed where the curve returns to its start, and open where the
data end (a gap wider than the width) or the fit is not stable. With --curve
the normals (and curvature signs) of the points on a piece follow the piece:
out of a closed piece, towards the convex side of an open one.

A fit is stable when it has at least 3 effective neighbours and both of its
solves (the line's normal and the quadratic) are well conditioned. Points
without a stable fit are counted in the summary; a warning names the likely
cause when they are more than half. With --fit the summary names the model,
and for robust counts the points whose reweighting did not settle (their fit
is the plain quadratic).

Exit status: 0 success, 1 input or output error, 2 usage error.
)";

// The largest --neighbour-factor: the engine sees the points scaled to about unit size, where the
// K-th neighbour lies at most 2 sqrt 2 away, and its moments overflow at widths near 1e155.
constexpr double MAX_NEIGHBOUR_FACTOR = 1e150;

// The largest --accuracy: a hundredth of the width.
constexpr double MAX_ACCURACY = 0.01;

// Parses "X0,Y0,X1,Y1".
std::optional<Box> parseBox(const std::string& text) {
  double v[4];
  const char* p = text.data();
  const char* end = p + text.size();
  // Each pass must consume exactly one number, and a comma before each but the first. No blanks
  // are skipped, so "0, 0,1,1" is refused at the space.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != ',') return std::nullopt;
      ++p;
    }
    // from_chars accepts a leading minus but no plus, so a plus is stepped over by hand.
    if (p != end && *p == '+') ++p;
    auto [next, ec] = std::from_chars(p, end, v[i]);
    // from_chars also parses "inf" and "nan" without an error, hence the separate test for finite
    // values; a number out of range, such as 1e999, arrives as an error code.
    if (ec != std::errc() || !std::isfinite(v[i])) return std::nullopt;
    p = next;
  }
  // Text left after the fourth number, such as a fifth one, is an error. The strict comparisons
  // also refuse a box without area: as its upper bounds are exclusive, "0,0,0,1" could contain no
  // point.
  if (p != end || !(v[0] < v[2]) || !(v[1] < v[3])) return std::nullopt;
  return Box{v[0], v[1], v[2], v[3]};
}

// A finite number above 0 (or at least 0), and at most max: the library's own checks let "nan" through
// and word their message with the whole range of a double.
CLI::Validator finiteNumber(bool allowZero, double max = std::numeric_limits<double>::max(), const char* why = "") {
  const std::string what = allowZero ? "a number >= 0" : "a number > 0";
  char limit[32];
  // The limit is formatted once and captured as a string, because this buffer is gone when the
  // validator runs. The pointer why is captured as it is, so callers must pass text that outlives
  // the validator, such as a literal.
  std::snprintf(limit, sizeof limit, "%g", max);
  return CLI::Validator(
      [allowZero, what, max, why, limit = std::string(limit)](std::string& text) -> std::string {
        char* end = nullptr;
        // strtod sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would make a good number look out of range.
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text must be the number: for "2x" the end pointer stops after one of two
        // characters. The test for empty text is needed because there the end pointer equals both
        // the start and the end.
        const bool whole = !text.empty() && end == text.c_str() + text.size() && errno != ERANGE;
        // The comparison is negated as a whole, so whatever is not clearly in range is refused.
        // Zero passes only with allowZero: --tolerance 0 is accepted, --width 0 is not.
        if (!whole || !std::isfinite(value) || !(allowZero ? value >= 0.0 : value > 0.0))
          return "expected " + what + ", got '" + text + "'";
        // The limit itself is allowed. With a max of 0.01, the text 0.01 passes and 0.02 gives
        // "expected at most 0.01, got '0.02'".
        if (value > max) return "expected at most " + limit + ", got '" + text + "'" + why;
        // To CLI11 an empty string means that the value is accepted; any other text is the error
        // message.
        return {};
      },
      allowZero ? "NUMBER>=0" : "NUMBER>0");
}

// The models that --fit can name. parseModel searches this table only, so a new model stays
// unknown to the command line until it is added here.
constexpr mls::FitModel MODELS[] = {mls::FitModel::QUADRATIC, mls::FitModel::CIRCLE, mls::FitModel::ROBUST};

// Compares with the engine's own names, so the spelling is defined in one place. The match is
// exact and case-sensitive, and no value means an unknown name.
std::optional<mls::FitModel> parseModel(const std::string& name) {
  for (mls::FitModel model : MODELS)
    if (name == mls::fitModelName(model)) return model;
  return std::nullopt;
}

}  // namespace

// Never fails: "-" and paths with any other extension give TXT. Only the lowered copy is compared,
// so "OUT.CSV" counts as CSV.
Format formatFromPath(const std::string& path) {
  std::string lower = path;
  // The parameter is unsigned char because tolower is undefined for negative values, which bytes
  // above 127 can have as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto endsWith = [&](const char* suffix) {
    std::size_t n = std::char_traits<char>::length(suffix);
    // The length test comes first because the subtraction is unsigned: for "-" and ".csv", 1 - 4
    // would wrap to a huge position and compare would throw.
    return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
  };
  if (endsWith(".csv")) return Format::CSV;
  if (endsWith(".ply")) return Format::PLY;
  return Format::TXT;
}

// The result holds options only when the run should go on; otherwise the message or help is
// already printed and the caller just returns exitStatus.
ParseOutcome parseOptions(int argc, char** argv) {
  Options o;
  CLI::App app{"", "orrelin-mls"};
  app.set_version_flag("--version", std::string("orrelin-mls ") + ORRELIN_VERSION);
  // Has to come before the add_option calls, since each option takes over these settings when it
  // is created. From here on, options record their variable's current value as default text.
  app.option_defaults()->always_capture_default();

  app.add_option("INPUT", o.input, "point file or table to read, - for standard input")->required();
  app.add_option("OUTPUT", o.output, "file to write, - for standard output");

  // CLI11 keeps references to the variables it fills, so this string and the ones below must live
  // until parse has returned. The conversion to a kernel waits until then.
  std::string kernelName = "gaussian";
  app.add_option("--kernel", kernelName,
                 "weight kernel: gaussian, inverse1, inverse2, inverse3, inverse4, "
                 "inverse6, inverse8 (1/(x^n+1)), wendland (compact, reach = width)")
      ->type_name("NAME")
      ->check([](const std::string& name) {
        return mls::Kernel::parse(name) ? std::string() : "unknown kernel '" + name + "'";
      });
  auto* widthOption = app.add_option("--width", o.width.width, "kernel width in the input's units")
                          ->type_name("W")
                          ->check(finiteNumber(false));
  // Replaces the captured default text, as the width has no default that a user could rely on.
  // Only the text changes, not the variable.
  widthOption->default_str("");
  auto* neighboursOption =
      app.add_option("--neighbours", o.width.neighbours,
                     "adaptive width: factor times the distance from the point to its K-th nearest neighbour")
          ->type_name("K")
          ->check(CLI::Range(1, 1 << 20));
  neighboursOption->default_str("");
  // Giving both options is thus an error raised by CLI11 itself. Giving neither is not covered by
  // this and is tested after parsing.
  widthOption->excludes(neighboursOption);
  app.add_option("--neighbour-factor", o.width.factor, "factor of the K-th neighbour distance (with --neighbours)")
      ->type_name("F")
      ->check(finiteNumber(false, MAX_NEIGHBOUR_FACTOR, " (a larger factor overflows the fits' moments)"));
  app.add_option("--iterations", o.iterations,
                 "projection steps per point; 0 fits at the input points without moving them")
      ->type_name("N")
      ->check(CLI::Range(0, 1000000));
  app.add_option("--tolerance", o.tolerance, "stop a point early when a step moves less than T times the width")
      ->type_name("T")
      ->check(finiteNumber(true));
  // Starts from the model that Options holds, so the default is set there alone. That model must
  // be in MODELS, because this text is parsed back even when --fit is absent.
  std::string modelText = mls::fitModelName(o.model);
  auto* fitOption = app.add_option("--fit", modelText, "local model of every fit: quadratic, circle, robust")
                        ->type_name("MODEL")
                        ->check([](const std::string& name) {
                          return parseModel(name) ? std::string()
                                                  : "unknown model '" + name + "' (quadratic, circle or robust)";
                        });
  // The pointer is kept so that the code after parsing can tell whether the option was given,
  // which its value alone does not show.
  auto* residualScaleOption =
      app.add_option("--robust-residual-scale", o.robust.residualScale,
                     "with --fit robust: a point S widths off the fit keeps exp(-1) of its weight")
          ->type_name("S")
          ->check(finiteNumber(false));
  auto* normalScaleOption =
      app.add_option("--robust-normal-scale", o.robust.normalScale,
                     "with --fit robust: a point whose normal turns from the fit's by sin = S keeps exp(-1) of "
                     "its weight")
          ->type_name("S")
          ->check(finiteNumber(false));
  // The default string is display text and does not set o.accuracy, so it has to be kept in step
  // with the value in Options.
  app.add_option("--accuracy", o.accuracy, "the fits may differ from the full sums by A times the width")
      ->type_name("A")
      ->check(finiteNumber(false, MAX_ACCURACY))
      ->default_str("1e-12");
  std::string columnList = "x,y,nx,ny,curvature";
  app.add_option("--columns", columnList, "output columns, comma-separated (see Columns below)")->type_name("LIST");
  // Stays empty unless --format is given, which is how the end of the function knows to use the
  // output path's extension.
  std::string formatName;
  app.add_option("--format", formatName, "output format; default from OUTPUT's extension (.csv, .ply), else txt")
      ->type_name("txt|csv|ply")
      ->check(CLI::IsMember({"txt", "csv", "ply"}));
  app.add_option("--x", o.xColumn, "input column of x: header name or 1-based index (default: x, else the first)")
      ->type_name("NAME|INDEX");
  app.add_option("--y", o.yColumn, "input column of y: header name or 1-based index (default: y, else the second)")
      ->type_name("NAME|INDEX");
  std::string onlyText;
  app.add_option("--only", onlyText,
                 "project only the points with X0 <= x < X1 and Y0 <= y < Y1 (all points still support the fits); "
                 "only their rows are written, in input order")
      ->type_name("X0,Y0,X1,Y1");
  app.add_option("--threads", o.threads, "threads for the projection, 0 for all cores")
      ->type_name("N")
      ->check(CLI::Range(0, 4096));
  // Only the name is examined here; the file is not opened, so a bad extension is reported before
  // any work starts.
  app.add_option("--curve", o.curve, "write the traced curve to FILE (.csv, .txt, .dat, .geojson, .json, .svg)")
      ->type_name("FILE")
      ->check([](const std::string& path) {
        return mls::curveFormatFromName(path)
                   ? std::string()
                   : "unknown curve format of '" + path + "': expected .csv, .txt, .dat, .geojson, .json or .svg";
      });
  auto* spacingOption =
      app.add_option("--curve-spacing", o.curveSpacing, "distance between the curve's vertices in the input's units")
          ->type_name("S")
          ->check(finiteNumber(false));
  spacingOption->default_str("");
  app.add_flag("-q,--quiet", o.quiet, "no progress line, summary or warning on standard error");
  app.add_flag("--progress", o.progress, "the progress line even when standard error is not a terminal");

  // The rules that involve several options are inside the try as well: they throw CLI11's own
  // error type, so they end in the same message form and status as the library's errors.
  try {
    app.parse(argc, argv);
    if (widthOption->count() == 0 && neighboursOption->count() == 0)
      throw CLI::ValidationError("--width or --neighbours is required");
    if (spacingOption->count() > 0 && app.count("--curve") == 0)
      throw CLI::ValidationError("--curve-spacing needs --curve");
    // Tests whether the option was given rather than its value, so naming a scale at its default
    // without the robust model is an error too.
    for (const CLI::Option* scale : {residualScaleOption, normalScaleOption})
      if (scale->count() > 0 && parseModel(modelText) != mls::FitModel::ROBUST)
        throw CLI::ValidationError(scale->get_name() + " needs --fit robust");
    // The count catches an explicitly empty argument, --only "", which the text alone could not
    // tell from an absent option. It then fails in parseBox instead of being ignored.
    if (!onlyText.empty() || app.count("--only") > 0) {
      o.only = parseBox(onlyText);
      if (!o.only)
        throw CLI::ValidationError("--only: expected X0,Y0,X1,Y1 with X0 < X1 and Y0 < Y1, got '" + onlyText + "'");
    }
    // Removes whatever Options holds by default; columnList has its own default, so the loop below
    // fills the list in either case.
    o.columns.clear();
    // Splits at commas and keeps empty parts, so that they can be refused below: "x,,y" gives "x",
    // "" and "y", and "x," gives "x" and "". The part after the last comma is added before the
    // loop ends, so even an empty list yields one (empty) name.
    for (std::size_t start = 0;;) {
      std::size_t comma = columnList.find(',', start);
      o.columns.push_back(columnList.substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (o.columns.empty() || std::any_of(o.columns.begin(), o.columns.end(), [](auto& c) { return c.empty(); }))
      throw CLI::ValidationError("--columns: empty column name");
  } catch (const CLI::CallForHelp&) {
    std::cout << HELP;
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    // A message may span several lines, while callers count on one line per failure.
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::fprintf(stderr, "orrelin-mls: %s (see orrelin-mls --help)\n", message.c_str());
    return {std::nullopt, 2};
  }
  // Dereferenced without a test: the check on --kernel let only parsable names through. The
  // default is not checked there, so it must remain a name the engine knows.
  o.kernel = *mls::Kernel::parse(kernelName);
  o.model = *parseModel(modelText);
  // Records that --fit was given, even when it names the default model.
  o.modelNamed = fitOption->count() > 0;
  // With --neighbours the fixed width is cleared, so no starting value from Options can pass for
  // one that was asked for.
  if (widthOption->count() == 0) o.width.width = 0.0;
  // An explicit --format wins over the extension: with --format txt, out.csv is written as text.
  // The last branch can only be "txt", since the membership check refused other names.
  o.format = formatName.empty()    ? formatFromPath(o.output)
             : formatName == "csv" ? Format::CSV
             : formatName == "ply" ? Format::PLY
                                   : Format::TXT;
  return {std::move(o), 0};
}

}  // namespace batch
