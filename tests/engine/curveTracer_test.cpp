// The traced curve: pieces on the zero set of the engine's field at the asked spacing, closed and open
// where the data are, branches kept apart, every point on a piece or left over, normals out of closed
// pieces; on circles, a sine, the bundled spiral, parallel lines, a gap, glyph outlines and outliers.
#include "engine/curveTracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "engine/curveWalk.h"
#include "engine/curveWriters.h"
#include "engine/field.h"
#include "engine/marchingSquares.h"
#include "engine/outlineSamples.h"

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
      // The normal and curvature of the fit at the vertex (extrapolated from the corrector's last
      // two fits, which lie within 1e-7 widths of it).
      EXPECT_NEAR(std::abs(v[k].curvature), std::abs(fit.diagnostics.curvature), 1e-8 / width);
      const double c1 = fit.local.quadratic.c1;
      const Point2D normal = (fit.local.line.normal - fit.local.line.tangent() * c1) / std::sqrt(1 + c1 * c1);
      EXPECT_NEAR(std::abs(v[k].normal.x * normal.y - v[k].normal.y * normal.x), 0.0, 1e-8);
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

TEST(CurveTracer, NoisyCircleIsOneClosedPieceOfItsLength) {
  const Point2D centre(0.5, 0.5);
  const double radius = 0.3;
  Traced t(noisy(circle(centre, radius, 600), 0.002, 1), 0.04);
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


// The one piece of a trace, after checking there is exactly one.
const CurvePiece& onlyPiece(const CurveTrace& trace) {
  EXPECT_EQ(trace.pieces.size(), 1u);
  static const CurvePiece none;
  return trace.pieces.empty() ? none : trace.pieces[0];
}

TEST(CurveTracer, TwoDisjointCirclesAreTwoClosedPiecesWithTheirOwnPoints) {
  const double w = 0.03;
  const std::vector<Point2D> a = noisy(circle({0.3, 0.5}, 0.15, 300), 0.002, 2);
  const std::vector<Point2D> b = noisy(circle({0.75, 0.5}, 0.2, 400), 0.002, 3);
  Traced t(joined({a, b}), w);
  ASSERT_EQ(t.trace.pieces.size(), 2u);
  for (const CurvePiece& piece : t.trace.pieces) EXPECT_TRUE(piece.closed);
  EXPECT_TRUE(t.trace.leftOver.empty());
  const std::uint32_t pieceOfA = t.trace.pieceOf(0), pieceOfB = t.trace.pieceOf(a.size());
  EXPECT_NE(pieceOfA, pieceOfB);
  for (std::size_t i = 0; i < t.points.size(); ++i) EXPECT_EQ(t.trace.pieceOf(i), i < a.size() ? pieceOfA : pieceOfB);
  EXPECT_NEAR(t.trace.pieces[pieceOfA].length, 2 * PI * 0.15, 0.01 * 2 * PI * 0.15);
  EXPECT_NEAR(t.trace.pieces[pieceOfB].length, 2 * PI * 0.2, 0.01 * 2 * PI * 0.2);
  EXPECT_EQ(t.trace.diagnostics.ends[static_cast<int>(CurveEnd::CLOSED)], 2u);
  EXPECT_TRUE(t.trace.diagnostics.nearCrossings.empty());
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

TEST(CurveTracer, SineIsOneOpenPieceEndingNearTheDataEnds) {
  const double w = 0.03;
  Traced t(noisy(sine(0, 1, 0.1, 0.5, 400), 0.002, 4), w);
  const CurvePiece& piece = onlyPiece(t.trace);
  EXPECT_FALSE(piece.closed);
  EXPECT_EQ(piece.ends[0], CurveEnd::DATA_END);
  EXPECT_EQ(piece.ends[1], CurveEnd::DATA_END);
  const double x0 = std::min(piece.vertices.front().position.x, piece.vertices.back().position.x);
  const double x1 = std::max(piece.vertices.front().position.x, piece.vertices.back().position.x);
  EXPECT_NEAR(x0, 0.0, w);
  EXPECT_NEAR(x1, 1.0, w);
  // The length of the sine between the ends reached, and every vertex on it.
  double length = 0;
  Point2D previous(x0, 0.1 * std::sin(4 * PI * x0));
  for (int k = 1; k <= 20000; ++k) {
    const double x = x0 + (x1 - x0) * k / 20000;
    const Point2D p(x, 0.1 * std::sin(4 * PI * x));
    length += (p - previous).length();
    previous = p;
  }
  EXPECT_NEAR(piece.length, length, 0.01 * length);
  for (const auto& v : piece.vertices) {  // on the sine where the data are (beyond, the fits extrapolate)
    if (v.position.x > w && v.position.x < 1 - w) {
      EXPECT_NEAR(v.position.y, 0.1 * std::sin(4 * PI * v.position.x), 0.1 * w);
    }
  }
  EXPECT_TRUE(t.trace.leftOver.empty());
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

// Arc-length parameter of the point of a polyline nearest to p.
double nearestAlong(Point2D p, const std::vector<Point2D>& line) {
  double best = std::numeric_limits<double>::infinity(), along = 0, s = 0;
  for (std::size_t k = 0; k + 1 < line.size(); ++k) {
    const Point2D d = line[k + 1] - line[k];
    const double t = std::clamp((p - line[k]).dot(d) / d.dot(d), 0.0, 1.0);
    const double distance = (p - (line[k] + d * t)).length();
    if (distance < best) {
      best = distance;
      along = s + t * d.length();
    }
    s += d.length();
  }
  return along;
}

// A piece that follows `line` (a spiral) from one end to the other without jumping between its turns:
// the places of its vertices along `line` never go back and advance by a few spacings at most (the
// line may be noisy, and so longer than the curve), where a jump to the next turn would skip a turn.
void expectFollows(const CurvePiece& piece, const std::vector<Point2D>& line, double spacing) {
  std::vector<double> along;
  for (const auto& v : piece.vertices) along.push_back(nearestAlong(v.position, line));
  if (along.back() < along.front()) std::reverse(along.begin(), along.end());
  for (std::size_t k = 0; k + 1 < along.size(); ++k) {
    EXPECT_GE(along[k + 1] - along[k], -0.1 * spacing) << "vertex " << k;
    EXPECT_LT(along[k + 1] - along[k], 4 * spacing) << "vertex " << k;
  }
  double lineLength = 0;
  for (std::size_t k = 0; k + 1 < line.size(); ++k) lineLength += (line[k + 1] - line[k]).length();
  EXPECT_LT(along.front(), 0.02 * lineLength);
  EXPECT_GT(along.back(), 0.98 * lineLength);
}

TEST(CurveTracer, BundledSpiralIsOnePieceAlongItsTurns) {
  const std::vector<Point2D> points = bundledSample();
  for (double w : {0.08, 0.1}) {
    Traced t(points, w);
    const CurvePiece& piece = onlyPiece(t.trace);
    EXPECT_FALSE(piece.closed);
    expectFollows(piece, points, w / 4);
    EXPECT_TRUE(t.trace.leftOver.empty());
    EXPECT_TRUE(t.trace.diagnostics.nearCrossings.empty());
    expectWellFormed(t.engine, t.trace, t.projected, t.width);
  }
}

// An Archimedean spiral with turns `separation` apart, sampled every 0.004.
std::vector<Point2D> spiral(double separation, double turns) {
  std::vector<Point2D> points;
  const double b = separation / (2 * PI);
  for (double angle = 0; angle < 2 * PI * turns;) {
    const double r = 0.1 + b * angle;
    points.push_back(Point2D(0.5, 0.5) + Point2D(std::cos(angle), std::sin(angle)) * r);
    angle += 0.004 / r;
  }
  return points;
}

TEST(CurveTracer, SpiralWithTurnsJustBeyondTheReachDoesNotMerge) {
  const double w = 0.03;
  for (double separation : {1.6 * w, 2.5 * w}) {
    const std::vector<Point2D> truth = spiral(separation, 3);
    Traced t(noisy(truth, 0.0005, 9), w);
    const CurvePiece& piece = onlyPiece(t.trace);
    expectFollows(piece, truth, w / 4);
    double truthLength = 0;
    for (std::size_t k = 0; k + 1 < truth.size(); ++k) truthLength += (truth[k + 1] - truth[k]).length();
    EXPECT_NEAR(piece.length, truthLength, 0.02 * truthLength + w);
    EXPECT_TRUE(t.trace.diagnostics.nearCrossings.empty());
    expectWellFormed(t.engine, t.trace, t.projected, t.width);
  }
}

TEST(CurveTracer, ParallelLinesAreTwoPiecesEachOnItsLine) {
  const double w = 0.03;
  const auto low = noisy(segment({0, 0}, {1, 0}, 300), 0.002, 5), high = noisy(segment({0, 0.1}, {1, 0.1}, 300), 0.002, 6);
  Traced t(joined({low, high}), w);
  ASSERT_EQ(t.trace.pieces.size(), 2u);
  for (const CurvePiece& piece : t.trace.pieces) {
    EXPECT_FALSE(piece.closed);
    const double line = piece.vertices[0].position.y < 0.05 ? 0.0 : 0.1;
    for (const auto& v : piece.vertices) EXPECT_NEAR(v.position.y, line, 0.2 * w);  // the lines are 3.3 widths apart
    EXPECT_NEAR(piece.length, 1.0, 1.2 * w);
  }
  for (std::size_t i = 0; i < t.points.size(); ++i) EXPECT_EQ(t.trace.pieceOf(i), t.trace.pieceOf(i < low.size() ? 0 : low.size()));
  EXPECT_TRUE(t.trace.diagnostics.nearCrossings.empty());
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

TEST(CurveTracer, GapWiderThanTheReachSplitsAndANarrowOneDoesNot) {
  const double w = 0.03;
  struct Case {
    double gap;  // widths
    std::size_t pieces;
  };
  for (const Case c : {Case{3.0, 2}, Case{1.5, 2}, Case{0.5, 1}}) {
    const double half = c.gap * w / 2;
    Traced t(joined({noisy(segment({0, 0}, {0.5 - half, 0}, 200), 0.001, 5),
                     noisy(segment({0.5 + half, 0}, {1, 0}, 200), 0.001, 6)}),
             w);
    EXPECT_EQ(t.trace.pieces.size(), c.pieces) << "gap " << c.gap;
    for (const CurvePiece& piece : t.trace.pieces) {
      EXPECT_EQ(piece.ends[0], CurveEnd::DATA_END);
      EXPECT_EQ(piece.ends[1], CurveEnd::DATA_END);
      // No piece spans the gap when it splits; an end lies at most half a reach beyond the data.
      for (const auto& v : piece.vertices) {
        if (c.pieces == 2) {
          EXPECT_GT(std::abs(v.position.x - 0.5), half - 0.5 * w - 1e-9) << "gap " << c.gap;
        }
        EXPECT_GT(v.position.x, -0.5 * w - 1e-9);
        EXPECT_LT(v.position.x, 1 + 0.5 * w + 1e-9);
      }
    }
    EXPECT_TRUE(t.trace.leftOver.empty());
    EXPECT_TRUE(t.trace.diagnostics.nearCrossings.empty()) << "gap " << c.gap;
    expectWellFormed(t.engine, t.trace, t.projected, t.width);
  }
}

// Which samples a walk fits first (those ahead of it, the nearest, or the one that supported the
// last point and those kept from earlier points, some dropped on the way) changes the work, never
// whether a point is supported: along a line with a gap, past its ends, and between it and a parallel
// line 1.5 widths above, where the field's zero set runs but no sample's fit does.
TEST(CurveTracer, SupportDoesNotDependOnWhichSamplesAreAskedFirst) {
  const double w = 0.03;
  const auto points = joined({noisy(segment({0, 0}, {0.45, 0}, 150), 0.001, 5),
                              noisy(segment({0.5, 0}, {1, 0}, 150), 0.001, 6),
                              noisy(segment({0, 1.5 * w}, {0.6, 1.5 * w}, 180), 0.001, 7)});
  const MlsEngine engine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(w));
  const mls::CurveTraceOptions options;
  using Cache = mls::CurveWalk::SupportCache;
  Cache kept;  // shared along the sweep, as a walk keeps it
  int supported = 0, unsupported = 0;
  for (double y : {0.0, 0.75 * w, 1.5 * w})
    for (double x = -0.05; x <= 1.05; x += 0.1 * w) {
      const auto node = mls::CurveNode::seed(engine, {x, y});
      if (!node) continue;
      Cache none1, none2, none3;
      const bool ahead = mls::CurveWalk::supported(engine, options, *node, {1, 0}, none1);
      EXPECT_EQ(mls::CurveWalk::supported(engine, options, *node, {-1, 0}, none2), ahead) << x << " " << y;
      EXPECT_EQ(mls::CurveWalk::supported(engine, options, *node, {0, 0}, none3), ahead) << x << " " << y;
      EXPECT_EQ(mls::CurveWalk::supported(engine, options, *node, {1, 0}, kept), ahead) << x << " " << y;
      ++(ahead ? supported : unsupported);
    }
  EXPECT_GT(supported, 100);
  EXPECT_GT(unsupported, 20);
}

TEST(CurveTracer, CrossingLinesStayTwoStraightPiecesAndTheCrossingIsReported) {
  const double w = 0.03;
  const auto across = segment({0, 0.5}, {1, 0.5}, 300), up = segment({0.5, 0}, {0.5, 1}, 300);
  Traced t(noisy(joined({across, up}), 0.0005, 9), w);
  ASSERT_EQ(t.trace.pieces.size(), 2u);
  for (const CurvePiece& piece : t.trace.pieces) {
    const Point2D first = piece.vertices.front().position;
    const bool horizontal = std::abs(first.y - 0.5) < std::abs(first.x - 0.5);
    for (const auto& v : piece.vertices) EXPECT_NEAR(horizontal ? v.position.y : v.position.x, 0.5, 0.1 * w);
    EXPECT_NEAR(piece.length, 1.0, 1.2 * w);
  }
  ASSERT_EQ(t.trace.diagnostics.nearCrossings.size(), 1u);
  const mls::NearCrossing& c = t.trace.diagnostics.nearCrossings[0];
  EXPECT_NE(c.pieceA, c.pieceB);
  const Point2D a = t.trace.pieces[c.pieceA].vertices[c.vertexA].position;
  const Point2D b = t.trace.pieces[c.pieceB].vertices[c.vertexB].position;
  EXPECT_NEAR(c.distance, (a - b).length(), 1e-12);
  EXPECT_LT((a - Point2D(0.5, 0.5)).length(), 0.25 * w);
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

TEST(CurveTracer, DuplicatesJoinTheirPieceAndOutliersAreLeftOver) {
  const double w = 0.04;
  std::vector<Point2D> points = noisy(circle({0.5, 0.5}, 0.3, 400), 0.002, 1);
  const std::size_t ring = points.size() * 2;
  points.insert(points.end(), points.begin(), points.end());  // every point twice
  const std::vector<Point2D> outliers = {{3, 3}, {-2, 0.5}, {0.5, 5}, {4, -4}};
  points.insert(points.end(), outliers.begin(), outliers.end());
  points.emplace_back(NAN, 0.5);
  Traced t(points, w);
  const CurvePiece& piece = onlyPiece(t.trace);
  EXPECT_TRUE(piece.closed);
  for (std::size_t i = 0; i < ring; ++i) EXPECT_EQ(t.trace.pieceOf(i), 0u) << i;
  std::vector<std::size_t> expected;
  for (std::size_t i = ring; i < points.size(); ++i) expected.push_back(i);
  EXPECT_EQ(t.trace.leftOver, expected);
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

TEST(CurveTracer, SpacingAsAsked) {
  const double w = 0.04;
  Traced reference(noisy(circle({0.5, 0.5}, 0.3, 600), 0.002, 1), w);
  for (mls::CurveTraceOptions options : {mls::CurveTraceOptions{.spacing = 0.004}, mls::CurveTraceOptions{.spacingWidths = 0.5}}) {
    const CurveTrace trace = mls::traceCurve(reference.engine, reference.projected, options);
    const CurvePiece& piece = onlyPiece(trace);
    EXPECT_TRUE(piece.closed);
    const double spacing = options.spacing > 0 ? options.spacing : options.spacingWidths * w;
    EXPECT_NEAR(static_cast<double>(piece.vertices.size()), piece.length / spacing, 1.0);
    EXPECT_NEAR(piece.length, reference.trace.pieces[0].length, 1e-3 * piece.length);
    expectWellFormed(reference.engine, trace, reference.projected, w, options);
  }
}

TEST(CurveTracer, ProjectsItselfReportsProgressAndCancels) {
  const double w = 0.04;
  Traced t(noisy(circle({0.5, 0.5}, 0.3, 600), 0.002, 1), w);
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  const CurveTrace own = mls::traceCurve(t.engine, {}, [&](std::size_t done, std::size_t total) {
    calls.emplace_back(done, total);
    return true;
  });
  ASSERT_TRUE(own.complete);
  ASSERT_EQ(own.pieces.size(), 1u);
  ASSERT_EQ(own.pieces[0].vertices.size(), t.trace.pieces[0].vertices.size());
  for (std::size_t k = 0; k < own.pieces[0].vertices.size(); ++k)
    EXPECT_EQ(own.pieces[0].vertices[k].position, t.trace.pieces[0].vertices[k].position);
  ASSERT_FALSE(calls.empty());
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].second, 3 * t.points.size());
    if (k) {
      EXPECT_GE(calls[k].first, calls[k - 1].first);
    }
  }
  EXPECT_EQ(calls.back().first, calls.back().second);

  for (int stopAt : {0, 1}) {  // while projecting, while tracing
    int seen = 0;
    const CurveTrace cancelled = mls::traceCurve(t.engine, {}, [&](std::size_t done, std::size_t) {
      return seen++ < stopAt || done < t.points.size();
    });
    EXPECT_FALSE(cancelled.complete);
    EXPECT_EQ(cancelled.leftOver.size(), t.points.size());
  }
  // While the two walks of a piece go on (thousands of steps at this spacing), on one thread or two.
  for (int threads : {1, 2}) {
    int seen = 0;
    const CurveTrace cancelled = mls::traceCurve(t.engine, t.projected, {.spacing = 0.0002, .threads = threads},
                                                 [&](std::size_t, std::size_t) { return seen++ < 1; });
    EXPECT_EQ(seen, 2) << threads << " threads";
    EXPECT_FALSE(cancelled.complete);
    EXPECT_TRUE(cancelled.pieces.empty());
    EXPECT_EQ(cancelled.leftOver.size(), t.points.size());
  }
}

TEST(CurveTracer, PointNormalsTurnOutOfTheirPiece) {
  const double w = 0.04;
  const Point2D centre(0.5, 0.5);
  Traced t(noisy(circle(centre, 0.3, 600), 0.002, 1), w);
  std::vector<mls::Projection> projections;
  t.engine.projectAll(projections);
  std::vector<Point2D> normals;
  for (const auto& p : projections) normals.push_back(p.fit.local.line.normal);
  const std::vector<Point2D> before = normals;
  const std::vector<std::uint8_t> flipped = mls::orientAlongPieces(t.trace, normals);
  std::size_t reversed = 0;
  for (std::size_t i = 0; i < normals.size(); ++i) {
    EXPECT_GT(normals[i].dot(t.points[i] - centre), 0) << i;
    EXPECT_EQ(normals[i], flipped[i] ? -before[i] : before[i]);
    reversed += flipped[i];
  }
  EXPECT_GT(reversed, 0u);  // the fits' own signs were mixed
}

}  // namespace

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

// Glyph outlines of a real font with smooth and convex-cornered outlines, sampled with noise: one
// closed piece an outline, of its length, each piece's normals and its points' normals out of it (at
// least 95 % of the points, whatever the corners do).
TEST(CurveTracer, GlyphOutlinesAreClosedPiecesPointingOut) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::ifstream(font)) GTEST_SKIP() << font << " is not installed";
  const std::string text = "OoD0";
  const std::string samples = run("/usr/bin/python3 " + std::string(ORRELIN_SOURCE_DIR) +
                                  "/tests/engine/glyphPoints.py " + font + " " + text + " 0.004 0.0005 7");
  if (samples.empty()) GTEST_SKIP() << "no font tools for Python";
  std::vector<Point2D> points;
  std::vector<int> contour;
  std::istringstream in(samples);
  int c;
  double x, y;
  while (in >> c >> x >> y) {
    contour.push_back(c);
    points.emplace_back(x, y);
  }
  const int contours = contour.back() + 1;
  ASSERT_EQ(contours, 2 + 2 + 2 + 2);
  const double w = 0.012;  // the strokes are about 0.09 em wide
  Traced t(points, w);
  std::vector<mls::Projection> projections;
  t.engine.projectAll(projections);
  std::vector<Point2D> normals;
  for (const auto& p : projections) normals.push_back(p.fit.local.line.normal);
  mls::orientAlongPieces(t.trace, normals);

  ASSERT_EQ(t.trace.pieces.size(), static_cast<std::size_t>(contours));
  // Point in polygon (even-odd) for the pieces themselves.
  auto inside = [](Point2D p, const CurvePiece& piece) {
    bool in = false;
    const auto& v = piece.vertices;
    for (std::size_t a = 0, b = v.size() - 1; a < v.size(); b = a++) {
      const Point2D pa = v[a].position, pb = v[b].position;
      if ((pa.y > p.y) != (pb.y > p.y) && p.x < pa.x + (p.y - pa.y) * (pb.x - pa.x) / (pb.y - pa.y)) in = !in;
    }
    return in;
  };
  std::set<std::uint32_t> matched;
  for (int k = 0; k < contours; ++k) {
    // The piece of the contour's points: one for all of them.
    std::set<std::uint32_t> pieces;
    double sampleLength = 0;
    Point2D previous, first;
    bool started = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (contour[i] != k) continue;
      pieces.insert(t.trace.pieceOf(i));
      if (started) {
        sampleLength += (points[i] - previous).length();
      } else {
        first = points[i];
      }
      previous = points[i];
      started = true;
    }
    sampleLength += (first - previous).length();
    ASSERT_EQ(pieces.size(), 1u) << "contour " << k;
    const std::uint32_t a = *pieces.begin();
    ASSERT_NE(a, CurveTrace::LEFT_OVER);
    EXPECT_TRUE(matched.insert(a).second) << "contour " << k;
    const CurvePiece& piece = t.trace.pieces[a];
    EXPECT_TRUE(piece.closed) << "contour " << k;
    // Corners are rounded off at the scale of the width, noise lengthens the samples' polygon.
    EXPECT_NEAR(piece.length, sampleLength, 0.05 * sampleLength) << "contour " << k;
    const double step = 0.05 * w;
    std::size_t out = 0, total = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (contour[i] != k) continue;
      ++total;
      const Point2D p = projections[i].point;
      out += !inside(p + normals[i] * step, piece) && inside(p - normals[i] * step, piece);
    }
    EXPECT_GE(out, 0.95 * total) << "contour " << k;
    std::size_t vertexOut = 0;
    for (const auto& v : piece.vertices)
      vertexOut += !inside(v.position + v.normal * step, piece) && inside(v.position - v.normal * step, piece);
    EXPECT_GE(vertexOut, 0.95 * piece.vertices.size()) << "contour " << k;
  }
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

