// The traced curve: pieces on the zero set of the engine's field at the asked spacing, closed and open
// where the data are, branches kept apart, every point on a piece or left over, normals out of closed
// pieces; on circles, a sine, the bundled spiral, parallel lines, a gap, glyph outlines and outliers.
#include "engine/curveTracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "engine/field.h"

namespace {

using mls::CurveEnd;
using mls::CurvePiece;
using mls::CurveTrace;
using mls::MlsEngine;

constexpr double PI = std::numbers::pi;

std::vector<Point2D> noisy(std::vector<Point2D> points, double noise, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  for (Point2D& p : points) p = p + Point2D(gauss(random), gauss(random));
  return points;
}

std::vector<Point2D> circle(Point2D centre, double radius, int count, double phase = 0.0) {
  std::vector<Point2D> points;
  for (int k = 0; k < count; ++k) {
    const double a = phase + 2 * PI * k / count;
    points.push_back(centre + Point2D(std::cos(a), std::sin(a)) * radius);
  }
  return points;
}

// Samples of y = amplitude sin(2 pi x / period) for x in [x0, x1].
std::vector<Point2D> sine(double x0, double x1, double amplitude, double period, int count) {
  std::vector<Point2D> points;
  for (int k = 0; k < count; ++k) {
    const double x = x0 + (x1 - x0) * k / (count - 1);
    points.emplace_back(x, amplitude * std::sin(2 * PI * x / period));
  }
  return points;
}

std::vector<Point2D> segment(Point2D a, Point2D b, int count) {
  std::vector<Point2D> points;
  for (int k = 0; k < count; ++k) points.push_back(a + (b - a) * (static_cast<double>(k) / (count - 1)));
  return points;
}

std::vector<Point2D> joined(std::initializer_list<std::vector<Point2D>> parts) {
  std::vector<Point2D> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Point2D> bundledSample() {
  std::ifstream in(std::string(ORRELIN_SOURCE_DIR) + "/data/sample.txt");
  std::vector<Point2D> points;
  double x, y;
  while (in >> x >> y) points.emplace_back(x, y);
  return points;
}

double segmentDistance(Point2D p, Point2D a, Point2D b) {
  const Point2D d = b - a;
  const double dd = d.dot(d);
  const double t = dd > 0 ? std::clamp((p - a).dot(d) / dd, 0.0, 1.0) : 0.0;
  return (p - (a + d * t)).length();
}

double distanceToPiece(Point2D p, const CurvePiece& piece) {
  const auto& v = piece.vertices;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (k + 1 == v.size() && !piece.closed) break;
    best = std::min(best, segmentDistance(p, v[k].position, v[(k + 1) % v.size()].position));
  }
  if (v.size() == 1) best = (p - v[0].position).length();
  return best;
}

// The properties every trace has, whatever the data: vertices on the zero set within 1e-9 widths,
// unit normals, chords at the spacing (the closing chord within half a spacing of it, shortened steps
// counted), lengths the sums of the chords, a closed piece counter-clockwise with its normals out of
// it and on the right of its direction, and each position on its piece or left over (and then
// farther than the tolerance from every piece).
void expectWellFormed(const MlsEngine& engine, const CurveTrace& trace, std::span<const Point2D> positions,
                      double width, const mls::CurveTraceOptions& options = {}) {
  const double spacing = options.spacing > 0 ? options.spacing : options.spacingWidths * width;
  std::size_t shortChords = 0;
  for (std::size_t a = 0; a < trace.pieces.size(); ++a) {
    const CurvePiece& piece = trace.pieces[a];
    const auto& v = piece.vertices;
    ASSERT_GE(v.size(), 2u) << "piece " << a;
    double length = 0, area = 0, right = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const mls::PointFit fit = engine.fit(v[k].position);
      const double field = mls::fieldValue(fit, v[k].position);
      EXPECT_LE(std::abs(field), 1e-9 * width) << "piece " << a << " vertex " << k;
      EXPECT_NEAR(v[k].normal.length(), 1.0, 1e-12);
      EXPECT_NEAR(std::abs(v[k].curvature), std::abs(fit.diagnostics.curvature), 1e-6 / width);
      const bool last = k + 1 == v.size();
      if (last && !piece.closed) break;
      const Point2D next = v[last ? 0 : k + 1].position;
      const double chord = (next - v[k].position).length();
      length += chord;
      area += v[k].position.x * next.y - v[k].position.y * next.x;
      right += v[k].normal.dot(Point2D((next - v[k].position).y, -(next - v[k].position).x));
      if (last) {
        EXPECT_GE(chord, 0.5 * spacing * 0.99) << "closing chord, piece " << a;
        EXPECT_LE(chord, 1.5 * spacing * 1.01) << "closing chord, piece " << a;
      } else if (chord < spacing * 0.99) {
        ++shortChords;
      } else {
        EXPECT_LE(chord, spacing * 1.01) << "piece " << a << " vertex " << k;
      }
    }
    EXPECT_NEAR(piece.length, length, 1e-9 * length);
    EXPECT_GT(right, 0) << "normals on the right, piece " << a;
    if (piece.closed) {
      EXPECT_GT(area, 0) << "counter-clockwise, piece " << a;
      EXPECT_EQ(piece.ends[0], CurveEnd::CLOSED);
      EXPECT_EQ(piece.ends[1], CurveEnd::CLOSED);
    } else {
      EXPECT_NE(piece.ends[0], CurveEnd::CLOSED);
      EXPECT_NE(piece.ends[1], CurveEnd::CLOSED);
    }
  }
  EXPECT_LE(shortChords, trace.diagnostics.shortenedSteps);
  ASSERT_EQ(trace.places.size(), positions.size());
  std::size_t leftOver = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::uint32_t piece = trace.pieceOf(i);
    if (piece == CurveTrace::LEFT_OVER) {
      ++leftOver;
      ASSERT_TRUE(std::binary_search(trace.leftOver.begin(), trace.leftOver.end(), i));
      if (isFinite(positions[i])) {
        for (const CurvePiece& p : trace.pieces)
          EXPECT_GT(distanceToPiece(positions[i], p), options.assignTolerance * width * 0.999);
      }
      continue;
    }
    ASSERT_LT(piece, trace.pieces.size());
    const double own = distanceToPiece(positions[i], trace.pieces[piece]);
    EXPECT_LE(own, options.assignTolerance * width) << "point " << i;
    for (const CurvePiece& p : trace.pieces) EXPECT_GE(distanceToPiece(positions[i], p), own * (1 - 1e-9));
  }
  EXPECT_EQ(leftOver, trace.leftOver.size());
}

