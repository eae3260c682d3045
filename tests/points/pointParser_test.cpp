#include "points/pointParser.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace {

using testsupport::FilePtr;

// A temporary regular file holding the bytes, rewound for reading.
FilePtr streamWith(const std::string& text) {
  FilePtr file(std::tmpfile(), &std::fclose);
  std::fwrite(text.data(), 1, text.size(), file.get());
  std::rewind(file.get());
  return file;
}

// What the program's straightforward loop of Point2D::read gives for the bytes.
std::vector<Point2D> scanfLoop(const std::string& text) {
  std::vector<Point2D> points;
  FilePtr file = streamWith(text);
  Point2D p;
  while (p.read(file.get())) points.push_back(p);
  return points;
}

std::string shown(const std::string& text) {
  std::string s;
  for (unsigned char c : text.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      s += code;
    }
  }
  return text.size() > 200 ? s + "..." : s;
}

// Same points, bit for bit (the sign of zero included), in the same order.
void expectSamePoints(const std::vector<Point2D>& expected, const std::vector<Point2D>& actual, const char* how) {
  SCOPED_TRACE(how);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(Point2D)), 0)
        << "point " << i << ": " << actual[i] << " instead of " << expected[i];
  }
}

// Every way of the fast reader against the scanf loop: the stream reader also with tiny blocks, several
// threads and after a point already in the list, the parallel scan with pieces as small as possible.
void expectMatchesScanfLoop(const std::string& text) {
  SCOPED_TRACE("text: \"" + shown(text) + "\"");
  const std::vector<Point2D> expected = scanfLoop(text);

  std::vector<Point2D> direct;
  EXPECT_EQ(parsePointText(text.data(), text.data() + text.size(), direct), expected.size());
  expectSamePoints(expected, direct, "parsePointText");

  struct StreamSetting {
    unsigned threads;
    std::size_t blockBytes;
    std::size_t minPieceBytes;
  };
  const StreamSetting settings[] = {{1, 1, 1}, {1, 3, 1}, {1, 16, 1}, {2, 4 << 20, 1 << 20}, {2, 7, 1}, {3, 64, 2}};
  for (const StreamSetting& setting : settings) {
    const std::string how = "readPointStream, threads " + std::to_string(setting.threads) + ", block " +
                            std::to_string(setting.blockBytes) + ", piece " + std::to_string(setting.minPieceBytes);
    const Point2D sentinel(-7.0, 7.0);
    std::vector<Point2D> streamed{sentinel};
    FilePtr file = streamWith(text);
    EXPECT_EQ(readPointStream(file.get(), streamed, setting.threads, setting.blockBytes, setting.minPieceBytes),
              expected.size())
        << how;
    ASSERT_FALSE(streamed.empty());
    EXPECT_EQ(streamed.front(), sentinel);
    streamed.erase(streamed.begin());
    expectSamePoints(expected, streamed, how.c_str());
  }

  for (unsigned threads : {2u, 3u}) {
    std::vector<Point2D> parallel;
    EXPECT_EQ(parsePointTextParallel(text.data(), text.data() + text.size(), parallel, threads, 1), expected.size());
    expectSamePoints(expected, parallel, ("parsePointTextParallel, threads " + std::to_string(threads)).c_str());
  }
}

struct Case {
  std::string text;
  std::size_t points;  // what the scanf loop gives, so that no case passes by giving nothing everywhere
};

