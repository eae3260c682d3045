// Differential fuzz target: the fast point reader against the program's straightforward loop of
// Point2D::read (fscanf " %f %f ") on the same bytes. Any difference in the points, bit for bit, or in
// where the read stops aborts with both sequences printed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "points/pointParser.h"

namespace {

void printPoints(const char* what, const std::vector<Point2D>& points) {
  std::fprintf(stderr, "%s: %zu points\n", what, points.size());
  for (std::size_t i = 0; i < points.size() && i < 50; ++i)
    std::fprintf(stderr, "  %zu: %a %a\n", i, points[i].x, points[i].y);
}

void check(const std::vector<Point2D>& expected, const std::vector<Point2D>& actual, std::size_t returned,
           const char* what) {
  const bool same =
      actual.size() == expected.size() && returned == actual.size() &&
      (expected.empty() || std::memcmp(actual.data(), expected.data(), expected.size() * sizeof(Point2D)) == 0);
  if (same) return;
  std::fprintf(stderr, "%s differs from the fscanf loop (it returned %zu)\n", what, returned);
  printPoints("fscanf loop", expected);
  printPoints(what, actual);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  const char* text = reinterpret_cast<const char*>(data);

  std::vector<Point2D> expected;
  {
    std::FILE* stream = fmemopen(const_cast<char*>(text), size, "r");
    if (!stream) std::abort();
    Point2D p;
    while (p.read(stream)) expected.push_back(p);
    std::fclose(stream);
  }

  std::vector<Point2D> direct;
  check(expected, direct, parsePointText(text, text + size, direct), "parsePointText");

  // Small blocks and pieces, chosen from the input, so that their edges fall everywhere.
  std::vector<Point2D> streamed;
  std::FILE* stream = fmemopen(const_cast<char*>(text), size, "r");
  if (!stream) std::abort();
  const std::size_t returned =
      readPointStream(stream, streamed, 1 + size % 3, 1 + data[0] % 16, 1 + data[size / 2] % 8);
  std::fclose(stream);
  check(expected, streamed, returned, "readPointStream");

  std::vector<Point2D> parallel;
  check(expected, parallel, parsePointTextParallel(text, text + size, parallel, 2 + size % 3, 1 + data[size - 1] % 8),
        "parsePointTextParallel");
  return 0;
}
