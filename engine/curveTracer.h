#pragma once
// The MLS curve as ordered polylines: its pieces traced by following the curve from the projected
// points, each piece closed where the curve closes and open where the data end or the fit gives out,
// with every projected point assigned to the piece it lies on (or reported as left over).
//
// Use.
//     mls::MlsEngine engine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(0.05));
//     mls::CurveTrace trace = mls::traceCurve(engine);            // projects the points itself
//     for (const mls::CurvePiece& piece : trace.pieces) ... piece.vertices[k].position, .normal ...
//     trace.pieceOf[i]                                            // point i's piece, or LEFT_OVER
// or, with points projected already (one per input index of the engine, or any other positions):
//     mls::CurveTrace trace = mls::traceCurve(engine, projectedPoints, options, progress);
// engine/curveWriters.h writes a trace as CSV, plain text, GeoJSON or SVG.
//
// Tracing (predictor-corrector continuation; the cost grows with the length of the curve, not with
// the area it spans). The projected points are seeds, taken in input order; a seed that already lies
// on a traced piece (within CurveTraceOptions::assignTolerance) is skipped. From a seed, projected
// onto the curve, the walk steps along the tangent: the predictor is the point at the step's distance
// along the local quadratic of the current vertex, the corrector projects it onto the zero set of
// the field (single engine.project steps along a line, secant-accelerated, until a step moves less
// than 1e-12 of the width, or the secant's next point is expected within 1e-11 of the width of the
// curve: about 3 fits a vertex where the plain steps took 11), so every vertex lies on the curve
// within about 1e-11 of the width; its normal and curvature are those of the last two fits
// extrapolated to it (within about 1e-11 of a fit at the vertex). Seeds are projected by plain engine.project steps to
// the same tolerance (steps up to ProjectionRule::maxStepWidths); a seed whose fit is not stable or whose point the data do not
// support (below) starts nothing, nor do later seeds within assignTolerance of where it went. Two walks
// go from the seed at once, one each way (on two threads when CurveTraceOptions::threads allows, else
// taking turns), each seeing the other's vertices a few steps late (engine/curveWalk.h), so the
// pieces are the same, vertex for vertex, whatever the thread count; the two halves are one piece.
//
// Steps and vertices. Consecutive vertices are `spacing` apart (chord length, within 1 %; by default a
// quarter of the width at the vertex the step starts from). A step is shortened, by halves, down to
// 1/32 of the spacing, where its corrector would move the predicted point by more than half the step,
// turn the normal by more than 45 degrees, or not go forward, or where three corrections of the
// predictor's distance still miss the spacing by more than 1 %; the steps shortened are counted.
// The closing chord of a closed piece is between half and one and a half spacings.
//
// Where a piece ends (CurveEnd, counted in the diagnostics):
//   - CLOSED: the two walks met, or one came back to the start: a vertex of the other walk or the start
//     lies ahead within one and a half steps, within half a step of the direction of travel, the walk
//     has gone at least three steps, and the piece's closing chord is the seam between the walks.
//   - DATA_END: the next vertex would not be supported by the data: a vertex is supported when a
//     sample within reach / 2 of it (reach: CurveTraceOptions::reach widths) has its own local fit
//     through it, within CurveSupport's tolerance (0.1 widths plus 0.1 times its distance from the
//     sample). Unlike the curve view's filter (engine/curveSupport.h), which asks the 3 samples
//     nearest to each point of the field's zero set, any sample within that distance counts: one fit
//     then serves the next few vertices, and the walk fits about one sample every four vertices
//     instead of nearly one a vertex. So a gap in the data wider than the reach splits
//     the curve, an open piece ends at most half a reach beyond its last sample, and the curve between
//     two pieces of data, which no sample's fit passes through, is not followed.
//   - UNSTABLE: the fit at the next vertex is not stable (fit/fitResult.h: isStable) or its projection
//     does not converge within 60 steps (or takes a step longer than one width), at every step length.
//   - LOST: even the shortest step turns or jumps as described above (a cusp or a branch point).
//   - MEETS_PIECE: the walk runs onto a vertex of an earlier piece, or of its own piece away from its
//     start (within half a step, tangents within 30 degrees): the curve was traced there already.
//   - VERTEX_LIMIT: CurveTraceOptions::maxVertices was reached (the whole trace then stops).
//   - CANCELLED: the progress callback asked to stop.
//
// Branches never merge: a walk only ever follows the zero set it is on, each step checked as above.
// Where two branches (two pieces, or two parts of one piece more than about pi reaches apart along it)
// come closer than the reach, the trace reports the near-crossing: for each such stretch the pair of
// vertices closest to each other and their distance. Two open ends closest to each other that face
// each other (their tangents and the line between them within 30 degrees of parallel: the two sides
// of a gap) are not a crossing.
//
// Joins. Where a walk gives out on a curve that goes on, the curve usually meets another branch: at
// a sharp inner corner of an outline (the narrow notch where the bowl of a 'b' meets its stem, the
// waist of an '8'), the fits near the notch's tip see both of its sides; the zero set there forks
// into the outline rounded across the notch's mouth and a spur into the notch, and about half a
// width before the fork the fits become nearly isotropic (their scatter's eigenvalue ratio climbs
// from 0.5 to above 0.9 within a quarter of a width), so the corrector stops converging (UNSTABLE)
// or the normal turns by more than 45 degrees within the shortest step (LOST). The walks from both
// sides stop there, their ends about 0.7 widths apart; the spur is traced as a short piece of its
// own (ending DATA_END where the notch narrows), or a walk runs onto it (MEETS_PIECE). Such ends are
// joined, the nearest pairs first, each end at most once:
//   - two ends that stopped UNSTABLE, LOST or MEETS_PIECE, at most the reach apart (in widths at the
//     two ends, averaged), each going on towards the other (the chord between them within 90
//     degrees of the direction each walk was going) and the curve turning by at most 120 degrees
//     across the join;
//   - an end that stopped MEETS_PIECE on an open piece within pi reaches of one of its ends (the
//     steps of selfApart) that stopped UNSTABLE, LOST or MEETS_PIECE: that end (the stretch between
//     retraces the spur);
//   - but no end joins where three or more such ends lie within the reach of each other (two curves
//     that touch, as two contour lines at a saddle): which ones belong together is not known, and
//     they are counted as unjoinedEnds instead.
// DATA_END ends are never joined: a gap in the data splits the curve. Pieces of fewer than three
// vertices take part in no join. Joined pieces form open chains and loops; each runs from its first
// vertex to its last along them (CurvePiece::next and previous), and the joins are listed in the
// diagnostics (with the distance between the two end vertices). The vertices stay where they were
// traced: a join adds no vertex. A near-crossing counts the steps along a join as along a piece
// (one step across the join), so the two sides of a join are not reported as a crossing.
//
// Sides. The normals of a piece agree along it (each vertex's fit normal turned to agree with the
// one before), and every piece runs with its normals on its right. Which side they point to
// (CurvePiece::side, counted in the diagnostics):
//   - CLOSED: a closed piece runs counter-clockwise (x right, y up) with its normals out of the region
//     it encloses. Nested outlines each point out of their own region: the counter of an 'o' points
//     away from the counter's inside, into the ink, and its outer outline away from the ink.
//   - JOINED_LOOP: the pieces of a joined loop run along it counter-clockwise (the polygon of their
//     vertices in order), their normals out of the region the loop encloses.
//   - NEIGHBOUR: an open chain at most 4 reaches long (the spur into a notch) with a vertex within the
//     reach of a closed piece or joined loop agrees with it: its normals turned so that the sum, over
//     its vertices with such a vertex within the reach, of n . (the nearest such vertex's normal) is
//     positive.
//   - CONVEX: any other open chain, which encloses nothing: its normals towards its convex side (sum
//     n . (p - c) >= 0 over its vertices, c their mean), as orientNormals does. The diagnostics count
//     such pieces, and the unjoinedEnds where a curve that goes on could not be followed.
// The curvature is the fit's, signed like the normal: positive when the curve bends towards the
// normal (so negative around a closed convex piece).
//
// Points. Every input position is assigned to the piece nearest to it (distance to its polyline)
// among the segments that pass within assignTolerance widths of it (the width at the segment's first
// vertex); otherwise, or when the position is not finite, it is left over. The positions near each
// new piece are found through a grid of their own, so seeding and assigning cost one look at each
// position plus work that grows with the curve's length. orientAlongPieces turns point normals to the side of the piece each point lies on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "engine/mlsEngine.h"