TEST(PointParserTest, MatchesTheScanfLoopOnTrickyText) {
  const std::string longDigits(400, '7');
  const Case cases[] = {
      {"", 0},
      {" \t\n\v\f\r ", 0},
      {"1.5 2.25", 1},
      {"\t1\n2\v3\f4\r5 6\n", 3},
      {"1 2 3", 1},  // unpaired last number
      {"0.1 0.2\n-0.0 +0\n", 2},
      {"-1e-3 +2E+2 .5 -.5 5. 1.e5", 3},
      {"1e 2e+ 3e- 4", 2},  // a dangling exponent is taken and ignored
      {"1e5e3 4", 0},       // "1e5", then "e3" is no number
      {"1-2 3+4", 2},       // numbers may touch
      {"1.5.5 2..3", 2},    // "1.5" ".5", "2." ".3"
      {"1,2 3 4", 0},
      {"1 2, 3 4", 1},
      {"1 2 word 3 4", 1},
      {". 1 2", 0},
      {"- 1 2", 0},
      {"+.e1 1", 0},
      {"1 2 +-3 4", 1},
      {"0x1p3 0X1P-2 -0x1.8p1 0x.8", 2},
      {"0x 1 2", 0},
      {"1 0x. 2 0x.p1", 2},        // "0x." is zero, then "p1" is no number
      {"0x1e+5 0x1p 0x1P+ 7", 2},  // "0x1e" "+5", a dangling binary exponent
      {"00x1 2", 0},               // "00", then "x1" fails
      {"0xg 1", 0},
      {"1 2 inf 3", 1},
      {"1 2 3 -INFINITY", 1},
      {"1 2 nan(123) 4", 1},
      {"1 2 3 NaN", 1},
      {"1 2 infx 3", 1},
      {"1 2 3e38 3.4028235e38 3.4028235677973366e38 1", 3},      // rounds to FLT_MAX
      {"1 2 3.40282357e38 1", 1},                                // rounds to infinity
      {"1 2 3.40282356779733661637539395458142568448e38 1", 1},  // halfway to the next power: even is infinity
      {"1 2 3 1e40", 1},
      {"1e-45 7e-46 7.1e-46 -1e-50 1e-40 1.17549435e-38 1.1754942e-38 2.8e-45", 4},
      {"16777217 16777219 0.1e-3 1e22 1e23 9007199254740993 123456789012345678901234567890 1", 4},
      {"0." + std::string(60, '0') + "1e61 " + longDigits + "e-400 -" + longDigits + "e-392 0." + longDigits + " " +
           longDigits + ".5 1",
       2},
      {"1 2 " + longDigits, 1},
      // Written exponents offset by as many leading zeros: 5, 1, then infinity.
      {"0." + std::string(1000, '0') + "5e1001 0." + std::string(100000, '0') + "1e100001 0." +
           std::string(99999, '0') + "1e1000005 2",
       1},
      {"1e99999999999999999999 2", 0},
      {"1e-99999999999999999999 2 0e999999 3", 2},
      {std::string("1 2\0 3 4", 8), 1},
      {std::string("1\0 2", 4), 0},
      {"1 2 \2403 4", 1},  // no-break space (octal 240) is no white space here
      {"\x1C 1 2", 0},
      {"  1\n  2  \n 3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: \"" + shown(c.text) + "\"");
    EXPECT_EQ(scanfLoop(c.text).size(), c.points);
    expectMatchesScanfLoop(c.text);
  }
}

TEST(PointParserTest, MatchesTheScanfLoopOnRandomTokenSoups) {
  using namespace std::literals;
  // clang-format off
  const std::string_view fragments[] = {
      "0", "1", "7", "9", "42", "-", "+", ".", "e", "E", "x", "X", "p", "P", "a", "f", "0x", "inf", "nan", "i", "n",
      " ", " ", "  ", "\t", "\n", "\v", "\f", "\r", ",", "\0"sv, "\xFF", "3.4028235e38", "3.4028236e38", "1e-45",
      "7e-46", "1e40", "000000000000000000001", "99999999999999999999999"};
  // clang-format on
  std::mt19937 rng{0};
  for (int round = 0; round < 800; ++round) {
    std::string text;
    // Mostly numbers and blanks, so that many soups get some way before they stop.
    const int pieces = static_cast<int>(rng() % 40);
    for (int i = 0; i < pieces; ++i) {
      if (rng() % 3 == 0) {
        text += fragments[rng() % std::size(fragments)];
      } else {
        text += std::to_string(static_cast<int>(rng() % 2001) - 1000);
        if (rng() % 2) text += "." + std::to_string(rng() % 1000);
        text += ' ';
      }
    }
    expectMatchesScanfLoop(text);
    if (HasFatalFailure()) return;
  }
}

