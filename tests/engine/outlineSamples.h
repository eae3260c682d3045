#pragma once
// Closed outlines sampled with noise for the tests of the traced curve and of the tool's normals: glyph
// outlines of DejaVu Sans (tests/engine/glyphPoints.py, through Python's font tools) and contour lines
// of hills with a saddle (the engine's marching squares), with their noise-free polygons, their sharp
// corners and an even-odd inside test to tell which way is out of each.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/marchingSquares.h"
#include "util/geometry.h"

namespace outlines {

// The standard output of a shell command; empty when it fails.
inline std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

// Even-odd point in polygon.
inline bool insidePolygon(Point2D p, std::span<const Point2D> v) {
  bool in = false;
  for (std::size_t a = 0, b = v.size() - 1; a < v.size(); b = a++) {
    const Point2D pa = v[a], pb = v[b];
    if ((pa.y > p.y) != (pb.y > p.y) && p.x < pa.x + (p.y - pa.y) * (pb.x - pa.x) / (pb.y - pa.y)) in = !in;
  }
  return in;
}

// Closed outlines sampled with noise: positions, the noise-free positions, and the outline of each.
struct Outlines {
  std::vector<Point2D> points, truth;
  std::vector<int> outline;
  std::vector<std::vector<Point2D>> polygons;  // noise-free, in order

  void add(int k, Point2D clean, Point2D noisy) {
    if (static_cast<std::size_t>(k) >= polygons.size()) polygons.resize(k + 1);
    polygons[k].push_back(clean);
    truth.push_back(clean);
    points.push_back(noisy);
    outline.push_back(k);
  }
};

// The corners of a noise-free outline: its samples where it turns by more than 40 degrees within two
// samples on either side.
inline std::vector<Point2D> cornersOf(const std::vector<Point2D>& polygon) {
  const std::size_t m = polygon.size();
  std::vector<Point2D> corners;
  for (std::size_t j = 0; j < m; ++j) {
    const Point2D a = polygon[j] - polygon[(j + m - 2) % m], b = polygon[(j + 2) % m] - polygon[j];
    if (a.dot(b) < std::cos(40 * M_PI / 180) * a.length() * b.length()) corners.push_back(polygon[j]);
  }
  return corners;
}

// Noisy samples of glyph outlines; empty when the font or Python's font tools are missing.
inline Outlines glyphOutlines(const std::string& text, double noise, unsigned seed) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  Outlines o;
  if (!std::ifstream(font)) return o;
  const std::string command = "/usr/bin/python3 " + std::string(ORRELIN_SOURCE_DIR) + "/tests/engine/glyphPoints.py " +
                              font + " " + text + " 0.004 ";
  std::istringstream noisy(runCommand(command + std::to_string(noise) + " " + std::to_string(seed)));
  std::istringstream clean(runCommand(command + "0 " + std::to_string(seed)));
  int k, kc;
  double x, y, xc, yc;
  while (noisy >> k >> x >> y && clean >> kc >> xc >> yc) o.add(k, {xc, yc}, {x, y});
  return o;
}

// Elevation of three hills, two of them with a saddle between.
inline double elevation(Point2D p) {
  auto hill = [&](Point2D centre, double sigma, double height) {
    return height * std::exp(-(p - centre).squaredLength() / (2 * sigma * sigma));
  };
  return hill({0.32, 0.5}, 0.12, 1.0) + hill({0.68, 0.5}, 0.12, 0.9) + hill({0.5, 0.18}, 0.1, 0.7);
}

// Contour lines of the hills (marching squares on a fine grid), resampled every 0.003 with noise.
inline Outlines contourLines(double noise, unsigned seed) {
  mls::SampleGrid grid({-0.1, -0.1}, {0.0025, 0.0025}, 481, 481);
  for (int j = 0; j < grid.rows; ++j)
    for (int i = 0; i < grid.columns; ++i) grid.at(i, j) = elevation(grid.position(i, j));
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  Outlines o;
  int k = 0;
  // Below the saddle (about 0.65) a line around both hills; above it one around each.
  for (double level : {0.2, 0.35, 0.5, 0.7, 0.85}) {
    for (const mls::Polyline& line : mls::traceLevel(grid, level)) {
      if (!(line.front() == line.back())) continue;  // runs off the grid (the tests count the lines)
      std::vector<double> along{0.0};
      for (std::size_t a = 1; a < line.size(); ++a) along.push_back(along.back() + (line[a] - line[a - 1]).length());
      const int count = static_cast<int>(std::round(along.back() / 0.003));
      for (int n = 0, j = 0; n < count; ++n) {
        const double s = along.back() * n / count;
        while (along[j + 1] < s) ++j;
        const Point2D p = line[j] + (line[j + 1] - line[j]) * ((s - along[j]) / (along[j + 1] - along[j]));
        o.add(k, p, p + Point2D(gauss(random), gauss(random)));
      }
      ++k;
    }
  }
  return o;
}

}  // namespace outlines
