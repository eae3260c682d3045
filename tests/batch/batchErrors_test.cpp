// Usage and input errors of orrelin-mls: each with its message and exit status, and no output file
// left behind.

#include <gtest/gtest.h>

#include <sstream>

#include "batch/batchTool.h"
#include "fit/fitModel.h"

namespace batchtest {
namespace {

// Runs the orrelin-mls program on prepared files and judges it from outside, by exit status,
// output text and the files left on disk. The table of failing command lines drives one
// parameterised test, which writes the row's input into a fresh scratch directory, puts real paths
// in for the placeholders and then checks message, status and directory. The tests after it cover
// what a row can't express: an output file that already exists, device files, the help text and
// progress lines. Each test makes its own Scratch, so none depends on files from another.
struct ErrorCase {
  const char* name;
  const char* input;              // content of in.txt (nullptr: no file)
  std::vector<std::string> args;  // "IN" stands for the input path, "OUT" for the output path
  int status;
  const char* message;  // expected part of the one-line message ({in}: the input path)
};

// Four valid points, for rows whose error lies in the arguments or the output path. CASES stores
// this string's c_str(), and objects in one source file are initialised in order of definition, so
// it must stay above the table and never be modified, or the stored pointers would dangle.
const std::string GOOD = "0 0\n1 0\n2 0\n3 0\n";

// Carries no state of its own; it exists to give the test body one ErrorCase at a time through
// GetParam().
class BatchErrors : public ::testing::TestWithParam<ErrorCase> {};

// Holds for every row: one line on standard error, nothing on standard output, and a directory
// with nothing in it but the input. A case that is meant to succeed, or to print several lines,
// can't go into this table.
TEST_P(BatchErrors, MessageAndStatus) {
  const ErrorCase& c = GetParam();
  Scratch scratch;
  auto in = scratch / "in.txt", out = scratch / "out.txt";
  // A null input leaves in.txt uncreated, which is how MissingFile gets a path that doesn't exist.
  // An empty string would create an empty file instead.
  if (c.input) writeFile(in, c.input);
  std::vector<std::string> args;
  // An argument is replaced when the whole of it equals the placeholder, so "IN" also works as an
  // option's value, as in CurveIsInput, while a longer argument that contains IN passes unchanged.
  for (const auto& a : c.args) args.push_back(a == "IN" ? in.string() : a == "OUT" ? out.string() : a);
  RunResult r = runTool(scratch, args);
  EXPECT_EQ(r.status, c.status) << r.err;
  std::string message = c.message;
  // The scratch path is known only at run time, so it is filled in here: "{in}:2: 'abc' is not a
  // number (y)" becomes the real path followed by ":2: ...". Just the first {in} is replaced, so a
  // message may hold one at most.
  auto pos = message.find("{in}");
  if (pos != std::string::npos) message.replace(pos, 4, in.string());
  EXPECT_NE(r.err.find(message), std::string::npos) << "stderr: " << r.err;
  // rfind with position 0 can match only at the start, so this is a test for a prefix. With the
  // single newline required next, it means the message found above sits on that one prefixed line.
  EXPECT_EQ(r.err.rfind("orrelin-mls: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  EXPECT_TRUE(r.out.empty());
  // Rows that name another output path, or none, pass this trivially; for the rest it shows that a
  // failed run creates no output.
  EXPECT_FALSE(std::filesystem::exists(out));
  // Nothing else (no temporary file) left in the directory.
  for (auto& entry : std::filesystem::directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path(), in) << "left behind: " << entry.path();
}

const ErrorCase CASES[] = {
    {"NoArguments", nullptr, {}, 2, "INPUT is required"},
    {"NoWidth", GOOD.c_str(), {"IN", "OUT"}, 2, "--width or --neighbours is required"},
    {"WidthAndNeighbours", GOOD.c_str(), {"--width", "1", "--neighbours", "5", "IN", "OUT"}, 2, "excludes"},
    {"ZeroWidth", GOOD.c_str(), {"--width", "0", "IN", "OUT"}, 2, "--width: expected a number > 0, got '0'"},
    {"WordWidth", GOOD.c_str(), {"--width", "wide", "IN", "OUT"}, 2, "--width: expected a number > 0, got 'wide'"},
    {"NanWidth", GOOD.c_str(), {"--width", "nan", "IN", "OUT"}, 2, "--width: expected a number > 0, got 'nan'"},
    {"InfiniteFactor", GOOD.c_str(), {"--neighbours", "5", "--neighbour-factor", "inf", "IN", "OUT"}, 2,
     "--neighbour-factor: expected a number > 0, got 'inf'"},
    {"NegativeTolerance", GOOD.c_str(), {"--width", "1", "--tolerance", "-1", "IN", "OUT"}, 2,
     "--tolerance: expected a number >= 0, got '-1'"},
    {"ZeroNeighbours", GOOD.c_str(), {"--neighbours", "0", "IN", "OUT"}, 2, "--neighbours"},
    {"NegativeIterations", GOOD.c_str(), {"--width", "1", "--iterations", "-1", "IN", "OUT"}, 2, "--iterations"},
    {"UnknownKernel", GOOD.c_str(), {"--width", "1", "--kernel", "cosine", "IN", "OUT"}, 2, "unknown kernel 'cosine'"},
    {"UnknownFormat", GOOD.c_str(), {"--width", "1", "--format", "xml", "IN", "OUT"}, 2, "--format"},
    {"UnknownOption", GOOD.c_str(), {"--width", "1", "--bogus", "IN", "OUT"}, 2, "--bogus"},
    {"ShortBox", GOOD.c_str(), {"--width", "1", "--only", "0,0,1", "IN", "OUT"}, 2, "--only: expected X0,Y0,X1,Y1"},
    {"EmptyBox", GOOD.c_str(), {"--width", "1", "--only", "1,0,0,1", "IN", "OUT"}, 2, "--only: expected"},
    {"EmptyColumn", GOOD.c_str(), {"--width", "1", "--columns", "x,,y", "IN", "OUT"}, 2, "empty column name"},
    {"UnknownColumn",
     GOOD.c_str(),
     {"--width", "1", "--columns", "x,speed", "IN", "OUT"},
     2,
     "column 'speed': {in} has no such column (2 columns)"},
    {"UnknownXColumn",
     "a,b\n1,2\n",
     {"--width", "1", "--x", "lon", "IN", "OUT"},
     2,
     "--x 'lon': {in} has no such column (2 columns: a, b)"},
    {"XIndexTooLarge", "a,b\n1,2\n", {"--width", "1", "--x", "3", "IN", "OUT"}, 2, "--x '3'"},
    {"MissingFile", nullptr, {"--width", "1", "IN", "OUT"}, 1, "{in}: cannot open: No such file or directory"},
    {"WordInPoints", "1 2\n3 abc\n", {"--width", "1", "IN", "OUT"}, 1, "{in}:2: 'abc' is not a number (y)"},
    {"WordAfterComment",
     "# points\n1 2\n\n4 5 6 oops\n",
     {"--width", "1", "IN", "OUT"},
     1,
     "{in}:4: 'oops' is not a number"},
    {"LoneLastNumber", "1 2\n3\n", {"--width", "1", "IN", "OUT"}, 1, "{in}:2: '3' has no partner"},
    {"ShortCsvRow", "x,y\n1,2\n3\n", {"--width", "1", "IN", "OUT"}, 1, "{in}:3: row has 1 fields '3', expected 2"},
    {"LongCsvRow", "x,y\n1,2\n3,4,5\n", {"--width", "1", "IN", "OUT"}, 1, "{in}:3: unexpected field '5'"},
    {"EmptyCsvField", "x,y\n1,2\n3,\n", {"--width", "1", "IN", "OUT"}, 1, "{in}:3: '' is not a number (y)"},
    {"NanCoordinate", "1 2\nnan 4\n", {"--width", "1", "IN", "OUT"}, 1, "{in}:2: coordinate 'nan' is not finite"},
    {"InfCoordinate",
     "x y\n1 2\n3 -inf\n",
     {"--width", "1", "IN", "OUT"},
     1,
     "{in}:3: coordinate '-inf' is not finite"},
    {"OverflowCoordinate", "1 2\n1e999 4\n", {"--width", "1", "IN", "OUT"}, 1, "{in}:2: '1e999' is not a number"},
    // Input columns pass through as text where the output format can hold it.
    {"WordInPlyProperty",
     "x y w\n1 2 3\n4 5 six\n",
     {"--width", "1", "--columns", "x,w", "--format", "ply", "IN", "OUT"},
     1,
     "{in}:3: 'six' is not a number (w): PLY properties are numbers"},
    {"BlanksInPlainText",
     "x,y,name\n1,2,a\n3,4,New York\n",
     {"--width", "1", "--columns", "x,name", "IN", "OUT"},
     1,
     "{in}:3: 'New York' holds blanks (name): plain text output separates fields by blanks"},
    {"EmptyFieldInPlainText", "x,y,name\n1,2,\n", {"--width", "1", "--columns", "x,name", "IN", "OUT"}, 1,
     "{in}:2: empty field (name)"},
    {"CommentLikeFirstField",
     "x y id\n1 2 a7\n3 4 #7\n",
     {"--width", "1", "--columns", "id,x", "IN", "OUT"},
     1,
     "{in}:3: '#7' starts with '#' (id)"},
    {"UnterminatedQuote", "x,y\n1,2\n\"3,4\n", {"--width", "1", "IN", "OUT"}, 1,
     "{in}:3: unterminated quoted field '\"3,4' (a field may not span lines)"},
    {"TextAfterQuote", "x,y\n\"1\"5,2\n", {"--width", "1", "IN", "OUT"}, 1,
     "{in}:2: text '5' after the closing quote of a field"},
    {"OneColumn", "7\n8\n", {"--width", "1", "IN", "OUT"}, 1, "{in}:1: expected at least two columns"},
    // The curve's file: its format by extension, a spacing, a path that can be created and is neither
    // the input nor the point output.
    {"CurveUnknownExtension", GOOD.c_str(), {"--width", "1", "--curve", "c.xyz", "IN", "OUT"}, 2,
     "--curve: unknown curve format of 'c.xyz': expected .csv, .txt, .dat, .geojson, .json or .svg"},
    {"CurveWithoutExtension", GOOD.c_str(), {"--width", "1", "--curve", "-", "IN", "OUT"}, 2,
     "unknown curve format of '-'"},
    {"CurveNegativeSpacing", GOOD.c_str(), {"--width", "1", "--curve", "c.csv", "--curve-spacing", "-0.5", "IN", "OUT"},
     2, "--curve-spacing: expected a number > 0, got '-0.5'"},
    {"CurveZeroSpacing", GOOD.c_str(), {"--width", "1", "--curve", "c.csv", "--curve-spacing", "0", "IN", "OUT"}, 2,
     "--curve-spacing: expected a number > 0, got '0'"},
    {"CurveSpacingWithoutCurve", GOOD.c_str(), {"--width", "1", "--curve-spacing", "0.1", "IN", "OUT"}, 2,
     "--curve-spacing needs --curve"},
    {"CurveIsInput", GOOD.c_str(), {"--width", "1", "--curve", "IN", "IN", "OUT"}, 2,
     "--curve FILE is the input file ({in})"},
    {"CurveIsOutput", GOOD.c_str(), {"--width", "1", "--curve", "OUT", "IN", "OUT"}, 2,
     "--curve: the curve's file is OUTPUT"},
    {"CurveUnwritable", GOOD.c_str(), {"--width", "1", "--curve", "/nonexistent-dir/c.geojson", "IN", "OUT"}, 1,
     "/nonexistent-dir/c.geojson: cannot create: No such file or directory"},
    // The fit model and the robust model's scales, which only --fit robust takes.
    {"UnknownFitModel", GOOD.c_str(), {"--width", "1", "--fit", "spline", "IN", "OUT"}, 2,
     "--fit: unknown model 'spline' (quadratic, circle or robust)"},
    {"ZeroResidualScale", GOOD.c_str(),
     {"--width", "1", "--fit", "robust", "--robust-residual-scale", "0", "IN", "OUT"}, 2,
     "--robust-residual-scale: expected a number > 0, got '0'"},
    {"InfiniteResidualScale", GOOD.c_str(),
     {"--width", "1", "--fit", "robust", "--robust-residual-scale", "inf", "IN", "OUT"}, 2,
     "--robust-residual-scale: expected a number > 0, got 'inf'"},
    {"NegativeNormalScale", GOOD.c_str(),
     {"--width", "1", "--fit", "robust", "--robust-normal-scale", "-0.3", "IN", "OUT"}, 2,
     "--robust-normal-scale: expected a number > 0, got '-0.3'"},
    {"NanNormalScale", GOOD.c_str(),
     {"--width", "1", "--fit", "robust", "--robust-normal-scale", "nan", "IN", "OUT"}, 2,
     "--robust-normal-scale: expected a number > 0, got 'nan'"},
    {"ResidualScaleWithoutFit", GOOD.c_str(), {"--width", "1", "--robust-residual-scale", "0.3", "IN", "OUT"}, 2,
     "--robust-residual-scale needs --fit robust"},
    {"NormalScaleWithCircle", GOOD.c_str(),
     {"--width", "1", "--fit", "circle", "--robust-normal-scale", "0.3", "IN", "OUT"}, 2,
     "--robust-normal-scale needs --fit robust"},
    {"OutputDirectoryMissing",
     GOOD.c_str(),
     {"--width", "1", "IN", "/nonexistent-dir/out.txt"},
     1,
     "/nonexistent-dir/out.txt: cannot create: No such file or directory"},
};

// The row's name becomes the end of the test's name, as in
// Table/BatchErrors.MessageAndStatus/NoWidth. GoogleTest requires these names to be unique within
// the suite and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, BatchErrors, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed run leaves an existing output file as it was.
TEST(BatchOutput, FailureKeepsExistingFile) {
  Scratch scratch;
  // The first line is a valid point and the second is not, so the run fails after some input has
  // already been accepted.
  writeFile(scratch / "in.txt", "1 2\n3 x\n");
  writeFile(scratch / "out.txt", "precious\n");
  RunResult r = runTool(scratch, {"--width", "1", (scratch / "in.txt").string(), (scratch / "out.txt").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(scratch / "out.txt"), "precious\n");
  // Counts directory entries; the {} is the end iterator. Two means in.txt and out.txt, so a
  // leftover temporary file would make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 2);
}

// Writing to a full device is an error, not a short file reported as success.
TEST(BatchOutput, WriteErrorOnStandardOutputIsReported) {
  Scratch scratch;
  writeFile(scratch / "in.txt", GOOD);
  // No OUTPUT argument is given, so the points go to standard output, which the shell connects to
  // /dev/full, a Linux device that fails every write with "no space left". Four points make very
  // little output, so with buffering the failure may first show when the buffer is flushed at the
  // end; a check on each row's write alone could miss it.
  std::string command = quote(ORRELIN_MLS) + " --width 1 " + quote((scratch / "in.txt").string()) + " >/dev/full 2>" +
                        quote((scratch / "err").string());
  int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256,
  // and WEXITSTATUS extracts the 1.
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_NE(readFile(scratch / "err").find("standard output: write error"), std::string::npos)
      << readFile(scratch / "err");
}

// A device is written in place, never replaced by a file; its write errors are reported.
TEST(BatchOutput, DevicesAreWrittenInPlace) {
  Scratch scratch;
  writeFile(scratch / "in.txt", GOOD);
  RunResult ok = runTool(scratch, {"--width", "1", (scratch / "in.txt").string(), "/dev/null"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // Had the tool written a temporary file and renamed it over the path, /dev/null would now be a
  // regular file, with the exit status still 0.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  RunResult full = runTool(scratch, {"--width", "1", (scratch / "in.txt").string(), "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("/dev/full: write error: No space left on device"), std::string::npos) << full.err;
  // Checked after a failed write too, since removing a partial output on error must not remove the
  // device.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// The help reads like a GNU tool's: options with their argument names and defaults in words, no
// validator notation, every line within 80 columns; it names every option the parser takes and says
// what a stable fit is.
TEST(BatchOptions, HelpAndVersion) {
  // The help is compared by fragments, so its wording can change around them. Fragments that end
  // in \n also fix where the line breaks.
  Scratch scratch;
  RunResult help = runTool(scratch, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.empty()) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: orrelin-mls [OPTIONS] INPUT [OUTPUT]\n", 0), 0u) << help.out;
  std::istringstream lines(help.out);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
  // An unclosed fragment such as "(default: 3" matches any default that begins with that digit.
  for (const char* shown :
       {"  --width W              kernel width in the input's units (exclusive with\n", "--neighbours K",
        "--neighbour-factor F", "(default: 1", "--kernel NAME          weight kernel (default: gaussian)",
        "--iterations N", "(default: 3", "--tolerance T", "--columns LIST", "x,y,nx,ny,curvature",
        "--format txt|csv|ply", "--x NAME|INDEX", "--y NAME|INDEX", "--only X0,Y0,X1,Y1", "--threads N", "--curve FILE", "--curve-spacing S", "Curve: columns",
        "--progress", "-q, --quiet", "-h, --help", "--version", "Columns:",
        "--fit MODEL            local model of every fit (default: quadratic;",
        "--robust-residual-scale S\n", "--robust-normal-scale S\n",
        "A fit is stable when it has at least 3 effective neighbours and both of its\nsolves",
        "Exit status: 0 success, 1 input or output error, 2 usage error."})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  // The robust scales' defaults are the engine's.
  for (double scale : {mls::RobustScales{}.residualScale, mls::RobustScales{}.normalScale}) {
    // Longest case: 24 characters of text, at most 13 from %g, then ")\n", which fits well within
    // 64.
    char shown[64];
    // The number comes from a default-constructed RobustScales, so changing a default in the
    // engine without updating the help fails here. A scale of 0.3 would look for "(default: 0.3)".
    std::snprintf(shown, sizeof shown, "of its weight (default: %g)\n", scale);
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
  // Plain substring search over the whole help, so even an ordinary description containing TEXT in
  // capitals would fail.
  for (const char* raw : {"NUMBER>0", "Excludes", "INT in [", ":{", "TEXT"})
    EXPECT_EQ(help.out.find(raw), std::string::npos) << "validator text in the help: " << raw;
  RunResult version = runTool(scratch, {"--version"});
  EXPECT_EQ(version.status, 0);
  // The trailing space requires something to follow the name, but the version itself isn't fixed,
  // so a release needs no change here.
  EXPECT_EQ(version.out.rfind("orrelin-mls ", 0), 0u) << version.out;
}

// --progress writes whole progress lines to a standard error that is not a terminal (a log): one when
// the projection starts and one when it ends; without it, such a standard error gets the summary only.
TEST(BatchOptions, ProgressForLogs) {
  Scratch scratch;
  // 500 points on a circle of radius 1 lie about 0.0126 apart, so a width of 0.05 reaches roughly
  // four on each side. That leaves every fit enough neighbours for the "0 unstable" expected at
  // the end.
  writeFile(scratch / "in.txt", pointText(noisyCircle(500, 0, 0, 1, 0.001)));
  const std::vector<std::string> common = {"--width", "0.05", (scratch / "in.txt").string(),
                                           (scratch / "out.txt").string()};
  // Options go in front of the shared arguments, so input and output stay last. All three runs
  // write the same out.txt, the later ones over an existing file.
  std::vector<std::string> args = {"--progress"};
  args.insert(args.end(), common.begin(), common.end());
  RunResult logged = runTool(scratch, args);
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.err.rfind("orrelin-mls: projecting: 0 of 500 points (0%)", 0), 0u) << logged.err;
  // The leading \n demands that the closing report starts a line of its own, rather than
  // continuing the first one.
  EXPECT_NE(logged.err.find("\norrelin-mls: projecting: 500 of 500 points (100%)"), std::string::npos) << logged.err;
  EXPECT_EQ(logged.err.find('\r'), std::string::npos) << "no terminal controls in a log";
  EXPECT_NE(logged.err.find("\norrelin-mls: 500 points read"), std::string::npos) << logged.err;
  // --quiet drops the summary but not progress that was asked for explicitly, so the two checks
  // below look for one and for the absence of the other.
  args = {"--progress", "--quiet"};
  args.insert(args.end(), common.begin(), common.end());
  RunResult quiet = runTool(scratch, args);
  EXPECT_NE(quiet.err.find("projecting: 500 of 500"), std::string::npos) << "--progress wins over --quiet";
  EXPECT_EQ(quiet.err.find("points read"), std::string::npos) << quiet.err;
  RunResult plain = runTool(scratch, common);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("projecting"), std::string::npos) << plain.err;
  // With no progress lines before it, the summary must be the very first text on standard error.
  EXPECT_EQ(plain.err.rfind("orrelin-mls: 500 points read, 500 projected, 0 unstable", 0), 0u) << plain.err;
}

}  // namespace
}  // namespace batchtest
