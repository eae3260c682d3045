// The viewer on bad input, as a process: point files that are missing, empty, not files, garbage,
// extreme or huge, and console answers that cannot be carried out. Each row gives the message and the
// status, and shows that nothing else was lost or left half-written: the working directory and the
// point file are as they were, apart from the files a capture was meant to write.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Every file under a directory with its size and a hash of its content (a directory as "<dir>", a
// link as "-> target").
std::map<std::string, std::string> snapshotOf(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().lexically_relative(directory);
    if (entry.is_symlink())
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      files[name] = "<dir>";
    else if (entry.is_regular_file()) {
      const std::string content = testsupport::readFile(entry.path());
      files[name] =
          std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(content));
    } else
      files[name] = "<special>";
  }
  return files;
}

// Highest resident memory of a running process in MB (VmHWM), -1 when unknown.
double peakMegabytes(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  double mb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) mb = std::atof(line + 6) / 1024.0;
  std::fclose(f);
  return mb;
}

class BadInputTest : public OrrelinTest {};

struct FileCase {
  const char* what;
  // Makes the point file at `path` (or not); may start a helper that `finish` waits for.
  std::function<void(const std::string& path)> make;
  // Standard error, with PATH standing for the file's path; empty for none.
  std::string message;
  enum Shown { NO_RINGS, RINGS, UNSETTLED } shown;  // blue rings in the panel; UNSETTLED: not checked here
};

std::string repeated(int count, const std::function<std::string(int)>& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line(i);
  return text;
}

TEST_F(BadInputTest, PointFiles) {
  std::thread feeder;
  const FileCase cases[] = {
      {"missing", [](const std::string&) {}, "Couldn't open PATH for reading\n", FileCase::NO_RINGS},
      {"empty", [](const std::string& p) { testsupport::writeFile(p, ""); }, "", FileCase::NO_RINGS},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       "Couldn't read PATH: Is a directory\n", FileCase::NO_RINGS},
      {"a FIFO",
       [&feeder](const std::string& p) {
         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
         feeder = std::thread([p] {
           const int fd = open(p.c_str(), O_WRONLY);  // waits for the viewer to open it
           const std::string text = "0 0\n1 1\n2 0\n0.5 0.2\n";
           if (fd >= 0) (void)!write(fd, text.data(), text.size()), close(fd);
         });
       },
       "", FileCase::RINGS},
      {"binary garbage",
       [](const std::string& p) {
         std::mt19937 rng(7);
         std::string bytes(100000, '\0');
         for (char& c : bytes) c = static_cast<char>(rng());
         bytes[0] = '\x01';
         testsupport::writeFile(p, bytes);
       },
       "Reading PATH stopped at line 1, at \"\\x01", FileCase::NO_RINGS},
      {"not a number", [](const std::string& p) { testsupport::writeFile(p, "1 2\n3 4\n5 nan\n7 8\n"); },
       "Reading PATH stopped at line 3, at \"nan\": 2 points read\n", FileCase::RINGS},
      {"infinity", [](const std::string& p) { testsupport::writeFile(p, "1 2\n3 4\n5 6\ninf 8\n"); },
       "Reading PATH stopped at line 4, at \"inf\": 3 points read\n", FileCase::RINGS},
      {"beyond the float range", [](const std::string& p) { testsupport::writeFile(p, "1 2\n3 4\n5 6e38\n"); },
       "Reading PATH stopped at line 3, at \"6e38\": 2 points read\n", FileCase::RINGS},
      {"a lone last number", [](const std::string& p) { testsupport::writeFile(p, "1 2\n3 4\n5 6\n7\n"); },
       "Reading PATH stopped at line 4, at \"7\", a last number without a partner: 3 points read\n", FileCase::RINGS},
      {"near the float limits",
       [](const std::string& p) {
         testsupport::writeFile(p, "3.4e38 3.4e38\n-3.4e38 -3.4e38\n0 0\n1e-45 -1e-45\n1.17e-38 3e38\n");
       },
       "", FileCase::UNSETTLED},  // the normalisation's own tests cover extreme extents
      {"one point", [](const std::string& p) { testsupport::writeFile(p, "0.25 -7\n"); }, "", FileCase::UNSETTLED},
      {"all points equal",
       [](const std::string& p) { testsupport::writeFile(p, repeated(1000, [](int) { return "2.5 -1\n"; })); }, "",
       FileCase::UNSETTLED},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir work;
    const std::string path = work.file("points.txt");
    c.make(path);
    const auto before = snapshotOf(work.path());
    Program::Options options;
    options.workingDirectory = work.path();
    start({path}, options);
    if (feeder.joinable()) feeder.join();
    std::string expected = c.message;
    if (const std::size_t at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path);
    if (c.message.empty() || c.message.back() == '\n')
      EXPECT_EQ(program->err(), expected);
    else
      EXPECT_EQ(program->err().rfind(expected, 0), 0u) << program->err();
    EXPECT_LE(std::count(program->err().begin(), program->err().end(), '\n'), 1);
    const Image image = shot();
    ASSERT_TRUE(image.ok());
    // Coincident points have no scale: where they are drawn is not settled, only that the viewer runs.
    if (c.shown != FileCase::UNSETTLED) {
      EXPECT_EQ(countIn(image, PANEL, isBlue) > 0, c.shown == FileCase::RINGS);
    }
    hover(100, 300);
    ASSERT_TRUE(xdotool("key Escape"));
    EXPECT_EQ(program->exitStatus(), 0);
    EXPECT_EQ(program->outputAfter("500 500"), "");
    if (std::string(c.what) != "a FIFO") {
      EXPECT_EQ(snapshotOf(work.path()), before);
    }
    program.reset();
  }
}

