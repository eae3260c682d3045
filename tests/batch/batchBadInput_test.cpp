// orrelin-mls on bad files, as a process: empty, not a file, garbage, extreme or huge inputs, and outputs
// that cannot be written. Each row gives the status and the one line on standard error, and shows that
// nothing else was lost or left half-written: the input is unchanged, an existing output file is
// unchanged on failure and replaced by a complete table with its permissions on success (one row per
// point read), and no temporary file stays behind, also when the run is interrupted by a signal.
// A missing input, NaN and infinite coordinates and /dev/full are covered in batchErrors_test.cpp.
// Rows that the tool does not pass yet are kept, named DISABLED_, and run with
// --gtest_also_run_disabled_tests.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <concepts>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "batch/batchTool.h"

namespace batchtest {
namespace {

namespace fs = std::filesystem;

// A run of the tool: status (-1 when killed), standard error, peak resident memory, whether it hung.
struct MeasuredRun {
  int status = -1;
  std::string err;
  double peakMb = 0;
  bool hung = false;
};

// Highest resident memory of a running process in MB (VmHWM, which starts afresh at exec), 0 when
// unknown. The rusage of a child is no measure here: its high-water mark includes the memory of the
// test process it was forked from.
double peakMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Runs orrelin-mls with standard input and output on /dev/null, sampling its peak memory every 10 ms
// until it ends; a run longer than two minutes counts as a hang and is killed.
MeasuredRun runMeasured(const std::vector<std::string>& args, const fs::path& errPath,
                        const std::function<void(pid_t)>& whileRunning = {}) {
  std::vector<std::string> words = {ORRELIN_MLS};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string err = errPath.string();
  // A pipe closed by the exec: sampling starts in the tool, not in the copy of the test process.
  int execDone[2];
  if (pipe2(execDone, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR), errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0), dup2(null, 1), dup2(errFd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(execDone[1]);
  char byte;
  while (read(execDone[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(execDone[0]);
  MeasuredRun r;
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  pid_t done;
  while ((done = waitpid(pid, &raw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    r.peakMb = std::max(r.peakMb, peakMegabytes(pid));
    if (whileRunning) whileRunning(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    r.hung = true;
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
  }
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = readFile(errPath);
  return r;
}

// A tmpfs mounted over a directory for the life of the object (needs the right to mount).
struct SmallDisk {
  SmallDisk(const fs::path& at, const char* size) : path(at) {
    fs::create_directory(at);
    mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallDisk() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
  bool readOnly() { return mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  fs::path path;
  bool mounted = false;
};

std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

std::string repeated(std::size_t count, const std::string& line) {
  std::string text;
  text.reserve(count * line.size());
  for (std::size_t i = 0; i < count; ++i) text += line;
  return text;
}

// A closed curve of n points on a circle of the radius, written with 17 digits.
std::string circle(int n, double radius) { return pointText(noisyCircle(n, 0, 0, radius, 0)); }

std::string garbage(bool withNewlines) {
  std::mt19937 rng(7);
  std::string bytes(100000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  bytes[0] = '\x01';
  if (!withNewlines) std::replace(bytes.begin(), bytes.end(), '\n', '\x02');
  return bytes;
}

enum class Place { SCRATCH, FULL_DISK, UNWRITABLE };  // where the output file goes

struct BadInputCase {
  const char* name;
  std::function<void(const fs::path& in)> make;  // makes the input at `in`
  std::vector<std::string> args;                 // "IN", "OUT" stand for the paths
  int status;
  std::string message;  // part of the one line on standard error ({in}, {out}: the paths)
  long rows = -1;       // on success, rows of the output (-1: as many as points read)
  Place place = Place::SCRATCH;
  // On success, every point lies on a curve and gets a fit: normal and curvature finite. Otherwise only
  // the coordinates must be (a point without a fit has NaN in the columns of the fit).
  bool curve = true;
  bool knownFault = false;  // the row fails today: disabled until the tool is fixed
  std::string warning = {};  // on success, part of a warning line expected after the summary
  int signal = 0;           // sent to the run once its temporary output file exists
  mode_t outMode = 0;       // permissions of the existing output file (0: as created)
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

// Peak memory allowed to the tool: a few times the largest input line. Under AddressSanitizer, freed
// blocks stay in quarantine and shadow memory comes on top.
#if defined(__SANITIZE_ADDRESS__)
constexpr double PEAK_BELOW_MB = 800;
#else
constexpr double PEAK_BELOW_MB = 400;
#endif

// The input: a text, or what text() returns, made when the row runs (the table itself is built
// when the suite starts, in every test's process).
auto content(const char* text) {
  return [text](const fs::path& in) { writeFile(in, text); };
}
template <std::invocable Text>
auto content(Text text) {
  return [text](const fs::path& in) { writeFile(in, text()); };
}

// The output file beside the input (the scratch directory's out.txt).
fs::path outBeside(const fs::path& in) { return in.parent_path() / "out.txt"; }

// The coordinates of the points written as text, separated by blanks: `first` numbers on the first
// line, then `perLine` numbers a line (0: all on one line).
std::string pairsText(const std::vector<std::pair<double, double>>& points, std::size_t first, std::size_t perLine) {
  std::string text;
  char buffer[64];
  std::size_t onLine = 0, lineLength = first;
  for (auto [x, y] : points)
    for (double v : {x, y}) {
      std::snprintf(buffer, sizeof buffer, "%.17g", v);
      text += buffer;
      const bool end = lineLength > 0 && ++onLine == lineLength;
      text += end ? '\n' : ' ';
      if (end) onLine = 0, lineLength = perLine;
    }
  return text + "\n";
}

// ASCII text in a wide encoding: each byte widened to `unit` bytes, the character first (little-endian)
// or last; `mark`: the byte-order mark written before it.
std::string wide(const std::string& text, std::size_t unit, bool little, const std::string& mark) {
  std::string out = mark;
  for (char c : text) {
    std::string u(unit, '\0');
    u[little ? 0 : unit - 1] = c;
    out += u;
  }
  return out;
}

// A table with a header of the given names (CSV) over the points of a circle, the coordinates in the
// columns xAt and yAt (0-based) and the row number in the others.
std::string namedTable(const std::string& header, std::size_t xAt, std::size_t yAt, std::size_t columns) {
  std::string text = header + "\n";
  char buffer[64];
  const auto points = noisyCircle(100, 0, 0, 1, 0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t c = 0; c < columns; ++c) {
      std::snprintf(buffer, sizeof buffer, "%.17g", c == xAt ? points[i].first : c == yAt ? points[i].second : i);
      text += (c > 0 ? "," : "") + std::string(buffer);
    }
    text += "\n";
  }
  return text;
}

// Each line of the text with a field added at its end.
std::string withColumn(std::string text, const std::string& field) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + field.size() + 1))
    text.insert(at, field);
  return text;
}

// Half a circle of n points of the radius about the origin.
std::string arc(int n, double radius) {
  std::vector<std::pair<double, double>> p;
  for (int i = 0; i < n; ++i) p.push_back({radius * std::cos(M_PI * i / (n - 1)), radius * std::sin(M_PI * i / (n - 1))});
  return pointText(p);
}

// A line of 100 MB of digits after `before`, made when the row runs.
auto hugeLine(std::string before) {
  return [before](const fs::path& in) { writeFile(in, before + std::string(100 << 20, '7')); };
}

class BatchBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BatchBadInput, StatusMessageAndFiles) {
  const BadInputCase& c = GetParam();
  Scratch scratch, captures;
  const fs::path in = scratch / "in.txt";
  std::optional<SmallDisk> disk;
  fs::path outDir = scratch.path();
  if (c.place != Place::SCRATCH) {
    disk.emplace(scratch / "disk", c.place == Place::FULL_DISK ? "size=16k" : "size=1m");
    if (!disk->mounted) {
      GTEST_SKIP() << "no tmpfs could be mounted here: this row did not run";
    }
    outDir = disk->path;
  }
  const fs::path out = outDir / "out.txt";
  const std::string precious = "precious\n";
  writeFile(out, precious);
  if (c.outMode != 0) fs::permissions(out, static_cast<fs::perms>(c.outMode));
  const fs::perms modeBefore = fs::status(out).permissions();
  if (c.place == Place::UNWRITABLE) {
    ASSERT_TRUE(disk->readOnly());
  }

  std::thread feeder;
  c.make(in);
  if (fs::is_fifo(in))
    feeder = std::thread([in] {
      const int fd = open(in.c_str(), O_WRONLY);  // waits for the tool to open it
      const std::string points = circle(100, 1);
      if (fd >= 0) (void)!write(fd, points.data(), points.size()), close(fd);
    });
  const std::string inputBefore = fs::is_regular_file(in) ? readFile(in) : "";
  std::vector<std::string> args;
  for (const auto& a : c.args)
    args.push_back(a == "IN"      ? in.string()
                   : a == "OUT"   ? out.string()
                   : a == "DIR"   ? outDir.string()
                   : a == "CURVE" ? (outDir / "curve.csv").string()
                                  : a);
  // With a signal to send: once the run has made its temporary output file, and a moment later.
  std::optional<std::chrono::steady_clock::time_point> partialSeen;
  bool sent = false;
  const auto sendSignal = [&](pid_t pid) {
    if (sent) return;
    if (!partialSeen)
      for (const auto& name : namesIn(outDir))
        if (name.rfind(".out.txt.partial-", 0) == 0) partialSeen = std::chrono::steady_clock::now();
    if (partialSeen && std::chrono::steady_clock::now() - *partialSeen > std::chrono::milliseconds(300))
      sent = kill(pid, c.signal) == 0;
  };
  const MeasuredRun r = runMeasured(args, captures / "stderr", c.signal ? std::function<void(pid_t)>(sendSignal) : nullptr);
  if (feeder.joinable()) feeder.join();
  if (c.signal) {
    EXPECT_TRUE(sent) << "the run ended before the signal was sent";
  }

  ASSERT_FALSE(r.hung) << "killed after two minutes";
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_LT(r.peakMb, PEAK_BELOW_MB);
  RecordProperty("peak_mb", std::to_string(r.peakMb));
  std::string message = c.message;
  for (auto [key, path] : {std::pair{"{in}", in}, std::pair{"{out}", out}})
    if (auto at = message.find(key); at != std::string::npos) message.replace(at, std::strlen(key), path.string());
  EXPECT_EQ(r.err.rfind("orrelin-mls: ", 0), 0u) << r.err;
  // One line, and the warning after it where the row expects one.
  const std::size_t firstLineEnd = r.err.find('\n');
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.warning.empty() ? 1 : 2) << r.err;
  EXPECT_NE(r.err.substr(0, firstLineEnd).find(message), std::string::npos) << "stderr: " << r.err.substr(0, 300);
  if (!c.warning.empty()) {
    const std::string second = firstLineEnd == std::string::npos ? "" : r.err.substr(firstLineEnd + 1);
    EXPECT_EQ(second.rfind("orrelin-mls: warning: ", 0), 0u) << r.err;
    EXPECT_NE(second.find(c.warning), std::string::npos) << r.err;
  }
  if (fs::is_regular_file(in)) {
    EXPECT_EQ(readFile(in), inputBefore) << "the input changed";
  }

  const std::string written = readFile(out);
  if (r.status != 0) {
    EXPECT_EQ(written, precious) << "a failed run changed the existing output";
  } else {
    EXPECT_EQ(fs::status(out).permissions(), modeBefore) << "the replaced output lost its permissions";
    // Complete: a header and one row per point read.
    const std::size_t read = std::strtoul(r.err.c_str() + std::strlen("orrelin-mls: "), nullptr, 10);
    const Table table = parseOutput(written, "txt");
    EXPECT_EQ(table.rows.size(), read);
    if (c.rows >= 0) {
      EXPECT_EQ(table.rows.size(), static_cast<std::size_t>(c.rows));
    }
    // Coordinates are always finite; normal and curvature wherever a point lies on a curve.
    std::size_t nonFinite = 0, nonFiniteCoordinates = 0;
    for (const auto& row : table.rows)
      nonFinite += std::count_if(row.begin(), row.end(), [](double v) { return !std::isfinite(v); });
    for (const char* coordinate : {"x", "y"})
      for (double v : table.column(coordinate)) nonFiniteCoordinates += !std::isfinite(v);
    EXPECT_EQ(nonFiniteCoordinates, 0u);
    if (c.curve) {
      EXPECT_EQ(nonFinite, 0u) << "non-finite values where every point has a fit";
    }
  }
  // Nothing else left beside the output (no temporary file) or the input.
  std::set<std::string> expected = {"in.txt", "out.txt"};
  if (disk) expected = {"in.txt", "disk"};
  EXPECT_EQ(namesIn(scratch.path()), expected);
  if (disk) {
    EXPECT_EQ(namesIn(disk->path), std::set<std::string>{"out.txt"});
  }
}

const std::vector<std::string> FIT = {"--neighbours", "5", "IN", "OUT"};

const BadInputCase CASES[] = {
    {"Empty", content(""), FIT, 0, "0 points read", 0},
    {"DirectoryAsInput", [](const fs::path& in) { fs::create_directory(in); }, FIT, 1,
     "{in}: read error: Is a directory"},
    {"FifoWithWriter", [](const fs::path& in) { ASSERT_EQ(mkfifo(in.c_str(), 0600), 0); }, FIT, 0, "100 points read",
     100},
    {"BinaryGarbage", content([] { return garbage(true); }), FIT, 1, "{in}:"},
    {"BinaryGarbageWithoutNewline", content([] { return garbage(false); }),
     FIT, 1, "{in}:1:", -1, Place::SCRATCH, true},
    {"OverflowInFirstLine", content("1e999 4\n1 2\n3 4\n"), FIT, 1, "{in}:1: '1e999' is not a number", -1,
     Place::SCRATCH, true},
    {"FloatLimitExtent", content([] { return circle(50, 3e38); }), FIT, 0, "50 points read", 50},
    {"SpacingBelowFloatMinimum", content([] { return circle(50, 1e-40); }), FIT, 0, "50 points read", 50},
    {"CoordinatesNear1e300", content([] { return circle(50, 1e300); }),
     FIT, 0, "50 points read", 50, Place::SCRATCH, true},
    {"Spacing1e300", content([] { return circle(50, 1e-299); }), FIT, 0, "50 points read", 50, Place::SCRATCH, true},
    {"OnePoint", content("0.25 -7\n"), FIT, 0, "1 points read", 1, Place::SCRATCH, false, false,
     "1 of 1 points have no stable fit"},
    {"AllPointsEqual", content([] { return repeated(1000, "2.5 -1\n"); }),
     FIT, 0, "1000 points read", 1000, Place::SCRATCH, false,
     false, "duplicate points"},
    {"MillionPoints",
     [](const fs::path& in) {
       std::FILE* f = std::fopen(in.c_str(), "w");
       std::mt19937 rng(3);
       std::uniform_int_distribution<int> digits(0, 99999);
       for (int i = 0; i < 1000000; ++i) std::fprintf(f, "0.%05d %d.%05d\n", digits(rng), i % 7, digits(rng));
       std::fclose(f);
     },
     {"--width", "0.01", "--iterations", "0", "--columns", "x,y", "IN", "OUT"},
     0,
     "1000000 points read",
     1000000},
    {"LineOf100MbDigits", hugeLine(""), FIT, 1, "{in}:1: expected at least two columns (x and y), found 1"},
    {"LineOf100MbDigitsAfterAPoint", hugeLine("1 2\n"), FIT, 1,
     "{in}:2: '7777777777777777777777777777777777777777...' has no partner"},
    {"FullDisk", content([] { return circle(3000, 1); }),
     FIT, 1, "{out}: write error: No space left on device", -1, Place::FULL_DISK},
    {"UnwritableDirectory", content([] { return circle(50, 1); }),
     FIT, 1, "{out}: cannot create: Read-only file system", -1,
     Place::UNWRITABLE},

    // The viewer's point file: numbers in pairs whatever the line breaks, nothing dropped.
    {"ManyPairsOnOneLine", content([] { return pairsText(noisyCircle(50000, 0, 0, 1, 0), 0, 0); }),
     FIT, 0, "50000 points read",
     50000},
    {"PairsAcrossLinesOfSevenAndFour", content([] { return pairsText(noisyCircle(301, 0, 0, 1, 0), 7, 4); }), FIT, 0,
     "301 points read", 301},
    // Lines of one length and no names: a table that nothing names, or pairs? Refused, not guessed.
    {"HeaderlessLinesOfFour", content([] { return pairsText(noisyCircle(300, 0, 0, 1, 0), 4, 4); }), FIT, 1,
     "{in}:2: this line and line 1 hold 4 numbers each and nothing names the columns"},
    {"HeaderlessRowsOfThree", content([] { return repeated(20, "1 2 3\n"); }), FIT, 1,
     "{in}:2: this line and line 1 hold 3 numbers each and nothing names the columns"},
    {"HeaderlessRowsOfThreeByIndex", content([] { return withColumn(circle(100, 1), " 7"); }),
     {"--x", "1", "--y", "2", "--neighbours", "5", "IN", "OUT"}, 0, "100 points read", 100},
    // Byte-order marks and wide encodings.
    {"Utf8ByteOrderMark", content([] { return "\xef\xbb\xbf" + circle(100, 1); }), FIT, 0, "100 points read", 100},
    {"Utf8ByteOrderMarkCsv", content([] { return "\xef\xbb\xbf" + namedTable("x,y", 0, 1, 2); }),
     {"--x", "x", "--neighbours", "5", "IN", "OUT"}, 0, "100 points read", 100},
    {"Utf16WithMark", content([] { return wide(circle(10, 1), 2, true, "\xff\xfe"); }), FIT, 1,
     "{in}: the text is UTF-16 (little-endian byte-order mark), which is not read: save it as UTF-8"},
    {"Utf16WithoutMark", content([] { return wide(circle(10, 1), 2, false, ""); }),
     FIT, 1, "{in}: the text is UTF-16 (big-endian)"},
    {"Utf32WithMark", content([] { return wide(circle(10, 1), 4, false, std::string("\0\0\xfe\xff", 4)); }), FIT, 1,
     "{in}: the text is UTF-32 (big-endian byte-order mark)"},
    // Duplicate column names: by name an error naming both, by index as usual.
    {"DuplicateNameChosen", content([] { return namedTable("t,t,y", 0, 2, 3); }),
     {"--x", "t", "--neighbours", "5", "IN", "OUT"}, 2,
     "--x 't': {in} has two columns named 't' (columns 1 and 2): pick one by index"},
    {"DuplicateDefaultX", content([] { return namedTable("x,x,y", 1, 2, 3); }), FIT, 2,
     "{in} has two columns named 'x' (columns 1 and 2)"},
    {"DuplicateNameInColumns", content([] { return namedTable("x,y,t,t", 0, 1, 4); }),
     {"--columns", "x,t", "--neighbours", "5", "IN", "OUT"}, 2, "column 't': {in} has two columns named 't' (columns 3 and 4)"},
    {"DuplicateNameByIndex", content([] { return namedTable("t,t,y", 1, 2, 3); }),
     {"--x", "2", "--y", "3", "--columns", "x,y,1", "--neighbours", "5", "IN", "OUT"}, 0, "100 points read", 100},
    // The output is the input, by name or through a link: refused before anything is read or written.
    {"OutputIsInput", content([] { return circle(50, 1); }),
     {"--neighbours", "5", "IN", "IN"}, 2, "OUTPUT is the input file"},
    {"OutputIsInputThroughSymlink", [](const fs::path& in) { fs::create_symlink("out.txt", in); }, FIT, 2,
     "OUTPUT is the input file ({out})"},
    {"OutputIsInputThroughHardLink", [](const fs::path& in) { fs::create_hard_link(outBeside(in), in); }, FIT, 2,
     "OUTPUT is the input file ({out})"},
    {.name = "ReplacedOutputKeepsItsMode", .make = content([] { return circle(50, 1); }), .args = FIT, .status = 0,
     .message = "50 points read", .rows = 50, .outMode = 0600},
    // Outputs that cannot be written fail before the input is read (here, an input that fails).
    {"OutputIsADirectory", content("1 2\n3 x\n"), {"--neighbours", "5", "IN", "DIR"}, 1,
     ": cannot create: Is a directory"},
    {"OutputInMissingDirectory", content("1 2\n3 x\n"), {"--neighbours", "5", "IN", "/nonexistent-dir/out.txt"}, 1,
     "/nonexistent-dir/out.txt: cannot create: No such file or directory"},
    // Write errors past the first round of blocks, with a formatting thread at work.
    {"FullDiskTwoThreads", content([] { return circle(100000, 1); }),
     {"--threads", "2", "--width", "0.01", "--iterations", "0", "--columns", "x,y", "IN", "OUT"}, 1,
     "{out}: write error: No space left on device", -1, Place::FULL_DISK},
    {"DevFullTwoThreads", content([] { return circle(100000, 1); }),
     {"--threads", "2", "--width", "0.01", "--iterations", "0", "--columns", "x,y", "IN", "/dev/full"}, 1,
     "/dev/full: write error: No space left on device"},
    // Interrupted runs remove their temporary file and keep the existing output.
    {.name = "Sigint", .make = content([] { return circle(2000, 1); }),
     .args = {"--width", "0.05", "--iterations", "1000000", "IN", "OUT"},
     .status = 130, .message = "interrupted by SIGINT", .signal = SIGINT},
    {.name = "Sigterm", .make = content([] { return circle(2000, 1); }),
     .args = {"--width", "0.05", "--iterations", "1000000", "IN", "OUT"},
     .status = 143, .message = "interrupted by SIGTERM", .signal = SIGTERM},
    // With the curve's file as well: both temporary files removed, no curve file made.
    {.name = "SigtermWithCurve", .make = content([] { return circle(2000, 1); }),
     .args = {"--width", "0.05", "--iterations", "1000000", "--curve", "CURVE", "IN", "OUT"}, .status = 143,
     .message = "interrupted by SIGTERM", .signal = SIGTERM},
    // Widths far beyond the extent of the points: every weight 1, the fits of all points.
    {"Width1e300OnPointsOf1e10thAcross", content([] { return arc(50, 5e-11); }), {"--width", "1e300", "IN", "OUT"}, 0,
     "50 points read, 50 projected, 0 unstable", 50},
    {"WidthBeyondMomentOverflow", content([] { return arc(50, 1); }), {"--width", "1e160", "IN", "OUT"}, 0,
     "50 points read, 50 projected, 0 unstable", 50},
    {"NeighbourFactorBeyondMomentOverflow", content([] { return arc(50, 1); }),
     {"--neighbours", "5", "--neighbour-factor", "1e200", "IN", "OUT"}, 2,
     "--neighbour-factor: expected at most 1e+150, got '1e200' (a larger factor overflows the fits' moments)"},
    // Most fits unstable: a warning naming the likely cause, status 0.
    {.name = "NeighboursOne", .make = content([] { return circle(100, 1); }),
     .args = {"--neighbours", "1", "IN", "OUT"}, .status = 0,
     .message = "100 points read, 0 projected, 100 unstable", .rows = 100, .curve = false,
     .warning = "100 of 100 points have no stable fit: the K-th neighbour lies on the point itself (K too small, or "
                "duplicate points)"},
    {.name = "WidthTooSmall", .make = content([] { return circle(100, 1); }),
     .args = {"--width", "1e-6", "IN", "OUT"}, .status = 0,
     .message = "100 points read", .rows = 100, .curve = false,
     .warning = "fewer than 3 effective neighbours in the width (width too small for the spacing of the points): "
                "raise --width"},
};

INSTANTIATE_TEST_SUITE_P(Table, BatchBadInput, ::testing::ValuesIn(CASES), [](const auto& info) {
  return std::string(info.param.knownFault ? "DISABLED_" : "") + info.param.name;
});

}  // namespace
}  // namespace batchtest
