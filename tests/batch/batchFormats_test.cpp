// Output formats, input detection and columns of orrelin-mls: files written by the tool parse back
// with an independent reader, numbers read back bit-identical, input columns pass through in order.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>

#include "batch/batchTool.h"

namespace batchtest {
namespace {

// Random doubles of every magnitude, written with 17 digits, so that any shortening shows.
std::string awkwardPoints(int n, std::vector<double>& xs, std::vector<double>& ys) {
  // The fixed seed gives the same points on every run, so a failure at some index can be
  // reproduced.
  std::mt19937 rng{3};
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::string text;
  char buffer[80];
  for (int i = 0; i < n; ++i) {
    // The exponent i % 7 - 3 cycles from -3 to 3, so x is scaled by 0.001 at i = 0 and by 1000 at
    // i = 6. y stays within 1 of a million, where printing six digits would turn 1000000.25 into
    // 1000000.
    double x = u(rng) * std::pow(10.0, i % 7 - 3), y = 1e6 + u(rng);
    xs.push_back(x);
    ys.push_back(y);
    // Seventeen significant digits identify a double uniquely, so the file holds exactly the
    // values kept in xs and ys.
    std::snprintf(buffer, sizeof buffer, "%.17g %.17g\n", x, y);
    text += buffer;
  }
  return text;
}

// With zero iterations no point is moved, so whatever differs between input and output comes from
// reading or writing numbers. Each format is written to its own file and compared with the doubles
// in memory.
TEST(BatchFormats, IterationsZeroWritesTheInputBackBitIdentical) {
  Scratch scratch;
  std::vector<double> xs, ys;
  writeFile(scratch / "in.txt", awkwardPoints(500, xs, ys));
  for (const char* format : {"txt", "csv", "ply"}) {
    SCOPED_TRACE(format);
    auto out = scratch / (std::string("out.") + format);
    RunResult r = runTool(scratch, {"--width", "1", "--iterations", "0", "--columns", "x,y", "--quiet",
                                    (scratch / "in.txt").string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << "--quiet: " << r.err;
    Table t = parseOutput(readFile(out), format);
    // This has to stop the test on a mismatch, because the loop below indexes the parsed columns
    // by the input's size.
    ASSERT_EQ(t.rows.size(), xs.size());
    auto x = t.column("x"), y = t.column("y");
    for (std::size_t i = 0; i < xs.size(); ++i) {
      // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
      ASSERT_EQ(std::memcmp(&x[i], &xs[i], sizeof(double)), 0) << i << ": " << x[i] << " vs " << xs[i];
      ASSERT_EQ(std::memcmp(&y[i], &ys[i], sizeof(double)), 0) << i;
    }
  }
}

// One input goes through the tool once per format. The parsed tables land in the order txt, csv,
// ply, and the PLY text is also kept raw so that its header can be checked literally.
TEST(BatchFormats, SameNumbersInEveryFormatAndPlyHeader) {
  Scratch scratch;
  writeFile(scratch / "in.txt", pointText(noisyCircle(400, 0.5, -0.25, 1.0, 0.002)));
  const std::string columns = "x,y,nx,ny,curvature,residual,neighbours,weight,width,stable,steps,piece";
  std::vector<Table> tables;
  std::string ply;
  for (const char* format : {"txt", "csv", "ply"}) {
    SCOPED_TRACE(format);
    // The format follows the output's extension (any case).
    auto out = scratch / (std::string("out.") + (std::strcmp(format, "ply") == 0 ? "PLY" : format));
    // Without --quiet the tool reports on standard error, which the summary check below relies on.
    RunResult r =
        runTool(scratch, {"--width", "0.05", "--columns", columns, (scratch / "in.txt").string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("orrelin-mls: 400 points read, 400 projected, 0 unstable; read "), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    if (std::strcmp(format, "ply") == 0) ply = readFile(out);
    tables.push_back(parseOutput(readFile(out), format));
  }
  // The header carries z and nz although --columns names neither, and only stable, steps and piece
  // are int. Comparing just a prefix of the file leaves the vertex rows to the table checks.
  const std::string header =
      "ply\nformat ascii 1.0\ncomment orrelin-mls\nelement vertex 400\n"
      "property double x\nproperty double y\nproperty double z\nproperty double nx\nproperty double ny\n"
      "property double nz\nproperty double curvature\nproperty double residual\nproperty double neighbours\n"
      "property double weight\nproperty double width\nproperty int stable\nproperty int steps\n"
      "property int piece\nend_header\n";
  EXPECT_EQ(ply.substr(0, header.size()), header);
  std::vector<std::string> names = {"x",          "y",      "nx",    "ny",     "curvature", "residual",
                                    "neighbours", "weight", "width", "stable", "steps",     "piece"};
  // The names of the PLY table are not compared here, since its extra z and nz would make the
  // lists differ; its columns are looked up by name instead.
  EXPECT_EQ(tables[0].names, names);
  EXPECT_EQ(tables[1].names, names);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tables[0].column(name), tables[1].column(name));
    EXPECT_EQ(tables[0].column(name), tables[2].column(name));
  }
  for (double z : tables[2].column("z")) EXPECT_EQ(z, 0.0);
  for (double nz : tables[2].column("nz")) EXPECT_EQ(nz, 0.0);
  // No --iterations is passed, so this pins the number of steps the tool takes by default.
  for (double s : tables[0].column("steps")) EXPECT_EQ(s, 3.0);
  for (double w : tables[0].column("width")) EXPECT_EQ(w, 0.05);
  for (double p : tables[0].column("piece")) EXPECT_EQ(p, 0.0);  // one closed curve: one piece
}

TEST(BatchColumns, InputColumnsPassThroughInOrder) {
  Scratch scratch;
  auto circle = noisyCircle(200, 3.0, 4.0, 2.0, 0.001);
  // The header follows a comment line, quotes one name and has blanks after its commas; the tool
  // must still find x and y by name without being told.
  std::string csv = "# survey of the outline\nid, \"x\", y, t\n";
  char buffer[128];
  for (std::size_t i = 0; i < circle.size(); ++i) {
    // Each column gets values that cannot be mistaken for another's: row 3 has id 1003 and t 1.5,
    // both exact in a double, so a swapped column shows at once.
    std::snprintf(buffer, sizeof buffer, "%zu, %.17g, %.17g, %.17g\n", 1000 + i, circle[i].first, circle[i].second,
                  0.5 * i);
    csv += buffer;
  }
  writeFile(scratch / "in.csv", csv);
  RunResult r = runTool(
      scratch, {"--width", "0.2", "--columns", "t,x,input:x,id,nx,3", "--quiet", (scratch / "in.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Table t = parseOutput(r.out, "txt");
  // The bare x is the projected coordinate, while input:x asks for the value read and is headed
  // input_x. Index 3 counts from one, so it means the input's y and is headed input_y.
  EXPECT_EQ(t.names, (std::vector<std::string>{"t", "x", "input_x", "id", "nx", "input_y"}));
  ASSERT_EQ(t.rows.size(), circle.size());
  for (std::size_t i = 0; i < circle.size(); ++i) {
    EXPECT_EQ(t.rows[i][0], 0.5 * i);
    EXPECT_EQ(t.rows[i][2], circle[i].first);
    EXPECT_EQ(t.rows[i][3], 1000.0 + i);
    EXPECT_EQ(t.rows[i][5], circle[i].second);
    // Passed-through columns must match exactly, but the projected x must have moved. The move
    // stays under 0.01, ten times the noise of 0.001.
    EXPECT_NE(t.rows[i][1], circle[i].first) << "x is the projected point";
    EXPECT_NEAR(t.rows[i][1], circle[i].first, 0.01);
  }
}

// Fields of CSV as RFC 4180 reads them (quotes around a field, "" inside), for one line.
std::vector<std::string> csvFields(const std::string& line) {
  // Starting with one empty field means a line with n separating commas yields n + 1 fields, even
  // when the last is empty.
  std::vector<std::string> fields(1);
  bool inQuotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // The doubled quote has to be tested before the single one, or the pair would close and reopen
    // the field and lose its quote. The text "say ""hi""" thus reads as say "hi".
    if (inQuotes && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == ',' && !inQuotes) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Input columns of text (times, labels with commas, quotes and blanks, codes with leading zeros) come
// out as the input wrote them: quoted where CSV needs it, read back the same by an RFC 4180 reader and
// by the tool itself; plain text output takes the columns without blanks.
TEST(BatchColumns, TextColumnsPassThroughAsWritten) {
  Scratch scratch;
  // The codes would change if they were treated as numbers: 007 would become 7, 1.50 would become
  // 1.5 and +3 would lose its sign.
  const std::vector<std::array<std::string, 3>> rows = {
      {"2026-12-15T10:00:00Z", "start, north", "007"}, {"2026-12-15T10:00:01Z", "say \"hi\"", "01234"},
      {"2026-12-15T10:00:02Z", "#tag", "1.50"},        {"2026-12-15T10:00:03Z", " padded ", "+3"},
      {"2026-12-15T10:00:04Z", "plain", "n/a"},
  };
  std::string csv = "time, x, y, note, code\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string note;
    // A quote inside the note is doubled, because the note is wrapped in quotes on the next line.
    for (char c : rows[i][1]) note += c == '"' ? std::string("\"\"") : std::string(1, c);
    csv += rows[i][0] + ", " + std::to_string(i) + ", " + std::to_string(0.1 * (i % 2)) + ", \"" + note + "\", " +
           rows[i][2] + "\n";
  }
  writeFile(scratch / "in.csv", csv);
  const std::vector<std::string> common = {"--width", "2", "--quiet"};
  auto run = [&](std::vector<std::string> args) {
    // The shared options go in front, so that each call's own list still ends with its file names.
    args.insert(args.begin(), common.begin(), common.end());
    return runTool(scratch, args);
  };

  RunResult r = run({"--columns", "time,x,y,note,code", (scratch / "in.csv").string(), (scratch / "out.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = readFile(scratch / "out.csv");
  std::istringstream lines(written);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "time,x,y,note,code");
  for (const auto& expected : rows) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<std::string> fields = csvFields(line);
    // A note written without its quotes would split at the comma in "start, north" and give six
    // fields. Fields 1 and 2 are not compared with the input, because this run projects x and y.
    ASSERT_EQ(fields.size(), 5u) << line;
    EXPECT_EQ(fields[0], expected[0]);
    EXPECT_EQ(fields[3], expected[1]);
    EXPECT_EQ(fields[4], expected[2]);
  }
  // The tool reads its own CSV back to the same text.
  r = run({"--iterations", "0", "--columns", "time,x,y,note,code", (scratch / "out.csv").string(),
           (scratch / "again.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The second run makes no iterations, so x and y stay put too and the whole file can be compared
  // byte for byte.
  EXPECT_EQ(readFile(scratch / "again.csv"), written);

  // The note is left out because its blanks could not be told from the separators of plain text.
  // With no output file named, the table comes on standard output.
  r = run({"--columns", "time,x,code", (scratch / "in.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream text(r.out);
  std::getline(text, line);
  EXPECT_EQ(line, "# time x code");
  for (const auto& expected : rows) {
    ASSERT_TRUE(std::getline(text, line));
    const std::vector<std::string> fields = split(line, ' ');
    ASSERT_EQ(fields.size(), 3u) << line;
    EXPECT_EQ(fields[0], expected[0]);
    EXPECT_EQ(fields[2], expected[2]);
  }
}

// Columns chosen by name and by index, a header in the last comment line, the point file's free
// layout, standard input and output.
TEST(BatchInput, DetectionAndColumnChoice) {
  Scratch scratch;
  auto circle = noisyCircle(100, 0.0, 0.0, 1.0, 0.0);
  // Quoted CSV names are names whatever they start with.
  std::string swapped = "b a c\n", commented = "# comment\n# y x\n", quoted = "\"1st\", \"2nd\"\n", free,
              plain = pointText(circle);
  char buffer[128];
  for (std::size_t i = 0; i < circle.size(); ++i) {
    auto [x, y] = circle[i];
    // y is written first and a constant 7 last, so taking the first two columns as x and y would
    // swap the coordinates. Here a names the second column and b the first.
    std::snprintf(buffer, sizeof buffer, "%.17g %.17g 7\n", y, x);
    swapped += buffer;
    std::snprintf(buffer, sizeof buffer, "%.17g %.17g\n", y, x);
    commented += buffer;
    std::snprintf(buffer, sizeof buffer, "%.17g, %.17g\n", x, y);
    quoted += buffer;
    // Every third point is broken after its x, so line ends do not match points: a line can hold
    // y0 x1 y1 x2 y2 x3, and only reading numbers in pairs across lines recovers them.
    std::snprintf(buffer, sizeof buffer, i % 3 == 0 ? "%.17g\n%.17g " : "%.17g %.17g ", x, y);
    free += buffer;
  }
  writeFile(scratch / "swapped.txt", swapped);
  writeFile(scratch / "commented.txt", commented);
  writeFile(scratch / "free.txt", "1 2\n" + free + "\n");  // an extra leading point
  writeFile(scratch / "plain.txt", plain);
  writeFile(scratch / "quoted.csv", quoted);
  struct Case {
    std::vector<std::string> args;
    // An empty path makes runTool feed the tool from /dev/null, so only the case whose input is
    // "-" has points on standard input.
    std::string stdinPath;
    std::size_t skip;  // leading rows that are not of the circle
  } cases[] = {
      {{"--x", "a", "--y", "1", (scratch / "swapped.txt").string()}, "", 0},
      {{"--x", "2", "--y", "b", (scratch / "swapped.txt").string(), "-"}, "", 0},
      {{(scratch / "commented.txt").string()}, "", 0},
      {{"--x", "1st", "--y", "2nd", (scratch / "quoted.csv").string()}, "", 0},
      {{(scratch / "free.txt").string()}, "", 1},
      {{"-"}, (scratch / "plain.txt").string(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.stdinPath);
    std::vector<std::string> args = {"--width", "0.1", "--iterations", "0", "--columns", "x,y", "--quiet"};
    // The case's arguments come last because they end in the file names; a "-" after an input file
    // stands for standard output.
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runTool(scratch, args, c.stdinPath);
    ASSERT_EQ(r.status, 0) << r.err;
    Table t = parseOutput(r.out, "txt");
    ASSERT_EQ(t.rows.size(), circle.size() + c.skip);
    for (std::size_t i = 0; i < circle.size(); ++i) {
      // Exact equality is fair, since the inputs carry 17 digits and no iterations are made. Only
      // free.txt shifts the rows, by its one leading point.
      EXPECT_EQ(t.rows[i + c.skip][0], circle[i].first) << i;
      EXPECT_EQ(t.rows[i + c.skip][1], circle[i].second) << i;
    }
  }
}

// --only writes the rows inside the box, in input order, each as in the run over every point (normals
// and curvature oriented alike); the arc inside is one piece, named by its first row's input index.
TEST(BatchOnly, RowsInsideTheBoxInInputOrder) {
  Scratch scratch;
  auto circle = noisyCircle(300, 0.0, 0.0, 1.0, 0.003, 5);
  writeFile(scratch / "in.txt", pointText(circle));
  const std::string columns = "x,y,nx,ny,curvature,piece";
  RunResult all = runTool(scratch, {"--width", "0.1", "--quiet", "--columns", columns, (scratch / "in.txt").string()});
  // The box is given as smallest x, smallest y, largest x, largest y. On a circle of radius about
  // 1 the two -2 bounds cut nothing, so the arc from about 150 to 270 degrees remains, roughly 100
  // of the 300 points.
  RunResult part = runTool(scratch, {"--width", "0.1", "--quiet", "--columns", columns, "--only", "-2,-2,0,0.5",
                                     (scratch / "in.txt").string()});
  ASSERT_EQ(all.status, 0);
  ASSERT_EQ(part.status, 0);
  Table a = parseOutput(all.out, "txt"), p = parseOutput(part.out, "txt");
  std::size_t row = 0;
  double first = -1.0;
  for (std::size_t i = 0; i < circle.size(); ++i) {
    auto [x, y] = circle[i];
    // Lower bounds belong to the box and upper bounds do not, so a point with x exactly 0 would be
    // left out.
    if (!(-2 <= x && x < 0 && -2 <= y && y < 0.5)) continue;
    ASSERT_LT(row, p.rows.size());
    // The five columns must equal the full run's exactly, which fits made from the points inside
    // the box alone would not give near its edges. The piece is checked separately, as its name
    // depends on which rows are written.
    for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(p.rows[row][c], a.rows[i][c]) << "point " << i << " column " << c;
    // The negative start marks that no row has been seen yet; the first point inside then sets the
    // piece expected of every row, around index 125 here.
    if (first < 0.0) first = static_cast<double>(i);
    EXPECT_EQ(p.rows[row][5], first) << "point " << i;
    ++row;
  }
  // Together with the bound check in the loop, this shows that no row is missing and none is left
  // over.
  EXPECT_EQ(row, p.rows.size());
  EXPECT_GT(row, 50u);
  EXPECT_GT(first, 0.0);  // the box leaves the first points out
}

}  // namespace
}  // namespace batchtest