// Large inputs: 10^7 points are read whole, with memory for little more than the points; a line of
// 100 MB without white space ends the read in bounded memory (the reader used to hold all of it).
// The window's first reshape, reported on standard output, comes after the read. Drawing 10^7 rings
// in a software-rendered X server takes minutes, so that viewer is not waited for beyond it.
TEST_F(BadInputTest, HugeFiles) {
  struct HugeCase {
    const char* what;
    std::function<void(std::FILE*)> write;
    std::string message;
    double peakBelowMb;
    bool drawsQuickly;
  };
  const HugeCase cases[] = {
      {"10^7 points",
       [](std::FILE* f) {
         std::mt19937 rng(3);
         std::uniform_int_distribution<int> digits(0, 9999);
         for (int i = 0; i < 10000000; ++i) std::fprintf(f, "0.%04d %d.%04d\n", digits(rng), i % 7, digits(rng));
       },
       "", 700, false},
      {"a line of 100 MB",
       [](std::FILE* f) {
         std::fputs("1 2 ", f);
         const std::string digits(1 << 20, '7');
         for (int i = 0; i < 100; ++i) std::fwrite(digits.data(), 1, digits.size(), f);
       },
       "Reading PATH stopped at line 1, at \"" + std::string(40, '7') + "\": 1 point read\n", 200, true},
  };
  for (const HugeCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir work;
    const std::string path = work.file("points.txt");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    c.write(f);
    ASSERT_EQ(std::fclose(f), 0);
    const auto size = std::filesystem::file_size(path);
    Program::Options options;
    options.workingDirectory = work.path();
    program = std::make_unique<Program>(std::vector<std::string>{path}, options);
    ASSERT_TRUE(program->waitForOutput([&] { return program->out().find('\n') != std::string::npos; }, 120))
        << program->err();
    std::string expected = c.message;
    if (const std::size_t at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path);
    EXPECT_EQ(program->err(), expected);
    const double peak = peakMegabytes(program->processId());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, c.peakBelowMb);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    if (c.drawsQuickly) {
      ASSERT_TRUE(program->waitForLine("500 500", 60));
      ASSERT_TRUE(waitUntil([&] { return !visibleWindows("Orrelin").empty(); }, 60));
      const std::string window = *visibleWindows("Orrelin").begin();
      ASSERT_TRUE(xdotool("mousemove --window " + window + " 100 100 key Escape"));
      EXPECT_EQ(program->exitStatus(60), 0);
      EXPECT_EQ(snapshotOf(work.path()).size(), 1u);
    }
    program.reset();
  }
}

