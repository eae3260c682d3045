// orrelin-mls: MLS projection of every point of a point file. Parses the command line, reads the
// input, projects with the core's engine, orients the normals, writes the chosen columns.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#include "batch/columns.h"
#include "batch/errors.h"
#include "batch/options.h"
#include "batch/outputFile.h"
#include "batch/pointTable.h"
#include "batch/progress.h"
#include "batch/writers.h"
#include "engine/mlsEngine.h"
#include "engine/neighbourIndex.h"
#include "engine/normalOrientation.h"
#include "util/hugePageAllocator.h"

namespace batch {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A point near the middle of the points from which every point's offset is exact in double precision:
// the middle of the bounding box rounded to a multiple of a power of two no larger than the extent.
// Fitting the offsets keeps the numerics of data far from the origin as good as near it.
Point2D exactCentre(const std::vector<Point2D>& points) {
  if (points.empty()) return {};
  double lo[2] = {points[0].x, points[0].y}, hi[2] = {lo[0], lo[1]};
  for (const Point2D& p : points) {
    lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
    lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
  }
  double c[2];
  for (int a = 0; a < 2; ++a) {
    double extent = hi[a] - lo[a], middle = lo[a] + extent / 2;
    if (!(extent > 0) || !std::isfinite(extent)) {
      c[a] = extent == 0 ? lo[a] : 0.0;
      continue;
    }
    double grid = std::exp2(std::floor(std::log2(extent)));
    c[a] = std::round(middle / grid) * grid;
  }
  return {c[0], c[1]};
}

// Per output row, the results that the chosen columns and the orientation need.
struct Results {
  HugePageVector<Point2D> point;   // projected point (input coordinates)
  HugePageVector<Point2D> normal;  // fit normal; NaN without a fit
  HugePageVector<double> curvature, residual, neighbours, weight, width;
  HugePageVector<std::uint8_t> stable;
  HugePageVector<std::int32_t> steps;
  HugePageVector<std::uint32_t> piece;
};

struct Plan {
  std::vector<OutputColumn> columns;
  bool fit = false;
};

Plan plan(const Options& options, std::vector<std::string>& inputRefs) {
  Plan p;
  std::vector<OutputColumn> columns = parseColumns(options.columns, inputRefs);
  if (options.format == Format::PLY) {
    // x y z nx ny nz first, then every other column once.
    auto fixed = [](Quantity q, const char* name) {
      OutputColumn c;
      c.quantity = q;
      c.header = name;
      return c;
    };
    p.columns = {fixed(Quantity::X, "x"),   fixed(Quantity::Y, "y"),   fixed(Quantity::ZERO, "z"),
                 fixed(Quantity::NX, "nx"), fixed(Quantity::NY, "ny"), fixed(Quantity::ZERO, "nz")};
    for (auto& c : columns)
      if (c.quantity != Quantity::X && c.quantity != Quantity::Y && c.quantity != Quantity::NX &&
          c.quantity != Quantity::NY)
        p.columns.push_back(c);
  } else {
    p.columns = std::move(columns);
  }
  p.fit = options.iterations > 0 || needsFit(p.columns);
  return p;
}

// What the format needs of the fields of each input column (by slot): numbers for PLY; for plain text
// no blanks, and no '#' at the start of a row.
std::vector<FieldRule> fieldRules(const std::vector<OutputColumn>& columns, Format format, std::size_t slots) {
  std::vector<FieldRule> rules(slots, FieldRule::ANY);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].quantity != Quantity::INPUT) continue;
    FieldRule& rule = rules[columns[i].inputSlot];
    if (format == Format::PLY) {
      rule = FieldRule::NUMBER;
    } else if (format == Format::TXT) {
      rule = i == 0 ? FieldRule::FIRST_WORD : rule == FieldRule::FIRST_WORD ? rule : FieldRule::WORD;
    }
  }
  return rules;
}

// Names of input columns in the header: the input's own, unless that would repeat a computed name.
void nameInputColumns(std::vector<OutputColumn>& columns, const PointTable& table) {
  for (auto& c : columns) {
    if (c.quantity != Quantity::INPUT) continue;
    std::string name = table.extraNames[c.inputSlot];
    std::vector<std::string> unused;
    bool clashes = name.empty() || parseColumns({name}, unused)[0].quantity != Quantity::INPUT;
    c.header = clashes ? "input_" + name : name;
  }
}