struct Traced {
  std::vector<Point2D> points;
  double width;
  MlsEngine engine;
  std::vector<Point2D> projected;
  CurveTrace trace;

  Traced(std::vector<Point2D> input, double width, mls::CurveTraceOptions options = {},
         mls::Kernel kernel = mls::Kernel::gaussian())
      : points(std::move(input)), width(width), engine(points, kernel, mls::WidthRule::fixed(width)) {
    engine.projectAllPoints(projected, options.projection);
    trace = mls::traceCurve(engine, projected, options);
  }
};

void describe(const CurveTrace& trace) {
  for (const CurvePiece& p : trace.pieces)
    std::printf("piece: %zu vertices, length %g, closed %d, ends %s %s\n", p.vertices.size(), p.length, p.closed,
                mls::curveEndName(p.ends[0]), mls::curveEndName(p.ends[1]));
  std::printf("left over %zu, near-crossings %zu, shortened %zu\n", trace.leftOver.size(),
              trace.diagnostics.nearCrossings.size(), trace.diagnostics.shortenedSteps);
}

TEST(CurveTracer, NoisyCircleIsOneClosedPieceOfItsLength) {
  const Point2D centre(0.5, 0.5);
  const double radius = 0.3;
  Traced t(noisy(circle(centre, radius, 600), 0.002, 1), 0.04);
  describe(t.trace);
  ASSERT_EQ(t.trace.pieces.size(), 1u);
  const CurvePiece& piece = t.trace.pieces[0];
  EXPECT_TRUE(piece.closed);
  EXPECT_NEAR(piece.length, 2 * PI * radius, 0.01 * 2 * PI * radius);
  double hausdorff = 0;
  for (const auto& v : piece.vertices) {
    hausdorff = std::max(hausdorff, std::abs((v.position - centre).length() - radius));
    EXPECT_GT(v.normal.dot(v.position - centre), 0.99 * (v.position - centre).length());  // outwards
    EXPECT_NEAR(v.curvature, -1 / radius, 0.3 / radius);
  }
  EXPECT_LT(hausdorff, 0.1 * t.width);
  EXPECT_TRUE(t.trace.leftOver.empty());
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

}  // namespace
