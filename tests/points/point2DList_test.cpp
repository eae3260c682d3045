/*
 * Checks a list of 2D points through the text it reads and writes and through its centroid,
 * shifts, scaling and distances. Most tests put text into a temporary directory or a stream, read
 * it into a list and compare the points, in order, with the expected ones. Reading and writing
 * return 1 for success and 0 for failure. Coordinates read from text pass through 32-bit floats,
 * so expected values that a float cannot hold exactly are rounded the same way first, while points
 * added directly keep their doubles.
 */
#include "points/point2DList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The nearest 32-bit float, widened: what the point file parser delivers for a decimal literal.
double f(double v) { return static_cast<double>(static_cast<float>(v)); }

std::vector<Point2D> pointsOf(const Point2DList& list) {
  std::vector<Point2D> out;
  for (int i = 0; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

// A pair counts only when both numbers parse and are finite as floats: in "1 2 3 1e40 5 6" the
// 1e40 overflows a float, so the 3 is dropped with it and the later 5 6 is never reached. A comma
// is no separator, so "1,2 3 4" gives no points.
TEST(Point2DListTest, ReadsPairsUntilTheFirstPairThatDoesNotParse) {
  struct Case {
    const char* text;
    std::vector<Point2D> expected;
  } cases[] = {
      {"0 0\n1 0\n0 1\n", {{0, 0}, {1, 0}, {0, 1}}},
      {"0 0 1 0 0 1", {{0, 0}, {1, 0}, {0, 1}}},
      {"\t0\n0\n\n  1 0 0\t1  \n\n", {{0, 0}, {1, 0}, {0, 1}}},
      {"1 2 3", {{1, 2}}},
      {"1 2\nword 3 4\n5 6\n", {{1, 2}}},
      {"1 2 3 word 5 6", {{1, 2}}},
      {"1e-3 -2.5\n+4 -1E2\n.5 7.", {{f(1e-3), -2.5}, {4, -100}, {0.5, 7}}},
      {"5 6\n1,2\n3 4\n", {{5, 6}}},
      {"1,2 3 4", {}},
      {"", {}},
      {" \n\t\n", {}},
      {"1 2 inf 3 5 6", {{1, 2}}},
      {"1 2 3 -inf", {{1, 2}}},
      {"nan 1 2 3", {}},
      {"1 2 3 1e40 5 6", {{1, 2}}},
  };
  TempDir dir;
  const std::string name = dir.file("points.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << '"');
    writeFile(name, c.text);
    Point2DList list;
    // Success means that the file could be opened and read, not that it held points: the empty
    // text returns 1 too.
    EXPECT_EQ(list.readText(name.c_str()), 1);
    EXPECT_EQ(pointsOf(list), c.expected);
  }
}

TEST(Point2DListTest, NumbersGoThroughThirtyTwoBitFloats) {
  TempDir dir;
  writeFile(dir.file("p.txt"), "0.1 0.2\n");
  Point2DList list;
  ASSERT_EQ(list.readText(dir.file("p.txt").c_str()), 1);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].x, f(0.1));
  EXPECT_EQ(list[0].y, f(0.2));
  // Guards the test itself: 0.1 has no exact binary form, so its float and double differ and the
  // checks above can tell them apart.
  EXPECT_NE(list[0].x, 0.1);
}

TEST(Point2DListTest, ReadingAppendsAndAMissingFileChangesNothing) {
  TempDir dir;
  const std::string name = dir.file("p.txt");
  writeFile(name, "1 2\n3 4\n");
  Point2DList list;
  EXPECT_EQ(list.add(Point2D(9, 9)), 0);
  EXPECT_EQ(list.readText(dir.file("missing.txt").c_str()), 0);
  EXPECT_EQ(pointsOf(list), (std::vector<Point2D>{{9, 9}}));
  EXPECT_EQ(list.readText(name.c_str()), 1);
  EXPECT_EQ(list.readText(name.c_str()), 1);
  EXPECT_EQ(pointsOf(list), (std::vector<Point2D>{{9, 9}, {1, 2}, {3, 4}, {1, 2}, {3, 4}}));
  // add returns the index of the new point: five are already there, one added and two from each
  // read.
  EXPECT_EQ(list.add(Point2D(5, 6)), 5);
}

