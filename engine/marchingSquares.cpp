#include "engine/marchingSquares.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace mls {

namespace {

// An edge of the grid: the horizontal edge from sample (i, j) to (i + 1, j) is 2 * index(i, j), the
// vertical edge from (i, j) to (i, j + 1) is 2 * index(i, j) + 1.
using EdgeId = std::int64_t;

struct Segment {
  EdgeId a, b;
};

// Where each edge crossing lies, and the (at most two) segments that end there.
struct Crossing {
  Point2D point;
  std::array<int, 2> segments = {-1, -1};
};

class Tracer {
 public:
  Tracer(const SampleGrid& grid, double level, double maxJump) : grid(grid), level(level), maxJump(maxJump) {}

  std::vector<Polyline> run() {
    for (int j = 0; j + 1 < grid.rows; ++j)
      for (int i = 0; i + 1 < grid.columns; ++i) cell(i, j);
    return chain();
  }

 private:
  EdgeId horizontal(int i, int j) const { return 2 * static_cast<EdgeId>(grid.index(i, j)); }
  EdgeId vertical(int i, int j) const { return 2 * static_cast<EdgeId>(grid.index(i, j)) + 1; }

  // The crossing of `edge` between samples (i0, j0) and (i1, j1), recorded once.
  void cross(EdgeId edge, int i0, int j0, int i1, int j1) {
    if (crossings.count(edge)) return;
    const double a = grid.at(i0, j0), b = grid.at(i1, j1);
    const double t = (level - a) / (b - a);  // a and b lie on different sides, so b != a
    const Point2D p0 = grid.position(i0, j0), p1 = grid.position(i1, j1);
    crossings[edge].point = p0 + (p1 - p0) * t;
  }

  void addSegment(EdgeId a, EdgeId b) {
    const int id = static_cast<int>(segments.size());
    segments.push_back({a, b});
    for (EdgeId e : {a, b}) {
      std::array<int, 2>& ends = crossings[e].segments;
      (ends[0] < 0 ? ends[0] : ends[1]) = id;
    }
  }

  void cell(int i, int j) {
    const double v00 = grid.at(i, j), v10 = grid.at(i + 1, j), v11 = grid.at(i + 1, j + 1), v01 = grid.at(i, j + 1);
    if (!std::isfinite(v00) || !std::isfinite(v10) || !std::isfinite(v11) || !std::isfinite(v01)) return;
    const bool a00 = v00 >= level, a10 = v10 >= level, a11 = v11 >= level, a01 = v01 >= level;
    const auto jump = [this](bool aboveA, bool aboveB, double a, double b) {
      return aboveA != aboveB && !(std::abs(b - a) <= maxJump);
    };
    if (jump(a00, a10, v00, v10) || jump(a10, a11, v10, v11) || jump(a01, a11, v01, v11) || jump(a00, a01, v00, v01))
      return;
    const EdgeId bottom = horizontal(i, j), top = horizontal(i, j + 1);
    const EdgeId left = vertical(i, j), right = vertical(i + 1, j);
    std::vector<EdgeId> crossed;
    if (a00 != a10) cross(bottom, i, j, i + 1, j), crossed.push_back(bottom);
    if (a10 != a11) cross(right, i + 1, j, i + 1, j + 1), crossed.push_back(right);
    if (a01 != a11) cross(top, i, j + 1, i + 1, j + 1), crossed.push_back(top);
    if (a00 != a01) cross(left, i, j, i, j + 1), crossed.push_back(left);
    if (crossed.size() == 2) {
      addSegment(crossed[0], crossed[1]);
    } else if (crossed.size() == 4) {
      // Saddle: the corners on the other side than the cell's mean are cut off.
      const bool centreAbove = (v00 + v10 + v11 + v01) / 4 >= level;
      if (a00 != centreAbove) {
        addSegment(bottom, left);  // around (i, j)
        addSegment(right, top);    // around (i + 1, j + 1)
      } else {
        addSegment(bottom, right);  // around (i + 1, j)
        addSegment(left, top);      // around (i, j + 1)
      }
    }
  }

  // Follows segments from crossing `edge`, arriving by segment `from`, appending points until the
  // chain ends or comes back to where it started.
  void follow(EdgeId edge, int from, Polyline& line, std::vector<char>& used) {
    while (true) {
      const Crossing& c = crossings.at(edge);
      const int next = c.segments[0] == from ? c.segments[1] : c.segments[0];
      if (next < 0 || used[next]) return;
      used[next] = 1;
      edge = segments[next].a == edge ? segments[next].b : segments[next].a;
      line.push_back(crossings.at(edge).point);
      from = next;
    }
  }

  std::vector<Polyline> chain() {
    std::vector<Polyline> lines;
    std::vector<char> used(segments.size(), 0);
    // Open chains start at a crossing with one segment (grid border or skipped cell)...
    for (const auto& [edge, c] : crossings) {
      if (c.segments[1] >= 0 || c.segments[0] < 0 || used[c.segments[0]]) continue;
      Polyline line{c.point};
      follow(edge, -1, line, used);
      lines.push_back(std::move(line));
    }
    // ...and what is left are closed loops.
    for (int s = 0; s < static_cast<int>(segments.size()); ++s) {
      if (used[s]) continue;
      used[s] = 1;
      Polyline line{crossings.at(segments[s].a).point, crossings.at(segments[s].b).point};
      follow(segments[s].b, s, line, used);
      lines.push_back(std::move(line));
    }
    return lines;
  }

  const SampleGrid& grid;
  const double level;
  const double maxJump;
  std::unordered_map<EdgeId, Crossing> crossings;
  std::vector<Segment> segments;
};

}  // namespace

std::vector<Polyline> traceLevel(const SampleGrid& grid, double level, double maxJump) {
  if (grid.columns < 2 || grid.rows < 2 || std::isnan(level)) return {};
  return Tracer(grid, level, maxJump).run();
}

}  // namespace mls