// Decimal texts of the points halfway between neighbouring floats, and just off them, in every
// binade: where a conversion that rounds twice or guesses would go wrong.
TEST(PointParserTest, RoundsLikeTheCLibraryAtHalfwayPoints) {
  std::mt19937 rng{0};
  std::string text;
  char buffer[400];
  for (int i = 0; i < 4000; ++i) {
    float f;
    do {
      const std::uint32_t bits = rng() & 0x7FFFFFFF;
      std::memcpy(&f, &bits, sizeof f);
    } while (!(f < FLT_MAX));
    const double halfway = (static_cast<double>(f) + std::nextafter(f, INFINITY)) / 2;
    std::snprintf(buffer, sizeof buffer, "%.200e", halfway);  // exact: a double has a finite expansion
    std::string exact = buffer;
    const std::size_t e = exact.find('e');
    std::size_t last = e;
    while (exact[last - 1] == '0') --last;
    exact.erase(last, e - last);
    const std::string mark = rng() % 2 ? "-" : "";
    text += mark + exact + ' ';
    text += mark + exact.substr(0, exact.find('e')) + "0000000001" + exact.substr(exact.find('e')) + ' ';
    // Rounded to 6 to 19 significant digits, and the neighbouring doubles to 19.
    std::snprintf(buffer, sizeof buffer, "%.*e ", 5 + static_cast<int>(rng() % 14), halfway);
    text += buffer;
    std::snprintf(buffer, sizeof buffer, "%.18e ", std::nextafter(halfway, rng() % 2 ? 0.0 : 1.0e300));
    text += buffer;
  }
  const std::vector<Point2D> expected = scanfLoop(text);
  ASSERT_EQ(expected.size(), 8000u);  // every number above is finite
  std::vector<Point2D> direct;
  parsePointText(text.data(), text.data() + text.size(), direct);
  expectSamePoints(expected, direct, "parsePointText");
}

// Large enough for two of the default pieces of the parallel scan, and for several blocks of 1 MiB.
TEST(PointParserTest, LargeTextsMatchWithDefaultPiecesAndBlocks) {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  std::string text;
  char buffer[64];
  for (int i = 0; i < 250001; ++i) {  // an odd count of numbers, over 3 MB
    std::snprintf(buffer, sizeof buffer, i % 3 ? "%f " : "%.9e\n", coordinate(rng));
    text += buffer;
  }
  const std::string stopped = text.substr(0, text.size() * 3 / 4) + " stop " + text.substr(text.size() * 3 / 4);
  const std::string stoppedEarly = text.substr(0, text.size() / 5) + " stop " + text.substr(text.size() / 5);
  for (const std::string& t : {text, stopped, stoppedEarly}) {
    const std::vector<Point2D> expected = scanfLoop(t);
    ASSERT_GT(expected.size(), 10000u);
    std::vector<Point2D> parallel;
    parsePointTextParallel(t.data(), t.data() + t.size(), parallel);
    expectSamePoints(expected, parallel, "parsePointTextParallel");
    std::vector<Point2D> streamed;
    FilePtr file = streamWith(t);
    readPointStream(file.get(), streamed);
    expectSamePoints(expected, streamed, "readPointStream");
    std::vector<Point2D> inBlocks;
    FilePtr again = streamWith(t);
    readPointStream(again.get(), inBlocks, 2, 1 << 20, 256 << 10);
    expectSamePoints(expected, inBlocks, "readPointStream, blocks of 1 MiB in two pieces");
  }
}