// Console answers that cannot be carried out: each leaves its message, writes nothing anywhere, and
// the program goes on (it ends with status 0 at Escape).
TEST_F(BadInputTest, ConsoleAnswers) {
  testsupport::TempDir mountPoint;
  // A disk of 16 KiB, unmounted on every way out (needs the right to mount, as root has it).
  struct SmallDisk {
    explicit SmallDisk(const std::string& at) : path(at) {
      mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    ~SmallDisk() {
      if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted;
  } disk(mountPoint.path());
  const bool smallDisk = disk.mounted;
  struct ConsoleCase {
    const char* what;
    int entry;  // SNAPSHOT or VIDEO
    std::string answer;
    std::string output;  // after the prompts
  };
  const std::string tiny = mountPoint.file("shot");
  const std::vector<ConsoleCase> cases = {
      {"missing directory", SNAPSHOT, "nodir/shot\n", "Header: Couldn't open nodir/shot.bmp for writing\n"},
      {"unwritable directory", SNAPSHOT, "/proc/shot\n", "Header: Couldn't open /proc/shot.bmp for writing\n"},
      {"full device", SNAPSHOT, "full\n", "Header: Couldn't write full.bmp\n"},
      {"video into a missing directory", VIDEO, "nodir/run\n2\n",
       "Header: Frames: nodir/run_000.jpg\nCouldn't open nodir/run_000.jpg for writing\nnodir/run_001.jpg\n"
       "Couldn't open nodir/run_001.jpg for writing\n"},
      {"frame count that is no number", VIDEO, "run\nmany\n", "Header: Frames: "},
      {"over-long header", SNAPSHOT, std::string(150, 'h') + "\n",
       "Header: Wrote to file: " + std::string(99, 'h') + ".bmp\n"},
  };
  std::vector<ConsoleCase> all = cases;
  if (smallDisk) {
    all.push_back({"full disk (16 KiB tmpfs)", SNAPSHOT, tiny + "\n", "Header: Couldn't write " + tiny + ".bmp\n"});
    all.push_back({"video onto a full disk", VIDEO, tiny + "\n3\n",
                   "Header: Frames: " + tiny + "_000.jpg\nCouldn't write " + tiny + "_000.jpg\n"});
  }
  std::filesystem::create_symlink("/dev/full", dir.file("full.bmp"));
  start({pointFile()});
  for (const ConsoleCase& c : all) {
    SCOPED_TRACE(c.what);
    const auto before = snapshotOf(dir.path());
    const std::string mark = program->out();
    choose({c.entry});
    ASSERT_TRUE(program->waitFor(mark + "Header: ")) << program->out();
    program->send(c.answer);
    ASSERT_TRUE(program->waitForOutput([&] { return program->out().size() >= mark.size() + c.output.size(); }, 30));
    // The program answers again: a resize is reported.
    hover(100, 300);
    ASSERT_TRUE(xdotool("windowsize " + program->window + " 501 500 windowsize " + program->window + " 500 500"));
    ASSERT_TRUE(program->waitFor(c.output + "501 500\n500 500\n")) << program->out();
    EXPECT_EQ(program->out().substr(mark.size()), c.output + "501 500\n500 500\n");
    auto after = snapshotOf(dir.path());
    after.erase(std::string(99, 'h') + ".bmp");  // the one answer that writes
    auto unchanged = before;
    unchanged.erase(std::string(99, 'h') + ".bmp");
    EXPECT_EQ(after, unchanged);
    if (smallDisk) {
      EXPECT_TRUE(std::filesystem::is_empty(mountPoint.path()));
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  }
  // End of input: the dialogue is cancelled, and so is every later one.
  const std::string mark = program->out();
  choose({SNAPSHOT});
  ASSERT_TRUE(program->waitFor(mark + "Header: "));
  program->closeInput();
  choose({VIDEO});
  ASSERT_TRUE(program->waitFor(mark + "Header: Header: "));
  hover(100, 300);
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_EQ(program->exitStatus(), 0);
  EXPECT_EQ(program->out().substr(mark.size()), "Header: Header: ");
  EXPECT_EQ(program->err(), "");
  if (!smallDisk) GTEST_SKIP() << "no tmpfs could be mounted here: the full-disk rows did not run";
}

}  // namespace
}  // namespace e2e