using outlines::insidePolygon;
using outlines::Outlines;

// The region a piece's side comes from: the piece itself when closed, the smallest piece of its joined
// loop, or NONE for an open piece outside any loop.
std::uint32_t enclosureOf(const CurveTrace& trace, std::uint32_t a) {
  if (a == CurveTrace::LEFT_OVER) return CurvePiece::NONE;
  if (trace.pieces[a].closed) return a;
  std::uint32_t smallest = a;
  std::size_t steps = 0;
  for (std::uint32_t b = trace.pieces[a].next; b != a; b = trace.pieces[b].next) {
    if (b == CurvePiece::NONE || ++steps > trace.pieces.size()) return CurvePiece::NONE;
    smallest = std::min(smallest, b);
  }
  return smallest;
}

// Checks, per outline, the points at least `clearance` from every corner of it (its noise-free polygon
// turning by more than 40 degrees within two samples): at least 95 % of them on the pieces of one closed
// piece or joined loop, a different one for each outline (nearby outlines do not merge), and 95 % of their
// point normals (turned by orientAlongPieces) pointing out of the outline's region.
void expectOutlinesEnclosedAndOutward(const Traced& t, const Outlines& o, double clearance) {
  std::vector<mls::Projection> projections;
  t.engine.projectAll(projections);
  std::vector<Point2D> normals;
  for (const auto& p : projections) normals.push_back(p.fit.local.line.normal);
  mls::orientAlongPieces(t.trace, normals);
  std::set<std::uint32_t> seen;
  for (std::size_t k = 0; k < o.polygons.size(); ++k) {
    const auto& polygon = o.polygons[k];
    const std::size_t m = polygon.size();
    const std::vector<Point2D> corners = outlines::cornersOf(polygon);
    std::map<std::uint32_t, std::size_t> enclosures;
    std::size_t counted = 0, out = 0;
    for (std::size_t i = 0; i < o.points.size(); ++i) {
      if (o.outline[i] != static_cast<int>(k)) continue;
      const Point2D p = o.truth[i];
      if (std::any_of(corners.begin(), corners.end(), [&](Point2D c) { return (c - p).length() < clearance; })) continue;
      ++counted;
      ++enclosures[enclosureOf(t.trace, t.trace.pieceOf(i))];
      const Point2D step = normals[i] * (0.3 * t.width);
      out += !insidePolygon(p + step, polygon) && insidePolygon(p - step, polygon);
    }
    ASSERT_GT(counted, m / 2) << "outline " << k;
    const auto most = std::max_element(enclosures.begin(), enclosures.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::uint32_t enclosure = most->first;
    EXPECT_GE(most->second, 0.95 * counted) << "outline " << k << ": points on several pieces";
    EXPECT_NE(enclosure, CurvePiece::NONE) << "outline " << k << " is not enclosed";
    EXPECT_TRUE(seen.insert(enclosure).second) << "outline " << k << " shares its piece with another";
    EXPECT_GE(out, 0.95 * counted) << "outline " << k;
  }
}

struct KernelCase {
  const char* name;
  mls::Kernel kernel;
  double glyphWidth;    // the strokes are about 0.09 em wide, sampled every 0.004 em
  double contourWidth;  // lines sampled every 0.003
};

class CurveTracerKernels : public ::testing::TestWithParam<KernelCase> {};

// Glyphs whose outlines meet themselves at sharp inner corners ('b' where the bowl meets the stem,
// 'B' and '8' at their waists, the end of the 'e'), with plain ones ('o'): there the walk gives out
// (the fits see both sides of the narrow notch) and the outline is traced as open pieces, which the
// joins close into loops. Every outline, away from its corners, is enclosed by one closed piece or
// joined loop, and its point normals point out of it.
TEST_P(CurveTracerKernels, GlyphsWithSharpInnerCornersJoinIntoLoopsPointingOut) {
  const KernelCase& c = GetParam();
  const Outlines o = outlines::glyphOutlines("bB8oe", 0.0005, 7);
  if (o.points.empty()) GTEST_SKIP() << "no DejaVu Sans or no font tools for Python";
  ASSERT_EQ(o.polygons.size(), 2u + 3 + 3 + 2 + 2);
  const Traced t(o.points, c.glyphWidth, {}, c.kernel);
  // Some outlines needed joins; every join links open pieces that now run one way along it.
  EXPECT_GE(t.trace.diagnostics.joinedLoops, 3u);
  for (const mls::CurveJoin& join : t.trace.diagnostics.joins) {
    const CurvePiece &from = t.trace.pieces[join.from], &to = t.trace.pieces[join.to];
    EXPECT_EQ(from.next, join.to);
    EXPECT_EQ(to.previous, join.from);
    EXPECT_NEAR(join.distance, (to.vertices.front().position - from.vertices.back().position).length(), 1e-12);
    EXPECT_LT(join.distance, 2 * c.glyphWidth);
  }
  // Each joined loop, its pieces' vertices in order as one polygon, runs counter-clockwise with its
  // vertices' normals out of it.
  std::size_t loops = 0;
  for (std::uint32_t a = 0; a < t.trace.pieces.size(); ++a) {
    if (t.trace.pieces[a].closed || enclosureOf(t.trace, a) != a) continue;
    ++loops;
    std::vector<Point2D> polygon;
    std::vector<mls::CurveVertex> vertices;
    std::uint32_t b = a;
    do {
      for (const auto& v : t.trace.pieces[b].vertices) polygon.push_back(v.position), vertices.push_back(v);
      EXPECT_EQ(t.trace.pieces[b].side, mls::CurveSide::JOINED_LOOP);
      b = t.trace.pieces[b].next;
    } while (b != a);
    double area = 0;
    for (std::size_t k = 0; k < polygon.size(); ++k) {
      const Point2D p = polygon[k], q = polygon[(k + 1) % polygon.size()];
      area += p.x * q.y - p.y * q.x;
    }
    EXPECT_GT(area, 0) << "loop of piece " << a;
    std::size_t out = 0;
    const double step = 0.05 * c.glyphWidth;
    for (const auto& v : vertices)
      out += !insidePolygon(v.position + v.normal * step, polygon) && insidePolygon(v.position - v.normal * step, polygon);
    EXPECT_GE(out, 0.95 * vertices.size()) << "loop of piece " << a;
  }
  EXPECT_EQ(loops, t.trace.diagnostics.joinedLoops);
  expectOutlinesEnclosedAndOutward(t, o, c.glyphWidth);
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

// Contour lines of hills and a saddle, sampled with noise, some of them 2.2 widths apart: each one
// closed piece of its own (nearby lines do not merge), its points' normals pointing away from the
// region it encloses (downhill).
TEST_P(CurveTracerKernels, ContourLinesStayApartAndPointOut) {
  const KernelCase& c = GetParam();
  const Outlines o = outlines::contourLines(0.0005, 3);
  ASSERT_EQ(o.polygons.size(), 1u + 1 + 2 + 3 + 2);
  // Some lines lie within three widths of each other (where the hills are steep, and across the saddle).
  double closest = std::numeric_limits<double>::infinity();
  for (std::size_t a = 0; a < o.polygons.size(); ++a)
    for (std::size_t b = a + 1; b < o.polygons.size(); ++b)
      for (Point2D p : o.polygons[a])
        for (Point2D q : o.polygons[b]) closest = std::min(closest, (p - q).length());
  ASSERT_LT(closest, 2.2 * c.contourWidth);
  const Traced t(o.points, c.contourWidth, {}, c.kernel);
  EXPECT_TRUE(t.trace.diagnostics.nearCrossings.empty());
  EXPECT_TRUE(t.trace.leftOver.empty());
  expectOutlinesEnclosedAndOutward(t, o, 0.0);
  expectWellFormed(t.engine, t.trace, t.projected, t.width);
}

const KernelCase KERNEL_CASES[] = {
    {"Gaussian", mls::Kernel::gaussian(), 0.012, 0.015},
    {"Wendland", mls::Kernel::wendland(), 0.02, 0.015},
};

INSTANTIATE_TEST_SUITE_P(Kernels, CurveTracerKernels, ::testing::ValuesIn(KERNEL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Two traces alike bit for bit: pieces, vertices, ends, joins, places and the counts.
void expectSameTrace(const CurveTrace& a, const CurveTrace& b) {
  EXPECT_EQ(a.complete, b.complete);
  ASSERT_EQ(a.pieces.size(), b.pieces.size());
  for (std::size_t i = 0; i < a.pieces.size(); ++i) {
    const CurvePiece &p = a.pieces[i], &q = b.pieces[i];
    EXPECT_EQ(p.closed, q.closed) << "piece " << i;
    EXPECT_EQ(p.ends, q.ends) << "piece " << i;
    EXPECT_EQ(p.seed, q.seed) << "piece " << i;
    EXPECT_EQ(p.next, q.next) << "piece " << i;
    EXPECT_EQ(p.side, q.side) << "piece " << i;
    EXPECT_EQ(p.length, q.length) << "piece " << i;
    ASSERT_EQ(p.vertices.size(), q.vertices.size()) << "piece " << i;
    for (std::size_t k = 0; k < p.vertices.size(); ++k) {
      ASSERT_EQ(p.vertices[k].position, q.vertices[k].position) << "piece " << i << " vertex " << k;
      ASSERT_EQ(p.vertices[k].normal, q.vertices[k].normal) << "piece " << i << " vertex " << k;
      ASSERT_EQ(p.vertices[k].curvature, q.vertices[k].curvature) << "piece " << i << " vertex " << k;
    }
  }
  ASSERT_EQ(a.places.size(), b.places.size());
  for (std::size_t i = 0; i < a.places.size(); ++i) {
    ASSERT_EQ(a.places[i].piece, b.places[i].piece) << "point " << i;
    ASSERT_EQ(a.places[i].segment, b.places[i].segment) << "point " << i;
    ASSERT_EQ(a.places[i].along, b.places[i].along) << "point " << i;
  }
  const mls::CurveTraceDiagnostics &d = a.diagnostics, &e = b.diagnostics;
  EXPECT_EQ(d.ends, e.ends);
  EXPECT_EQ(d.sides, e.sides);
  EXPECT_EQ(d.seedsTraced, e.seedsTraced);
  EXPECT_EQ(d.seedsRejected, e.seedsRejected);
  EXPECT_EQ(d.shortenedSteps, e.shortenedSteps);
  EXPECT_EQ(d.joins.size(), e.joins.size());
  EXPECT_EQ(d.joinedLoops, e.joinedLoops);
  EXPECT_EQ(d.unjoinedEnds, e.unjoinedEnds);
  EXPECT_EQ(d.nearCrossings.size(), e.nearCrossings.size());
}

// The two walks of a piece run on two threads when there are two: the trace is the same as on one
// thread whichever walk runs ahead (three runs each), for closed pieces and open ones, several
// pieces, a crossing, glyphs whose walks give out and are joined, a vertex limit that stops the
// trace in the middle of a piece, and a piece long enough to share its search for near-crossings.
TEST(CurveTracer, SameTraceOnOneThreadOrTwo) {
  struct Case {
    const char* name;
    std::vector<Point2D> points;
    double width;
    mls::Kernel kernel = mls::Kernel::gaussian();
    std::size_t maxVertices = mls::CurveTraceOptions{}.maxVertices;
    double spacing = 0.0;
  };
  const Outlines glyphs = outlines::glyphOutlines("bB8oe", 0.0005, 7);
  const Case cases[] = {
      {"circle", noisy(circle({0.5, 0.5}, 0.3, 600), 0.002, 1), 0.04},
      {"circles and a sine", joined({noisy(circle({0.3, 0.5}, 0.15, 300), 0.002, 2),
                                     noisy(sine(0.6, 1.4, 0.1, 0.5, 300), 0.002, 4), circle({0.75, 1.5}, 0.2, 400)}),
       0.03},
      {"crossing lines", noisy(joined({segment({0, 0.5}, {1, 0.5}, 300), segment({0.5, 0}, {0.5, 1}, 300)}), 0.0005, 9),
       0.03},
      {"spiral", bundledSample(), 0.08},
      {"glyphs", glyphs.points, 0.02, mls::Kernel::wendland()},
      {"vertex limit", noisy(circle({0.5, 0.5}, 0.3, 600), 0.002, 1), 0.04, mls::Kernel::gaussian(), 101},
      {"fine spacing", noisy(circle({0.5, 0.5}, 0.3, 600), 0.002, 1), 0.04, mls::Kernel::gaussian(),
       mls::CurveTraceOptions{}.maxVertices, 0.0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.points.empty()) continue;  // no font tools for Python
    const MlsEngine engine(c.points, c.kernel, mls::WidthRule::fixed(c.width));
    std::vector<Point2D> projected;
    engine.projectAllPoints(projected);
    mls::CurveTraceOptions options;
    options.maxVertices = c.maxVertices;
    options.spacing = c.spacing;
    options.threads = 1;
    const CurveTrace one = mls::traceCurve(engine, projected, options);
    ASSERT_FALSE(one.pieces.empty());
    EXPECT_EQ(one.complete, c.maxVertices == mls::CurveTraceOptions{}.maxVertices);
    options.threads = 2;
    for (int run = 0; run < 3; ++run) expectSameTrace(one, mls::traceCurve(engine, projected, options));
  }
}

// The written files read back: the table by hand, GeoJSON and SVG by Python's json and xml parsers.
TEST(CurveWriters, FilesReadBackWithTheTrace) {
  const double w = 0.03;
  Traced t(joined({noisy(circle({0.3, 0.5}, 0.15, 300), 0.002, 2), noisy(sine(0.6, 1.4, 0.1, 0.5, 300), 0.002, 4)}), w);
  const CurveTrace& trace = t.trace;
  ASSERT_EQ(trace.pieces.size(), 2u);
  ASSERT_NE(trace.pieces[0].closed, trace.pieces[1].closed);

  for (mls::CurveFormat format : {mls::CurveFormat::CSV, mls::CurveFormat::TXT}) {
    std::ostringstream out;
    mls::writeCurve(out, trace, format);
    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, format == mls::CurveFormat::CSV ? "piece,vertex,x,y,nx,ny,curvature,closed"
                                                    : "# piece vertex x y nx ny curvature closed");
    std::size_t rows = 0;
    while (std::getline(in, line)) {
      if (format == mls::CurveFormat::CSV) std::replace(line.begin(), line.end(), ',', ' ');
      std::istringstream row(line);
      std::size_t piece, vertex;
      double x, y, nx, ny, curvature;
      int closed;
      ASSERT_TRUE(row >> piece >> vertex >> x >> y >> nx >> ny >> curvature >> closed) << line;
      ASSERT_LT(piece, trace.pieces.size());
      ASSERT_LT(vertex, trace.pieces[piece].vertices.size());
      const mls::CurveVertex& v = trace.pieces[piece].vertices[vertex];
      EXPECT_EQ(Point2D(x, y), v.position);
      EXPECT_EQ(Point2D(nx, ny), v.normal);
      EXPECT_EQ(curvature, v.curvature);
      EXPECT_EQ(closed, trace.pieces[piece].closed ? 1 : 0);
      ++rows;
    }
    EXPECT_EQ(rows, trace.pieces[0].vertices.size() + trace.pieces[1].vertices.size());
  }

  const std::string directory = ::testing::TempDir();
  const std::string geojson = directory + "/curve_writers.geojson", svg = directory + "/curve_writers.svg";
  for (const std::string& name : {geojson, svg}) {
    std::ofstream file(name);
    mls::writeCurve(file, trace, *mls::curveFormatFromName(name));
  }
  const std::string read = run("/usr/bin/python3 " + std::string(ORRELIN_SOURCE_DIR) +
                               "/tests/engine/readCurveFiles.py " + geojson + " " + svg);
  std::ostringstream expected;
  for (const CurvePiece& piece : trace.pieces) {
    char text[256];
    std::snprintf(text, sizeof text, "geojson %zu %.17g %.17g %d %.17g\n", piece.vertices.size() + piece.closed,
                  piece.vertices[0].position.x, piece.vertices[0].position.y, piece.closed ? 1 : 0, piece.length);
    expected << text;
  }
  for (const CurvePiece& piece : trace.pieces) expected << "svg " << piece.vertices.size() << ' ' << piece.closed << '\n';
  expected << "svg-ends 2\n";
  // Python prints the shortest round-trip form; compare the numbers, not their text.
  std::istringstream got(read), want(expected.str());
  std::string a, b;
  std::size_t words = 0;
  while (want >> b) {
    ASSERT_TRUE(got >> a) << read;
    EXPECT_EQ(std::strtod(a.c_str(), nullptr), std::strtod(b.c_str(), nullptr)) << a << " vs " << b;
    if (std::isalpha(static_cast<unsigned char>(b[0]))) {
      EXPECT_EQ(a, b);
    }
    ++words;
  }
  EXPECT_FALSE(got >> a);
  EXPECT_GT(words, 10u);
}

TEST(CurveWriters, FormatsByExtension) {
  using mls::CurveFormat;
  const std::pair<const char*, std::optional<CurveFormat>> cases[] = {
      {"out.csv", CurveFormat::CSV},      {"a/b.TXT", CurveFormat::TXT},  {"x.dat", CurveFormat::TXT},
      {"map.GeoJSON", CurveFormat::GEOJSON}, {"m.json", CurveFormat::GEOJSON}, {"look.svg", CurveFormat::SVG},
      {"noextension", std::nullopt},     {"file.ply", std::nullopt}};
  for (const auto& [name, format] : cases) EXPECT_EQ(mls::curveFormatFromName(name), format) << name;
}

}  // namespace