// Where reading ended, for every way it can end, with the token in various blocks and lines.
TEST(PointParserTest, TellsWhereAndWhyReadingEnded) {
  struct StopCase {
    std::string text;
    bool early;
    bool lone;
    std::uint64_t line;
    std::string token;
  };
  const std::string manyLines = [] {
    std::string t;
    for (int i = 0; i < 3000; ++i) t += std::to_string(i) + " " + std::to_string(-i) + "\n";
    return t;
  }();
  const StopCase cases[] = {
      {"1 2\n3 4\n", false, false, 0, ""},
      {"", false, false, 0, ""},
      {"1 2\n3 4\nword 5\n", true, false, 3, "word"},
      {"1 2\n\n\n  3\tnan 7", true, false, 4, "nan"},
      {"1 2 3 1e40\n", true, false, 1, "1e40"},
      {"1 2\n3\n\n", true, true, 2, "3"},
      {"1 2\n3", true, true, 2, "3"},
      {"1e5e3 4", true, false, 1, "e3"},
      {"1-2-3-4x", true, false, 1, "x"},
      {manyLines + "oops", true, false, 3001, "oops"},
      {manyLines + "17\n", true, true, 3001, "17"},
      {"1 2 " + std::string(100, 'z'), true, false, 1, std::string(PointReadStop::TOKEN_BYTES, 'z')},
      {std::string("1 2\n\0\0\0", 7), true, false, 2, std::string(3, '\0')},
  };
  for (const StopCase& c : cases) {
    for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{4} << 20}) {
      SCOPED_TRACE("text: \"" + shown(c.text) + "\", block " + std::to_string(block));
      std::vector<Point2D> points;
      PointReadStop stop;
      stop.line = 99;  // overwritten
      FilePtr file = streamWith(c.text);
      readPointStream(file.get(), points, 1, block, 1, &stop);
      EXPECT_EQ(points.size(), scanfLoop(c.text).size());
      EXPECT_EQ(stop.early, c.early);
      EXPECT_EQ(stop.loneNumber, c.lone);
      EXPECT_EQ(stop.error, 0);
      if (c.early) {
        EXPECT_EQ(stop.line, c.line);
        EXPECT_EQ(stop.token, c.token);
      }
    }
  }
}

// A stream that gives one byte over and over, without end, and counts what was taken from it.
struct EndlessBytes {
  char byte;
  std::size_t taken = 0;
};

ssize_t readEndless(void* cookie, char* buffer, std::size_t size) {
  auto* source = static_cast<EndlessBytes*>(cookie);
  std::memset(buffer, source->byte, size);
  source->taken += size;
  return static_cast<ssize_t>(size);
}

// Input without white space ends the read after a bounded amount, whatever it holds: bytes that
// cannot start a number at once, digits (one endless number) at the length limit of a number.
TEST(PointParserTest, EndlessInputWithoutWhiteSpaceEndsTheReadInBoundedMemory) {
  constexpr std::size_t BLOCK = 64 << 10;
  for (char byte : {'\0', 'a', '7', '.'}) {
    SCOPED_TRACE(static_cast<int>(byte));
    EndlessBytes source{byte};
    FilePtr stream(fopencookie(&source, "r", cookie_io_functions_t{readEndless, nullptr, nullptr, nullptr}),
                   &std::fclose);
    ASSERT_TRUE(stream);
    std::vector<Point2D> points;
    PointReadStop stop;
    EXPECT_EQ(readPointStream(stream.get(), points, 2, BLOCK, 1, &stop), 0u);
    EXPECT_TRUE(stop.early);
    EXPECT_EQ(stop.line, 1u);
    EXPECT_EQ(stop.token, std::string(PointReadStop::TOKEN_BYTES, byte));
    EXPECT_LE(source.taken, 2 * MAX_NUMBER_BYTES + BLOCK + BUFSIZ);
  }
}

// Numbers that touch, with no white space anywhere, are read to the end in bounded blocks.
TEST(PointParserTest, TouchingNumbersWithoutWhiteSpaceAreAllRead) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += (i % 2 ? "+" : "-") + std::to_string(i % 1000);
  text += "-1.5";
  const std::vector<Point2D> expected = scanfLoop(text);
  ASSERT_EQ(expected.size(), 100000u);
  std::vector<Point2D> streamed;
  PointReadStop stop;
  FilePtr file = streamWith(text);
  readPointStream(file.get(), streamed, 2, 4096, 1024, &stop);
  expectSamePoints(expected, streamed, "blocks of 4 KiB");
  EXPECT_TRUE(stop.early);
  EXPECT_TRUE(stop.loneNumber);
}

}  // namespace