double value(const OutputColumn& c, std::size_t row, const Results& r) {
  switch (c.quantity) {
    case Quantity::X:
      return r.point[row].x;
    case Quantity::Y:
      return r.point[row].y;
    case Quantity::NX:
      return r.normal[row].x;
    case Quantity::NY:
      return r.normal[row].y;
    case Quantity::CURVATURE:
      return r.curvature[row];
    case Quantity::RESIDUAL:
      return r.residual[row];
    case Quantity::NEIGHBOURS:
      return r.neighbours[row];
    case Quantity::WEIGHT:
      return r.weight[row];
    case Quantity::WIDTH:
      return r.width[row];
    case Quantity::STABLE:
      return r.stable[row];
    case Quantity::STEPS:
      return r.steps[row];
    case Quantity::PIECE:
      return r.piece[row];
    case Quantity::INPUT:  // written from its text
    case Quantity::ZERO:
      return 0.0;
  }
  return NaN;
}

int run(const Options& options) {
  PhaseTimes phases;
  const bool showProgress = !options.quiet && isatty(2);
  std::vector<std::string> inputRefs;
  Plan plan = batch::plan(options, inputRefs);
  const auto& cols = plan.columns;

  // Read.
  auto start = Clock::now();
  PointTable table;
  {
    std::FILE* in = options.input == "-" ? stdin : std::fopen(options.input.c_str(), "rb");
    if (!in) throw DataError(options.input + ": cannot open: " + std::strerror(errno));
    TableRequest request{options.xColumn, options.yColumn, inputRefs,
                         fieldRules(cols, options.format, inputRefs.size())};
    try {
      table = readPointTable(in, options.input, request);
    } catch (...) {
      if (in != stdin) std::fclose(in);
      throw;
    }
    if (in != stdin) std::fclose(in);
  }
  nameInputColumns(plan.columns, table);
  const std::size_t n = table.points.size();
  if (n >= std::numeric_limits<std::uint32_t>::max())
    throw DataError(options.input + ": more than 4294967294 points: split the file into tiles (--only)");
  phases.add("read", secondsSince(start));

  // Rows: every point, or those inside the --only box, in input order.
  std::vector<std::uint32_t> rowInput;  // input index of each row (empty: row == input index)
  if (options.only)
    for (std::size_t i = 0; i < n; ++i)
      if (options.only->contains(table.points[i].x, table.points[i].y)) rowInput.push_back(i);
  const std::size_t rows = options.only ? rowInput.size() : n;
  auto inputOf = [&](std::size_t row) { return options.only ? rowInput[row] : row; };

  // Index: the engine over the points' offsets from an exact centre, scaled by a power of two (exact)
  // to about unit size, so that squared distances and fourth moments neither overflow nor underflow
  // at any scale of the input. Lengths are scaled back on output, curvature by the inverse.
  start = Clock::now();
  const Point2D centre = exactCentre(table.points);
  double scale = 1.0;  // offsets are (p - centre) * scale
  std::optional<mls::MlsEngine> engine;
  const bool adaptive = options.width.neighbours > 0;
  if (n > 0) {
    std::vector<Point2D> offsets(n);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      offsets[i] = table.points[i] - centre;
      largest = std::max({largest, std::fabs(offsets[i].x), std::fabs(offsets[i].y)});
    }
    if (largest > 0.0 && std::isfinite(largest)) {
      scale = std::ldexp(1.0, -(std::ilogb(largest) + 1));
      for (Point2D& o : offsets) o = o * scale;
    }
    mls::WidthRule width = options.width;
    if (!adaptive) width.width *= scale;
    engine.emplace(offsets, options.kernel, width);
  }
  const double unscale = 1.0 / scale;  // a power of two: exact
  phases.add("index", secondsSince(start));

  Results r;
  std::size_t projected = 0, unstable = 0;
  if (!plan.fit) {
    r.point.resize(rows);
    for (std::size_t row = 0; row < rows; ++row) r.point[row] = table.points[inputOf(row)];
  } else if (rows > 0) {
    start = Clock::now();
    r.point.resize(rows);
    r.normal.resize(rows);
    auto want = [&](Quantity q) { return wants(cols, q); };
    if (want(Quantity::CURVATURE)) r.curvature.resize(rows);
    if (want(Quantity::RESIDUAL)) r.residual.resize(rows);
    if (want(Quantity::NEIGHBOURS)) r.neighbours.resize(rows);
    if (want(Quantity::WEIGHT)) r.weight.resize(rows);
    if (want(Quantity::WIDTH) || adaptive) r.width.resize(rows);
    if (want(Quantity::STABLE)) r.stable.resize(rows);
    if (want(Quantity::STEPS)) r.steps.resize(rows);

    // Work in the index's cell order, so that consecutive queries touch the same cells.
    std::vector<std::uint32_t> rowOfInput;
    if (options.only) {
      rowOfInput.assign(n, std::numeric_limits<std::uint32_t>::max());
      for (std::size_t row = 0; row < rows; ++row) rowOfInput[rowInput[row]] = row;
    }
    const auto original = engine->index().originalIndex();
    ProgressLine progress(showProgress, rows);
    constexpr std::size_t CHUNK = 1 << 16;
    std::vector<std::size_t> chunk;
    std::vector<std::uint32_t> chunkRows;
    std::vector<mls::Projection> out;
    std::size_t done = 0;
    for (std::size_t k = 0; k < n;) {
      chunk.clear();
      chunkRows.clear();
      for (; k < n && chunk.size() < CHUNK; ++k) {
        std::size_t input = original[k];
        std::size_t row = options.only ? rowOfInput[input] : input;
        if (row >= rows) continue;
        chunk.push_back(input);
        chunkRows.push_back(row);
      }
      if (chunk.empty()) continue;
      const std::size_t base = done;
      engine->projectAll(out, options.iterations, options.tolerance, chunk, options.threads, [&](std::size_t d) {
        progress.update(base + d);
        return true;
      });
      for (std::size_t c = 0; c < chunk.size(); ++c) {
        const mls::Projection& p = out[c];
        const std::size_t row = chunkRows[c];
        const auto& d = p.fit.diagnostics;
        const bool fitted = p.fit.local.line.isFinite() && std::isfinite(p.point.x) && std::isfinite(p.point.y);
        r.point[row] = fitted ? p.point * unscale + centre : table.points[chunk[c]];
        r.normal[row] = fitted ? p.fit.local.line.normal : Point2D(NaN, NaN);
        if (!r.curvature.empty()) r.curvature[row] = fitted ? d.curvature * scale : NaN;
        if (!r.residual.empty()) r.residual[row] = fitted ? d.rmsResidual * unscale : NaN;
        if (!r.neighbours.empty()) r.neighbours[row] = d.effectiveNeighbours;
        if (!r.weight.empty()) r.weight[row] = d.totalWeight;
        if (!r.width.empty()) r.width[row] = p.fit.width * unscale;
        if (!r.stable.empty()) r.stable[row] = fitted && d.stable;
        if (!r.steps.empty()) r.steps[row] = p.steps;
        projected += fitted;
        unstable += !(fitted && d.stable);
      }
      done += chunk.size();
      progress.update(done);
    }
    progress.finish();
    phases.add("project", secondsSince(start));

    // Orientation along connected pieces, over the rows' points; curvature follows the normal. Only
    // when a written column depends on it.
    const bool orient = wants(cols, Quantity::NX) || wants(cols, Quantity::NY) || wants(cols, Quantity::CURVATURE) ||
                        wants(cols, Quantity::PIECE);
    start = Clock::now();
    HugePageVector<double> radius =
        adaptive ? HugePageVector<double>() : HugePageVector<double>{options.width.width * scale};
    mls::NormalOrientation orientation;
    if (!orient) {
      // Nothing written depends on the orientation.
    } else if (!options.only) {
      HugePageVector<Point2D> offsets(rows);
      HugePageVector<double> widths(adaptive ? rows : 0);
      for (std::size_t row = 0; row < rows; ++row) offsets[row] = (r.point[row] - centre) * scale;
      for (std::size_t row = 0; row < widths.size(); ++row) widths[row] = r.width[row] * scale;
      orientation = mls::orientNormals(engine->index(), r.normal, adaptive ? widths : radius, offsets);
    } else {
      HugePageVector<Point2D> normals(n, Point2D(NaN, NaN)), positions(n, Point2D(NaN, NaN));
      HugePageVector<double> widths(adaptive ? n : 0, 0.0);
      for (std::size_t row = 0; row < rows; ++row) {
        normals[rowInput[row]] = r.normal[row];
        positions[rowInput[row]] = (r.point[row] - centre) * scale;
        if (adaptive) widths[rowInput[row]] = r.width[row] * scale;
      }
      orientation = mls::orientNormals(engine->index(), normals, adaptive ? widths : radius, positions);
      for (std::size_t row = 0; row < rows; ++row) r.normal[row] = normals[rowInput[row]];
    }
    if (orient && !r.curvature.empty())
      for (std::size_t row = 0; row < rows; ++row)
        if (orientation.flipped[inputOf(row)]) r.curvature[row] = -r.curvature[row];
    if (wants(cols, Quantity::PIECE)) {
      r.piece.resize(rows);
      for (std::size_t row = 0; row < rows; ++row) r.piece[row] = orientation.piece[inputOf(row)];
    }
    if (orient) phases.add("orient", secondsSince(start));
  }

  // Write, formatting blocks of rows on all threads and writing them in order. Two sets of texts:
  // while the other threads format one round of blocks, this one writes the round before.
  start = Clock::now();
  OutputFile output(options.output);
  output.write(formatHeader(options.format, cols, rows));
  const unsigned threads = options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  constexpr std::size_t BLOCK = 1 << 15;
  std::vector<std::string> texts[2] = {std::vector<std::string>(threads), std::vector<std::string>(threads)};
  std::vector<std::vector<double>> values(threads);
  std::vector<std::vector<std::string_view>> fields(threads);  // the texts of input columns, row by row
  std::size_t written[2] = {0, 0};                             // blocks of each set waiting to be written
  auto format = [&](std::vector<std::string>& set, unsigned t, std::size_t first) {
    const std::size_t last = std::min(rows, first + BLOCK);
    auto& v = values[t];
    auto& f = fields[t];
    v.clear();
    f.clear();
    for (std::size_t row = first; row < last; ++row) {
      for (const auto& c : cols) {
        if (c.quantity == Quantity::INPUT) f.push_back(table.extra[c.inputSlot][inputOf(row)]);
        v.push_back(value(c, row, r));
      }
    }
    set[t].clear();
    appendRows(options.format, cols, v, f, set[t]);
  };
  auto writeSet = [&](int s) {
    for (std::size_t t = 0; t < written[s]; ++t) output.write(texts[s][t]);
    written[s] = 0;
  };
  int current = 0;
  for (std::size_t first = 0; first < rows; first += threads * BLOCK, current ^= 1) {
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads && first + t * BLOCK < rows; ++t)
      workers.emplace_back(format, std::ref(texts[current]), t, first + t * BLOCK);
    writeSet(current ^ 1);
    format(texts[current], 0, first);
    for (auto& w : workers) w.join();
    written[current] = 1 + workers.size();
  }
  writeSet(current ^ 1);
  output.commit();
  phases.add("write", secondsSince(start));

  if (!options.quiet)
    std::fprintf(stderr, "orrelin-mls: %zu points read, %zu projected, %zu unstable; %s\n", n, projected,
                 plan.fit ? unstable : std::size_t{0}, phases.text().c_str());
  return 0;
}

}  // namespace
}  // namespace batch

int main(int argc, char** argv) {
  auto parsed = batch::parseOptions(argc, argv);
  if (!parsed.options) return parsed.exitStatus;
  try {
    return batch::run(*parsed.options);
  } catch (const batch::UsageError& e) {
    std::fprintf(stderr, "orrelin-mls: %s\n", e.what());
    return batch::EXIT_USAGE_ERROR;
  } catch (const batch::DataError& e) {
    std::fprintf(stderr, "orrelin-mls: %s\n", e.what());
    return batch::EXIT_DATA_ERROR;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "orrelin-mls: out of memory\n");
    return batch::EXIT_DATA_ERROR;
  }
}