namespace mls {

struct CurveTraceOptions {
  double spacing = 0.0;         // > 0: the distance between vertices; otherwise spacingWidths widths
  double spacingWidths = 0.25;  // the spacing in widths at the vertex a step starts from
  double reach = 1.0;           // widths: gaps in the data up to this are bridged; near-crossings below
  double assignTolerance = 0.1; // widths: how far from its piece a projected point may lie
  std::size_t maxVertices = 50'000'000;  // over all pieces
  // How traceCurve(engine, ...) projects the points before tracing: the tool's default projection.
  ProjectionRule projection = {};
  int threads = 0;  // for that projection, and two walks at once from 2; 0: all cores
};

enum class CurveEnd : std::uint8_t { CLOSED, DATA_END, UNSTABLE, LOST, MEETS_PIECE, VERTEX_LIMIT, CANCELLED };
inline constexpr std::size_t CURVE_END_KINDS = 7;
// "closed", "data-end", "unstable", "lost", "meets-piece", "vertex-limit", "cancelled".
const char* curveEndName(CurveEnd end);

// What decides the side a piece's normals point to (see Sides above).
enum class CurveSide : std::uint8_t { CLOSED, JOINED_LOOP, NEIGHBOUR, CONVEX };
inline constexpr std::size_t CURVE_SIDE_KINDS = 4;
// "closed", "joined-loop", "neighbour", "convex".
const char* curveSideName(CurveSide side);

struct CurveVertex {
  Point2D position;
  Point2D normal;          // unit normal of the fit's quadratic at the vertex, oriented as the piece
  double curvature = 0.0;  // signed like the normal
};

struct CurvePiece {
  std::vector<CurveVertex> vertices;  // in order; a closed piece does not repeat its first vertex
  bool closed = false;
  double length = 0.0;  // of the polyline, with the closing chord of a closed piece
  // Why the piece ends at its first and at its last vertex (both CLOSED for a closed piece).
  std::array<CurveEnd, 2> ends{CurveEnd::CLOSED, CurveEnd::CLOSED};
  std::size_t seed = 0;  // index of the point it was traced from
  // Joins (see above): the piece whose first vertex continues this one's last vertex across a join,
  // and the piece whose last vertex this one's first continues; NONE where the piece is not joined.
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t next = NONE, previous = NONE;
  CurveSide side = CurveSide::CLOSED;  // what its normals' side follows
};

// Two open ends joined across a stretch the walk could not follow: from's last vertex to to's first.
struct CurveJoin {
  std::size_t from = 0, to = 0;  // from == to: a piece joined into a loop by itself
  double distance = 0.0;
};

// Two branches closer than the reach: the closest pair of vertices of one stretch where they are.
struct NearCrossing {
  std::size_t pieceA = 0, vertexA = 0;
  std::size_t pieceB = 0, vertexB = 0;  // pieceB == pieceA: two parts of one piece
  double distance = 0.0;
};

struct CurveTraceDiagnostics {
  std::vector<NearCrossing> nearCrossings;
  std::array<std::size_t, CURVE_END_KINDS> ends{};  // open ends by reason (index: CurveEnd); [CLOSED]: closed pieces
  std::size_t seedsTraced = 0;     // seeds a walk started from
  std::size_t seedsRejected = 0;   // seeds not on a supported, stable part of the curve
  std::size_t shortenedSteps = 0;  // steps shorter than the spacing (sharp turns)
  std::vector<CurveJoin> joins;     // in the order of the loops and chains they join
  std::size_t joinedLoops = 0;      // loops of joined pieces
  std::size_t unjoinedEnds = 0;     // ends where the walk gave out on the curve (unstable, lost, meets-piece) and no join continues
  std::array<std::size_t, CURVE_SIDE_KINDS> sides{};  // pieces by what decides their side (index: CurveSide)
};

// A point's place on the curve: its piece, the segment nearest to it (from vertex `segment` to the next
// one, cyclically on a closed piece) and the parameter along it in [0, 1].
struct CurvePlace {
  static constexpr std::uint32_t LEFT_OVER = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t piece = LEFT_OVER;
  std::uint32_t segment = 0;
  float along = 0.0f;
};

struct CurveTrace {
  std::vector<CurvePiece> pieces;
  std::vector<CurvePlace> places;        // one per input position
  std::vector<std::size_t> leftOver;     // the input positions on no piece, in order
  CurveTraceDiagnostics diagnostics;
  // false when cancelled (the pieces then partial, every position left over) or when the vertex limit
  // stopped the tracing (the pieces traced so far, positions assigned to them).
  bool complete = true;

