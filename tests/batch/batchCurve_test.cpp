// orrelin-mls --curve on real files: the traced curve read back from every format with decoders of
// its own (strtod on the table, Python's json and xml parsers), against the data, the engine's field
// and the geometry of the shapes; the point output beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "batch/batchTool.h"
#include "engine/mlsEngine.h"
#include "engine/outlineSamples.h"

namespace batchtest {
namespace {

namespace fs = std::filesystem;

// One piece of a curve table, its rows in order.
struct Piece {
  std::vector<Point2D> position, normal;
  std::vector<double> curvature;
  bool closed = false;
  double length() const {
    double sum = 0.0;
    for (std::size_t k = 1; k < position.size(); ++k) sum += std::hypot(position[k].x - position[k - 1].x, position[k].y - position[k - 1].y);
    if (closed && position.size() > 1)
      sum += std::hypot(position.front().x - position.back().x, position.front().y - position.back().y);
    return sum;
  }
};

// Reads a curve table (csv or txt) and checks its form: the header, pieces numbered from 0 and
// vertices from 0 in order, closed the same on every row of a piece, unit normals.
std::vector<Piece> readCurveTable(const std::string& text, const std::string& format) {
  const Table t = parseOutput(text, format);
  EXPECT_EQ(t.names, (std::vector<std::string>{"piece", "vertex", "x", "y", "nx", "ny", "curvature", "closed"}));
  std::vector<Piece> pieces;
  for (const auto& row : t.rows) {
    if (row.size() != 8) return pieces;
    const auto piece = static_cast<std::size_t>(row[0]);
    EXPECT_EQ(row[0], piece);
    if (piece == pieces.size()) {
      pieces.emplace_back();
      pieces.back().closed = row[7] == 1;
    }
    EXPECT_EQ(piece + 1, pieces.size()) << "pieces in order from 0";
    if (piece + 1 != pieces.size()) return pieces;
    Piece& p = pieces.back();
    EXPECT_EQ(row[1], static_cast<double>(p.position.size())) << "vertices in order from 0";
    EXPECT_TRUE(row[7] == 0 || row[7] == 1);
    EXPECT_EQ(row[7] == 1, p.closed) << "closed differs within piece " << piece;
    EXPECT_NEAR(std::hypot(row[4], row[5]), 1.0, 1e-12);
    p.position.emplace_back(row[2], row[3]);
    p.normal.emplace_back(row[4], row[5]);
    p.curvature.push_back(row[6]);
  }
  return pieces;
}

std::vector<std::pair<double, double>> readPoints(const fs::path& path) {
  std::vector<std::pair<double, double>> points;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    auto f = split(line, ' ');
    if (f.size() >= 2 && f[0][0] != '#') points.emplace_back(number(f[0]), number(f[1]));
  }
  return points;
}

// Runs a Python program over a file; its standard output.
std::string python(const Scratch& scratch, const std::string& program, const fs::path& file, int* status) {
  writeFile(scratch / "check.py", program);
  const fs::path out = scratch / "python.out";
  const std::string command = "/usr/bin/python3 " + quote((scratch / "check.py").string()) + " " +
                              quote(file.string()) + " >" + quote(out.string()) + " 2>&1";
  const int raw = std::system(command.c_str());
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::string text = readFile(out);
  fs::remove(out);
  return text;
}

// The pieces in the summary line: "curve: P pieces (C closed)".
std::pair<int, int> summaryPieces(const std::string& err) {
  const auto at = err.find("curve: ");
  if (at == std::string::npos) return {-1, -1};
  int pieces = -1, closed = -1;
  std::sscanf(err.c_str() + at, "curve: %d piece%*[s] (%d closed)", &pieces, &closed);
  if (closed < 0) std::sscanf(err.c_str() + at, "curve: %d piece (%d closed)", &pieces, &closed);
  return {pieces, closed};
}

struct CurveData {
  const char* name;
  std::vector<std::string> fitArgs;
  mls::Kernel kernel;
  mls::WidthRule rule;
  double endWidth;  // the width at the ends of the broken line: an open end lies within it of the data's
};

class BatchCurve : public ::testing::TestWithParam<CurveData> {};

// A unit circle (radius noise 0.002) and, beside it, the line y = -2 for x in [-1, 1] without its
// stretch over [-0.2, 0.2]: a gap of eight widths.
std::vector<std::pair<double, double>> circleAndBrokenLine() {
  auto points = noisyCircle(1500, 0.0, 0.0, 1.0, 0.002, 5);
  std::mt19937 rng{9};
  std::normal_distribution<double> gauss(0.0, 0.002);
  for (int i = 0; i <= 800; ++i) {
    const double x = -1.0 + 2.0 * i / 800;
    if (std::fabs(x) > 0.2) points.emplace_back(x, -2.0 + gauss(rng));
  }
  return points;
}

// The curve of the noisy circle and the broken line in each format, read back: the table's form, the
// circle one closed piece on the circle with its length and normals out of it, the line two open
// pieces (the gap splits it) whose ends lie within a width of the data's ends, every vertex on the
// zero set of the engine's field; the plain text equal to the CSV, the GeoJSON's coordinates equal
// to the CSV's, the SVG well-formed with one path a piece; the summary line counting the same pieces.
TEST_P(BatchCurve, CircleAndBrokenLineInEveryFormat) {
  const CurveData& c = GetParam();
  Scratch scratch;
  const auto data = circleAndBrokenLine();
  writeFile(scratch / "in.txt", pointText(data));
  auto run = [&](const std::string& curveName) {
    std::vector<std::string> args = c.fitArgs;
    args.insert(args.end(), {"--curve", (scratch / curveName).string(), (scratch / "in.txt").string(),
                             (scratch / "points.txt").string()});
    RunResult r = runTool(scratch, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  const RunResult r = run("curve.csv");
  const std::vector<Piece> pieces = readCurveTable(readFile(scratch / "curve.csv"), "csv");
  ASSERT_EQ(pieces.size(), 3u) << r.err;
  EXPECT_EQ(summaryPieces(r.err), std::make_pair(3, 1)) << r.err;
  EXPECT_NE(r.err.find("0 points on no piece"), std::string::npos) << r.err;

  std::vector<Point2D> points;
  for (auto [x, y] : data) points.emplace_back(x, y);
  mls::MlsEngine engine(points, c.kernel, c.rule);
  std::vector<const Piece*> open;
  for (const Piece& piece : pieces) {
    ASSERT_GE(piece.position.size(), 3u);
    for (std::size_t k = 0; k < piece.position.size(); ++k) {
      const Point2D v = piece.position[k];
      double nearest = INFINITY;
      for (Point2D p : points) nearest = std::min(nearest, std::hypot(p.x - v.x, p.y - v.y));
      const mls::Projection onto = engine.project(v, 3, 0.0);
      // Supported: a sample within half a width (the tracer's reach of one width, halved).
      EXPECT_LE(nearest, 0.5 * onto.fit.width) << "vertex " << k << " far from the data";
      EXPECT_LT(std::hypot(onto.point.x - v.x, onto.point.y - v.y), 1e-9 * onto.fit.width) << "off the zero set";
    }
    if (!piece.closed) {
      open.push_back(&piece);
      continue;
    }
    double outward = 0, radius = 0, meanCurvature = 0;
    for (std::size_t k = 0; k < piece.position.size(); ++k) {
      const Point2D v = piece.position[k], n = piece.normal[k];
      radius = std::max(radius, std::fabs(std::hypot(v.x, v.y) - 1.0));
      outward += n.x * v.x + n.y * v.y > 0.9 * std::hypot(v.x, v.y);
      meanCurvature += piece.curvature[k] / piece.position.size();
    }
    EXPECT_NEAR(meanCurvature, -1.0, 0.2) << "bends away from its outward normal";
    EXPECT_LT(radius, 0.01) << "Hausdorff distance to the circle";
    EXPECT_EQ(outward, piece.position.size()) << "normals out of the closed piece";
    EXPECT_NEAR(piece.length(), 2 * M_PI, 0.01);
  }
  ASSERT_EQ(open.size(), 2u);
  std::vector<double> ends;
  for (const Piece* piece : open) {
    for (Point2D v : piece->position) EXPECT_NEAR(v.y, -2.0, 0.01);
    ends.push_back(std::min(piece->position.front().x, piece->position.back().x));
    ends.push_back(std::max(piece->position.front().x, piece->position.back().x));
  }
  std::sort(ends.begin(), ends.end());
  for (auto [end, dataEnd] : {std::pair{ends[0], -1.0}, {ends[1], -0.2}, {ends[2], 0.2}, {ends[3], 1.0}})
    EXPECT_NEAR(end, dataEnd, c.endWidth) << "an end of the broken line";

  // Plain text: the same table, '# ' before the header and blanks between fields.
  run("curve.txt");
  const std::vector<Piece> text = readCurveTable(readFile(scratch / "curve.txt"), "txt");
  ASSERT_EQ(text.size(), pieces.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(text[i].closed, pieces[i].closed);
    EXPECT_EQ(text[i].position.size(), pieces[i].position.size());
    for (std::size_t k = 0; k < std::min(text[i].position.size(), pieces[i].position.size()); ++k)
      EXPECT_EQ(text[i].position[k], pieces[i].position[k]);
  }

  // GeoJSON, read with Python's json module: a MultiLineString, a line a piece, a closed line ending
  // at its first position; printed back with repr (the shortest text of the same double).
  run("curve.geojson");
  int status = 0;
  const std::string decoded = python(scratch, R"(import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["type"] == "FeatureCollection", doc["type"]
(feature,) = doc["features"]
geometry = feature["geometry"]
assert geometry["type"] == "MultiLineString", geometry["type"]
closed = feature["properties"]["closed"]
assert len(closed) == len(geometry["coordinates"])
for line, shut in zip(geometry["coordinates"], closed):
    if shut:
        assert line[0] == line[-1], "closed line does not end at its start"
        line = line[:-1]
    print(int(shut), len(line), " ".join(repr(float(v)) for p in line for v in p))
)", scratch / "curve.geojson", &status);
  ASSERT_EQ(status, 0) << decoded;
  std::istringstream lines(decoded);
  std::string line;
  std::size_t i = 0;
  for (; std::getline(lines, line); ++i) {
    ASSERT_LT(i, pieces.size()) << decoded.substr(0, 300);
    const auto f = split(line, ' ');
    ASSERT_EQ(f.size(), 2 + 2 * pieces[i].position.size()) << "piece " << i;
    EXPECT_EQ(number(f[0]) == 1, pieces[i].closed);
    for (std::size_t k = 0; k < pieces[i].position.size(); ++k) {
      EXPECT_EQ(number(f[2 + 2 * k]), pieces[i].position[k].x) << "piece " << i << " vertex " << k;
      EXPECT_EQ(number(f[3 + 2 * k]), pieces[i].position[k].y) << "piece " << i << " vertex " << k;
    }
  }
  EXPECT_EQ(i, pieces.size());

  // SVG, read with Python's XML parser: well-formed, one path a piece.
  run("curve.svg");
  const std::string svg = python(scratch, R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag.endswith("svg"), root.tag
print(sum(1 for e in root.iter() if e.tag.endswith("path")))
)", scratch / "curve.svg", &status);
  ASSERT_EQ(status, 0) << svg;
  EXPECT_EQ(svg, std::to_string(pieces.size()) + "\n");
}

const CurveData CURVE_DATA[] = {
    {"Gaussian", {"--width", "0.05"}, mls::Kernel::gaussian(), {0.05, 0, 1.0}, 0.05},
    {"Wendland", {"--width", "0.08", "--kernel", "wendland"}, mls::Kernel::wendland(), {0.08, 0, 1.0}, 0.08},
    // 40 neighbours of a line sampled every 0.0025: 0.05 inside, twice that at an end, where they lie
    // on one side.
    {"Adaptive", {"--neighbours", "40"}, mls::Kernel::gaussian(), {0.0, 40, 1.0}, 0.1},
};

INSTANTIATE_TEST_SUITE_P(Data, BatchCurve, ::testing::ValuesIn(CURVE_DATA),
                         [](const auto& info) { return std::string(info.param.name); });

// Adding --curve changes nothing of the point output but the side the normals of points on a piece
// point to (with their curvature's sign): the columns without them byte for byte the same; the
// normals and curvature the same up to one sign a row, and on the circle out of it; the rows on no
// piece unchanged. The curve's spacing follows --curve-spacing in the input's units.
TEST(BatchCurveOutput, PointsUnchangedAndNormalsAlongPieces) {
  Scratch scratch;
  auto data = circleAndBrokenLine();
  // Far from the origin: the curve is written in the input's coordinates.
  for (auto& [x, y] : data) x += 3.0e4, y -= 7.0e3;
  writeFile(scratch / "in.txt", pointText(data));
  const std::string in = (scratch / "in.txt").string();
  const std::vector<std::string> common = {"--width", "0.05", "--quiet"};
  auto run = [&](std::vector<std::string> args, bool curve, const std::string& out) {
    args.insert(args.begin(), common.begin(), common.end());
    if (curve) args.insert(args.end(), {"--curve", (scratch / "curve.csv").string(), "--curve-spacing", "0.01"});
    args.insert(args.end(), {in, (scratch / out).string()});
    RunResult r = runTool(scratch, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
  };
  const std::vector<std::string> plainColumns = {"--columns", "x,y,residual,neighbours,stable,steps,piece"};
  run(plainColumns, false, "plain.txt");
  run(plainColumns, true, "plain-curve.txt");
  EXPECT_EQ(readFile(scratch / "plain.txt"), readFile(scratch / "plain-curve.txt"));
  EXPECT_FALSE(readFile(scratch / "plain.txt").empty());

  run({}, false, "oriented.txt");
  run({}, true, "oriented-curve.txt");
  const Table before = parseOutput(readFile(scratch / "oriented.txt"), "txt");
  const Table after = parseOutput(readFile(scratch / "oriented-curve.txt"), "txt");
  ASSERT_EQ(before.rows.size(), data.size());
  ASSERT_EQ(after.rows.size(), data.size());
  std::size_t reversed = 0, outward = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto &b = before.rows[i], &a = after.rows[i];
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    const double sign = a[2] == b[2] ? 1.0 : -1.0;
    reversed += sign < 0;
    EXPECT_EQ(a[2], sign * b[2]) << i;
    EXPECT_EQ(a[3], sign * b[3]) << i;
    EXPECT_EQ(a[4], sign * b[4]) << i;
    if (i < 1500) outward += a[2] * (a[0] - 3.0e4) + a[3] * (a[1] + 7.0e3) > 0;
  }
  EXPECT_EQ(outward, 1500u) << "normals of the circle's points out of it";
  RecordProperty("reversed", std::to_string(reversed));

  // The curve itself: in the input's coordinates, vertices 0.01 apart (the tracer's 1 %).
  const std::vector<Piece> pieces = readCurveTable(readFile(scratch / "curve.csv"), "csv");
  ASSERT_EQ(pieces.size(), 3u);
  for (const Piece& piece : pieces)
    for (std::size_t k = 1; k < piece.position.size(); ++k) {
      const Point2D a = piece.position[k - 1], b = piece.position[k];
      EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 0.01, 1e-4) << "chord " << k;
      EXPECT_NEAR(b.x, 3.0e4, 1.5);
      EXPECT_NEAR(b.y, -7.0e3, 2.5);
    }
}

// The shipped sample: its curve's pieces lie on its data, the summary counts them, and --only traces
// from the points in the box (pieces followed to their ends) and orients those rows along them.
TEST(BatchCurveOutput, SampleFile) {
  Scratch scratch;
  const fs::path sample = fs::path(ORRELIN_SOURCE_DIR) / "data" / "sample.txt";
  const auto data = readPoints(sample);
  ASSERT_EQ(data.size(), 260u);
  RunResult r = runTool(scratch, {"--width", "0.05", "--curve", (scratch / "c.csv").string(), sample.string(),
                                  (scratch / "out.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Piece> pieces = readCurveTable(readFile(scratch / "c.csv"), "csv");
  ASSERT_FALSE(pieces.empty());
  const auto [count, closed] = summaryPieces(r.err);
  EXPECT_EQ(count, static_cast<int>(pieces.size())) << r.err;
  EXPECT_EQ(closed, std::count_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.closed; })) << r.err;
  double length = 0.0;
  for (const Piece& piece : pieces) {
    length += piece.length();
    for (Point2D v : piece.position) {
      double nearest = INFINITY;
      for (auto [x, y] : data) nearest = std::min(nearest, std::hypot(x - v.x, y - v.y));
      EXPECT_LT(nearest, 0.05) << "a vertex a width away from the sample";
    }
  }
  double reported = 0.0;
  const auto at = r.err.find("length ");
  ASSERT_NE(at, std::string::npos) << r.err;
  reported = std::strtod(r.err.c_str() + at + 7, nullptr);
  EXPECT_NEAR(reported, length, 1e-5 * length);

  RunResult only = runTool(scratch, {"--width", "0.05", "--only", "0,0,1,1", "--curve", (scratch / "o.geojson").string(),
                                     sample.string(), (scratch / "only.txt").string()});
  ASSERT_EQ(only.status, 0) << only.err;
  EXPECT_GT(summaryPieces(only.err).first, 0) << only.err;
}

// Glyph outlines whose tracing breaks at sharp inner corners ('b', 'B', '8', 'e'; 'o' beside them),
// through the tool with either kernel: with --curve the summary counts the joined loops, and the point
// output's normals, away from the outlines' corners, point out of the region each outline encloses
// (at least 95 % of the points of every outline: the counters into the ink, the outer outlines away
// from it), where without --curve some outer outline is mostly wrong.
TEST(BatchCurveOutput, GlyphNormalsPointOutOfTheirOutlines) {
  const outlines::Outlines o = outlines::glyphOutlines("bB8oe", 0.0005, 7);
  if (o.points.empty()) GTEST_SKIP() << "no DejaVu Sans or no font tools for Python";
  Scratch scratch;
  std::vector<std::pair<double, double>> data;
  for (Point2D p : o.points) data.emplace_back(p.x, p.y);
  writeFile(scratch / "glyphs.txt", pointText(data));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    double width;
  };
  // The share of each outline's points, away from its corners, whose normal in the output points out.
  auto outwardShares = [&](const Table& t, double width) {
    std::vector<double> shares;
    for (std::size_t k = 0; k < o.polygons.size(); ++k) {
      const auto& polygon = o.polygons[k];
      const std::vector<Point2D> corners = outlines::cornersOf(polygon);
      std::size_t counted = 0, out = 0;
      for (std::size_t i = 0; i < o.points.size(); ++i) {
        if (o.outline[i] != static_cast<int>(k)) continue;
        const Point2D p = o.truth[i];
        if (std::any_of(corners.begin(), corners.end(), [&](Point2D q) { return (q - p).length() < width; })) continue;
        ++counted;
        const Point2D step = Point2D(t.rows[i][2], t.rows[i][3]) * (0.3 * width);
        out += !outlines::insidePolygon(p + step, polygon) && outlines::insidePolygon(p - step, polygon);
      }
      EXPECT_GT(counted, polygon.size() / 2) << "outline " << k;
      shares.push_back(counted ? static_cast<double>(out) / counted : 0.0);
    }
    return shares;
  };
  // Without --curve the normals follow the links between neighbours, which cross the notches: some
  // outer outline is mostly wrong (about half of the 'b', 'B' and '8' outer outlines are).
  const RunResult plain = runTool(scratch, {"--width", "0.012", (scratch / "glyphs.txt").string(),
                                            (scratch / "plain.txt").string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<double> plainShares = outwardShares(parseOutput(readFile(scratch / "plain.txt"), "txt"), 0.012);
  EXPECT_LT(*std::min_element(plainShares.begin(), plainShares.end()), 0.9);

  for (const Case& c : {Case{"gaussian", {"--width", "0.012"}, 0.012},
                        Case{"wendland", {"--width", "0.02", "--kernel", "wendland"}, 0.02}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--curve", (scratch / "curve.csv").string(), (scratch / "glyphs.txt").string(),
                             (scratch / "points.txt").string()});
    const RunResult r = runTool(scratch, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" joined into "), std::string::npos) << r.err;
    const Table t = parseOutput(readFile(scratch / "points.txt"), "txt");
    ASSERT_EQ(t.rows.size(), o.points.size());
    const std::vector<double> shares = outwardShares(t, c.width);
    for (std::size_t k = 0; k < shares.size(); ++k) EXPECT_GE(shares[k], 0.95) << "outline " << k;
  }
}

}  // namespace
}  // namespace batchtest