TEST(Point2DListTest, StreamFormsLeaveTheStreamOpen) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  std::fputs("1 2 3 4 end", stream);
  std::rewind(stream);
  Point2DList list;
  EXPECT_EQ(list.readText(stream), 1);
  EXPECT_EQ(list.size(), 2);
  // The stream still works: the word that ended the read is still there.
  char word[8] = {};
  EXPECT_EQ(std::fscanf(stream, "%7s", word), 1);
  EXPECT_STREQ(word, "end");

  // A stream open for both needs a repositioning between reading and writing. The write starts at
  // the beginning, and its 38 characters cover the 11 of the old text, so nothing of that is left
  // at the end.
  std::rewind(stream);
  EXPECT_EQ(list.writeText(stream), 1);
  EXPECT_GE(std::fputs("tail", stream), 0);
  std::rewind(stream);
  char text[64] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, stream);
  EXPECT_EQ(std::string(text, n), "1.000000 2.000000 \n3.000000 4.000000 \ntail");
  EXPECT_EQ(std::fclose(stream), 0);
}

TEST(Point2DListTest, WrittenFileHasOnePointPerLineAndReadsBack) {
  TempDir dir;
  const std::string name = dir.file("out.txt");
  Point2DList list;
  list.add(Point2D(1, -2.5));
  list.add(Point2D(0.1, 1234.5678));
  list.add(Point2D(-1e-3, 0));
  ASSERT_EQ(list.writeText(name.c_str()), 1);
  EXPECT_EQ(readFile(name), "1.000000 -2.500000 \n0.100000 1234.567800 \n-0.001000 0.000000 \n");

  Point2DList back;
  ASSERT_EQ(back.readText(name.c_str()), 1);
  // The first point returns exactly, as 1 and -2.5 fit a float; 0.1, 1234.5678 and -0.001 come
  // back as their nearest floats.
  EXPECT_EQ(pointsOf(back), (std::vector<Point2D>{{1, -2.5}, {f(0.1), f(1234.5678)}, {f(-1e-3), 0}}));

  EXPECT_EQ(list.writeText(dir.file("no/such/dir.txt").c_str()), 0);
}

TEST(Point2DListTest, FailedWritesAreReported) {
  Point2DList list;
  for (int i = 0; i < 2000; ++i) list.add(Point2D(i, -i));
  // /dev/full accepts the open but fails every write: buffered, the failure shows on close.
  EXPECT_EQ(list.writeText("/dev/full"), 0);
  std::FILE* stream = std::fopen("/dev/full", "w");
  ASSERT_NE(stream, nullptr);
  // Without a buffer the failure shows during the write itself. This form leaves the stream open,
  // so it could not see an error that only closing brings out.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  EXPECT_EQ(list.writeText(stream), 0);
  std::fclose(stream);
}

TEST(Point2DListTest, CentroidTranslateScaleAndMaxDistance) {
  Point2DList list;
  list.add(Point2D(0, 0));
  list.add(Point2D(2, 0));
  EXPECT_EQ(list.centroid(), Point2D(1, 0));
  EXPECT_EQ(list.maxDistanceFrom(Point2D(1, 0)), 1.0f);
  // From (-1, 4) the farther point is (2, 0), at 3 across and 4 down, hence 5.
  EXPECT_EQ(list.maxDistanceFrom(Point2D(-1, 4)), 5.0f);
  list.translate(Point2D(-1, 0));
  list.scale(0.5f);
  // The shift takes the points to (-1, 0) and (1, 0), and scaling about the origin then halves
  // them.
  EXPECT_EQ(pointsOf(list), (std::vector<Point2D>{{-0.5, 0}, {0.5, 0}}));
  EXPECT_EQ(list.centroid(), Point2D(0, 0));
}

TEST(Point2DListTest, CentroidOfUnevenPointsIsTheMean) {
  Point2DList list;
  list.add(Point2D(1, 10));
  list.add(Point2D(2, -4));
  list.add(Point2D(6, 0.5));
  Point2D c = list.centroid();
  // The mean of 1, 2 and 6 is 3, whereas the middle of their range would be 3.5, so the two cannot
  // be confused.
  EXPECT_DOUBLE_EQ(c.x, 3.0);
  EXPECT_DOUBLE_EQ(c.y, 6.5 / 3.0);
}

TEST(Point2DListTest, EmptyList) {
  Point2DList list;
  EXPECT_EQ(list.size(), 0);
  EXPECT_EQ(list.maxDistanceFrom(Point2D(3, 4)), 0.0f);
  Point2D c = list.centroid();
  // An empty list has no mean and gives NaN in both coordinates, so callers must check the size
  // before using the centroid.
  EXPECT_TRUE(std::isnan(c.x));
  EXPECT_TRUE(std::isnan(c.y));
  list.translate(c);
  list.scale(2.0f);
  EXPECT_EQ(list.size(), 0);
}

}  // namespace