  static constexpr std::uint32_t LEFT_OVER = CurvePlace::LEFT_OVER;
  // The piece of input position i, or LEFT_OVER.
  std::uint32_t pieceOf(std::size_t i) const { return places[i].piece; }
  // The piece's normal at position i's place (interpolated along its segment, unit); not finite for
  // a point left over.
  Point2D normalAt(std::size_t i) const;
};

// progress(done, total), called now and then from the calling thread; returning false cancels (the
// trace is then returned as far as it got, complete false).
using CurveTraceProgress = std::function<bool(std::size_t done, std::size_t total)>;

// Traces the curve from these positions (normally the engine's points projected, in input order).
CurveTrace traceCurve(const MlsEngine& engine, std::span<const Point2D> projected, const CurveTraceOptions& options = {},
                      const CurveTraceProgress& progress = {});
// Projects every point of the engine first (options.projection, options.threads; the engine needs
// EngineOptions::inputOrder), then traces: positions are the engine's input indices.
CurveTrace traceCurve(const MlsEngine& engine, const CurveTraceOptions& options = {},
                      const CurveTraceProgress& progress = {});

// Turns each normal (one per input position) to the side of the piece its position lies on, and
// returns 1 for the normals it reversed; normals of points left over, or not finite, are kept (0).
std::vector<std::uint8_t> orientAlongPieces(const CurveTrace& trace, std::span<Point2D> normals);

// The trace in other coordinates: every position p becomes origin + p * scale (scale > 0), lengths
// and distances are multiplied by scale, curvatures divided by it. For a trace made over scaled offsets.
void rescaleTrace(CurveTrace& trace, Point2D origin, double scale);

}  // namespace mls
