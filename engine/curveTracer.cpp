// Continuation along the MLS curve from the projected points (see curveTracer.h for the rules).

#include "engine/curveTracer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <stdexcept>
#include <memory>
#include <tuple>

#include "engine/curveWalk.h"
#include "engine/neighbourIndex.h"

namespace mls {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Largest turn of the curve across a join (120 degrees): the cosine between the two ends' outward
// directions is at most this.
const double COS_JOIN_TURN = std::cos(std::numbers::pi / 3);
// Pieces with fewer vertices take part in no join.
constexpr std::size_t MIN_JOINED_VERTICES = 3;
// An open chain this many reaches long or shorter takes its side from a closed piece or loop near it.
constexpr double SPUR_LENGTH = 4.0;
// Work between two calls of the progress callback.
constexpr std::size_t POSITIONS_PER_REPORT = 2048;
// Pieces of this many vertices or more share the search for near-crossings with the helper thread.
constexpr std::size_t SHARED_PARTNER_SEARCH = 2048;

Point2D rightOf(Point2D d) { return {d.y, -d.x}; }

// The nearest place on the traced pieces to a position.
struct Nearest {
  std::uint32_t piece = CurvePlace::LEFT_OVER;
  std::uint32_t segment = 0;
  double along = 0.0;
  double distance = std::numeric_limits<double>::infinity();
  double width = 0.0;  // at the segment's first vertex
};

class Tracer {
 public:
  Tracer(const MlsEngine& engine, std::span<const Point2D> projected, const CurveTraceOptions& options,
         const CurveTraceProgress& progress, std::size_t doneBefore, std::size_t total)
      : engine_(engine),
        projected_(projected),
        options_(options),
        progress_(progress),
        done_(doneBefore),
        total_(total),
        grid_(1.0),
        rejected_(1.0) {}

  CurveTrace run() {
    const std::size_t n = projected_.size();
    trace_.places.assign(n, CurvePlace{});
    places_.assign(n, CurvePlace{});
    placeDistances_.assign(n, std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < n && !stopped_; ++i) {
      if (i % POSITIONS_PER_REPORT == 0 && !report(i)) break;
      seedFrom(i);
    }
    if (!cancelled_) joinPieces();
    if (!cancelled_) findNearCrossings();
    if (!cancelled_) assign();
    if (!cancelled_) report(2 * n);
    if (cancelled_) trace_.places.assign(n, CurvePlace{});
    trace_.complete = !stopped_;
    trace_.leftOver.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (trace_.places[i].piece == CurvePlace::LEFT_OVER) trace_.leftOver.push_back(i);
    return std::move(trace_);
  }

 private:
  double spacingAt(double width) const { return CurveWalk::spacingAt(options_, width); }

  bool report(std::size_t doneHere) {
    if (cancelled_) return false;
    if (!progress_ || progress_(done_ + doneHere, total_)) return true;
    cancelled_ = stopped_ = true;
    return false;
  }

  // The first seed fixes the cells of the grids: two spacings.
  void setCells(double spacing) {
    if (cellsSet_) return;
    cellsSet_ = true;
    grid_ = VertexGrid(2 * spacing);
    rejected_ = VertexGrid(2 * spacing);
    positions_ = NeighbourIndex(projected_, 2 * spacing);
  }

  // The place on the finished pieces nearest to q, searched within radius.
  Nearest nearestOnPieces(Point2D q, double radius) const {
    Nearest best;
    auto consider = [&](std::uint32_t piece, std::size_t a) {
      const auto& v = trace_.pieces[piece].vertices;
      const std::size_t b = a + 1 == v.size() ? 0 : a + 1;
      const Point2D pa = v[a].position, d = v[b].position - pa;
      const double dd = d.squaredLength();
      const double t = dd > 0 ? std::clamp((q - pa).dot(d) / dd, 0.0, 1.0) : 0.0;
      const double distance = (q - (pa + d * t)).length();
      if (distance < best.distance) best = {piece, static_cast<std::uint32_t>(a), t, distance, widths_[piece][a]};
    };
    grid_.within(q, radius, [&](const VertexGrid::Entry& e) {
      if (e.piece >= trace_.pieces.size()) return;  // the piece being traced
      const CurvePiece& piece = trace_.pieces[e.piece];
      const auto k = static_cast<std::size_t>(e.k);
      if (k + 1 < piece.vertices.size() || piece.closed) consider(e.piece, k);
      if (k > 0) consider(e.piece, k - 1);
      else if (piece.closed) consider(e.piece, piece.vertices.size() - 1);
    });
    return best;
  }

  double searchRadius() const { return options_.assignTolerance * largestWidth_ + 1.5 * largestSpacing_; }

  bool covered(Point2D q) const {
    const Nearest found = nearestOnPieces(q, searchRadius());
    return found.piece != CurvePlace::LEFT_OVER && found.distance <= options_.assignTolerance * found.width;
  }

  bool nearRejected(Point2D q) const {
    bool near = false;
    rejected_.within(q, options_.assignTolerance * largestWidth_, [&](const VertexGrid::Entry& e) {
      near = near || (e.position - q).length() <= options_.assignTolerance * largestWidth_;
    });
    return near;
  }

  void reject(Point2D at) {
    ++trace_.diagnostics.seedsRejected;
    if (isFinite(at)) rejected_.add({at, {}, 0, 0});
  }

  void seedFrom(std::size_t i) {
    const Point2D q = projected_[i];
    if (!isFinite(q)) return;
    if (cellsSet_ && (places_[i].piece != CurvePlace::LEFT_OVER || nearRejected(q))) return;  // covered
    // Plain projection steps: a seed may start far from the curve, where the corrector's line is no
    // guide (measured: on the noisy ring of 10^6 points it led a seed onto a stretch the data do not
    // support, and the ring was traced open).
    const std::optional<CurveNode> start = CurveNode::seed(engine_, q);
    if (!start) return reject(q);
    setCells(spacingAt(start->width));
    largestWidth_ = std::max(largestWidth_, start->width);
    largestSpacing_ = std::max(largestSpacing_, spacingAt(start->width));
    if (covered(start->position)) return;
    if (!CurveWalk::supported(engine_, options_, *start, Point2D(0.0, 0.0), seedSupport_))
      return reject(start->position);
    tracePiece(*start, i);
  }

  // Vertices of one piece this many steps apart or more count as two branches.
  std::int64_t selfApart(double width) const { return CurveWalk::selfApart(options_, width); }

  // The helper thread of the walks, when there are two threads or more.
  CurveWalkHelper* helper() {
    const unsigned threads = options_.threads > 0 ? static_cast<unsigned>(options_.threads)
                                                  : std::max(1u, std::thread::hardware_concurrency());
    if (threads < 2) return nullptr;
    if (!helper_) helper_ = std::make_unique<CurveWalkHelper>();
    return helper_.get();
  }

  // The piece from a seed's node: its two walks, then the piece oriented and its vertices entered in
  // the grid and the positions near it marked.
  void tracePiece(const CurveNode& start, std::size_t seed) {
    const auto pieceId = static_cast<std::uint32_t>(trace_.pieces.size());
    const CurveWalkSetting setting{engine_, options_, grid_, pieceId, totalVertices_, cancelFlag_};
    CurveWalk forwardWalk(setting, start, 1.0), backwardWalk(setting, start, -1.0);
    walkBothWays(forwardWalk, backwardWalk, helper(), [&] {
      if (!report(0)) cancelFlag_.store(true);
    });
    if (forwardWalk.end() == CurveEnd::VERTEX_LIMIT || backwardWalk.end() == CurveEnd::VERTEX_LIMIT) stopped_ = true;
    if (cancelled_ || cancelFlag_.load()) {  // the piece is left out
      cancelled_ = stopped_ = true;
      return;
    }
    const bool closed = CurveWalk::closedBy(forwardWalk, backwardWalk) != nullptr;
    const std::span<const CurveNode> forward(forwardWalk.nodes().data(), forwardWalk.kept(backwardWalk));
    const std::span<const CurveNode> backward(backwardWalk.nodes().data(), backwardWalk.kept(forwardWalk));
    const CurveEnd forwardEnd = closed ? CurveEnd::CLOSED : forwardWalk.end();
    const CurveEnd backwardEnd = closed ? CurveEnd::CLOSED : backwardWalk.end();
    std::array<Met, 2> met{};  // by end, as the ends below
    if (backwardEnd == CurveEnd::MEETS_PIECE) met[0] = {backwardWalk.metPiece(), backwardWalk.metVertex()};
    if (forwardEnd == CurveEnd::MEETS_PIECE) met[1] = {forwardWalk.metPiece(), forwardWalk.metVertex()};
    const std::size_t count = 1 + forward.size() + backward.size();
    if (count < 2) return reject(start.position);
    ++trace_.diagnostics.seedsTraced;

    CurvePiece piece;
    piece.seed = seed;
    piece.closed = closed;
    piece.ends = {backwardEnd, forwardEnd};
    std::vector<double> widths;
    piece.vertices.reserve(count);
    widths.reserve(count);
    auto append = [&](const CurveNode& node) {
      piece.vertices.push_back({node.position, node.normal, node.curvature});
      widths.push_back(node.width);
      trace_.diagnostics.shortenedSteps += node.shortened;
      largestWidth_ = std::max(largestWidth_, node.width);
      largestSpacing_ = std::max(largestSpacing_, spacingAt(node.width));
    };
    for (auto it = backward.rbegin(); it != backward.rend(); ++it) append(*it);
    append(start);
    for (const CurveNode& node : forward) append(node);
    const std::size_t n = piece.vertices.size();
    auto& v = piece.vertices;

    // Orientation: normals out of a closed piece, towards the convex side of an open one; then the
    // order such that the normals lie on the right.
    bool reversed = false;
    if (piece.closed) {
      double area = 0;
      for (std::size_t a = 0; a < n; ++a) {
        const Point2D p = v[a].position, q = v[(a + 1) % n].position;
        area += p.x * q.y - p.y * q.x;
      }
      if (area < 0) reversed = true;
      double outward = 0;
      for (std::size_t a = 0; a < n; ++a)
        outward += v[a].normal.dot(rightOf(v[(a + 1) % n].position - v[(a + n - 1) % n].position));
      if ((outward < 0) != reversed) flipNormals(piece);
    } else {
      Point2D centre;
      for (const CurveVertex& x : v) centre += x.position;
      centre = centre / static_cast<double>(n);
      double convex = 0;
      for (const CurveVertex& x : v) convex += x.normal.dot(x.position - centre);
      if (convex < 0) flipNormals(piece);
      double right = 0;
      for (std::size_t a = 0; a + 1 < n; ++a) right += v[a].normal.dot(rightOf(v[a + 1].position - v[a].position));
      reversed = right < 0;
    }
    // A meeting with this piece itself names the walk's index: now the vertex's.
    for (Met& m : met) {
      if (m.piece != pieceId) continue;
      const std::int64_t index = m.vertex + static_cast<std::int64_t>(backward.size());
      m.vertex = reversed ? static_cast<std::int64_t>(n) - 1 - index : index;
    }
    if (reversed) {
      std::reverse(v.begin(), v.end());
      std::reverse(widths.begin(), widths.end());
      std::swap(piece.ends[0], piece.ends[1]);
      std::swap(met[0], met[1]);
    }
    for (std::size_t a = 0; a + 1 < n; ++a) piece.length += (v[a + 1].position - v[a].position).length();
    if (piece.closed) piece.length += (v[0].position - v[n - 1].position).length();

    // The piece's vertices in the grid, named by their index in it.
    std::vector<std::uint32_t> entries(n);
    for (std::size_t k = 0; k < n; ++k)
      entries[k] = grid_.add({v[k].position, rightOf(v[k].normal), pieceId, static_cast<std::int64_t>(k)});
    totalVertices_ += n;
    if (piece.closed) {
      ++trace_.diagnostics.ends[static_cast<std::size_t>(CurveEnd::CLOSED)];
    } else {
      for (CurveEnd end : piece.ends) ++trace_.diagnostics.ends[static_cast<std::size_t>(end)];
    }
    markPositions(static_cast<std::uint32_t>(trace_.pieces.size()), piece, widths);
    trace_.pieces.push_back(std::move(piece));
    widths_.push_back(std::move(widths));
    pieceEntries_.push_back(std::move(entries));
    turned_.push_back(0);
    met_.push_back(met);
  }


  // A piece turned end for end: its vertices in the other order, its normals reversed (so they stay
  // on its right), its ends swapped, and the grid's entries renumbered.
  void turnAround(std::uint32_t a) {
    CurvePiece& piece = trace_.pieces[a];
    std::reverse(piece.vertices.begin(), piece.vertices.end());
    std::reverse(widths_[a].begin(), widths_[a].end());
    std::swap(piece.ends[0], piece.ends[1]);
    flipNormals(piece);
    const auto n = static_cast<std::int64_t>(piece.vertices.size());
    for (std::uint32_t id : pieceEntries_[a]) grid_[id].k = n - 1 - grid_[id].k;
    turned_[a] ^= 1;
  }

  static constexpr std::size_t NO_END = std::numeric_limits<std::size_t>::max();

  // The ends where the walk gave out on a curve that goes on: candidates for a join.
  static bool joinable(CurveEnd end) {
    return end == CurveEnd::UNSTABLE || end == CurveEnd::LOST || end == CurveEnd::MEETS_PIECE;
  }

  // An end of an open piece where the walk gave out, a candidate for a join.
  struct OpenEnd {
    std::uint32_t piece;
    int end;  // 0: its first vertex, 1: its last
    Point2D position, outward;  // outward: the direction the walk went on leaving the piece there
    double width;
  };

  // Joins (see curveTracer.h): ends paired, nearest pairs first; then the loops and chains they form
  // each run one way and take their side.
  void joinPieces() {
    std::vector<OpenEnd> ends;
    for (std::uint32_t a = 0; a < trace_.pieces.size(); ++a) {
      const CurvePiece& piece = trace_.pieces[a];
      // Too short to tell the way the walk went: left out (a spur).
      if (piece.closed || piece.vertices.size() < MIN_JOINED_VERTICES) continue;
      const auto& v = piece.vertices;
      const std::size_t n = v.size();
      for (int end = 0; end < 2; ++end) {
        if (!joinable(piece.ends[end])) continue;
        const Point2D p = v[end ? n - 1 : 0].position, inner = v[end ? n - 2 : 1].position;
        const Point2D d = p - inner;
        ends.push_back({a, end, p, d / d.length(), widths_[a][end ? n - 1 : 0]});
      }
    }
    struct Pair {
      double distance;
      std::size_t i, j;
    };
    std::vector<Pair> pairs;
    VertexGrid endGrid(std::max(options_.reach * largestWidth_, 1e-300));
    for (std::size_t i = 0; i < ends.size(); ++i) endGrid.add({ends[i].position, {}, 0, static_cast<std::int64_t>(i)});
    for (std::size_t i = 0; i < ends.size(); ++i) {
      endGrid.within(ends[i].position, options_.reach * largestWidth_, [&](const VertexGrid::Entry& e) {
        const auto j = static_cast<std::size_t>(e.k);
        if (j <= i) return;
        const OpenEnd &a = ends[i], &b = ends[j];
        const Point2D chord = b.position - a.position;
        const double distance = chord.length();
        if (!(distance <= options_.reach * 0.5 * (a.width + b.width))) return;
        // Both ends go on towards the other, and the curve turns by at most JOIN_TURN across the join.
        if (chord.dot(a.outward) < 0 || chord.dot(b.outward) > 0 || a.outward.dot(b.outward) > COS_JOIN_TURN) return;
        pairs.push_back({distance, i, j});
      });
    }
    // An end that ran onto an open piece near a joinable end of it (within a spur's steps) joins that end.
    std::vector<std::array<std::size_t, 2>> endOf(trace_.pieces.size(), {NO_END, NO_END});
    for (std::size_t i = 0; i < ends.size(); ++i) endOf[ends[i].piece][ends[i].end] = i;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const OpenEnd& a = ends[i];
      if (trace_.pieces[a.piece].ends[a.end] != CurveEnd::MEETS_PIECE) continue;
      const Met m = met_[a.piece][a.end];
      if (m.piece >= trace_.pieces.size() || trace_.pieces[m.piece].closed) continue;
      const auto& v = trace_.pieces[m.piece].vertices;
      const std::int64_t last = static_cast<std::int64_t>(v.size()) - 1;
      const int end = m.vertex <= last - m.vertex ? 0 : 1;
      const std::size_t j = endOf[m.piece][end];
      if (j == NO_END || j == i || std::min(m.vertex, last - m.vertex) > selfApart(a.width)) continue;
      pairs.push_back({(v[static_cast<std::size_t>(m.vertex)].position - a.position).length(), std::min(i, j), std::max(i, j)});
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
      return std::tie(x.distance, x.i, x.j) < std::tie(y.distance, y.i, y.j);
    });
    // links[piece][end]: the (piece, end) joined to it.
    constexpr std::uint32_t FREE = CurvePiece::NONE;
    std::vector<std::array<std::pair<std::uint32_t, int>, 2>> links(trace_.pieces.size(),
                                                                    {std::pair{FREE, 0}, std::pair{FREE, 0}});
    // Crowds: where three or more ends meet (two curves that touch), which pairs belong together is
    // not known, and none of them joins.
    std::vector<std::size_t> crowd(ends.size(), 0);  // other ends within the reach
    for (std::size_t i = 0; i < ends.size(); ++i)
      endGrid.within(ends[i].position, options_.reach * largestWidth_, [&](const VertexGrid::Entry& e) {
        const auto j = static_cast<std::size_t>(e.k);
        const double distance = (ends[j].position - ends[i].position).length();
        if (j != i && distance <= options_.reach * 0.5 * (ends[i].width + ends[j].width)) ++crowd[i];
      });
    for (const Pair& pair : pairs) {
      const OpenEnd &a = ends[pair.i], &b = ends[pair.j];
      if (links[a.piece][a.end].first != FREE || links[b.piece][b.end].first != FREE) continue;
      if (crowd[pair.i] > 1 || crowd[pair.j] > 1) continue;
      links[a.piece][a.end] = {b.piece, b.end};
      links[b.piece][b.end] = {a.piece, a.end};
    }
    for (const OpenEnd& e : ends) trace_.diagnostics.unjoinedEnds += links[e.piece][e.end].first == FREE;
    std::vector<char> done(trace_.pieces.size(), 0);
    std::vector<std::uint32_t> sequence;
    std::vector<std::uint32_t> chains;  // the first piece of each open sequence
    for (std::uint32_t a = 0; a < trace_.pieces.size(); ++a) {
      if (done[a]) continue;
      if (trace_.pieces[a].closed) {
        done[a] = 1;
        trace_.pieces[a].side = CurveSide::CLOSED;
        continue;
      }
      // Back to the start of the chain (or once around the loop), then along it.
      std::uint32_t start = a;
      int entry = 0;
      bool loop = false;
      for (;;) {
        const auto [p, pe] = links[start][entry];
        if (p == FREE) break;
        if (p == a && 1 - pe == 0) {  // back at a, entering it at its first vertex again
          loop = true;
          start = a;
          entry = 0;
          break;
        }
        start = p;
        entry = 1 - pe;
      }
      sequence.clear();
      std::uint32_t current = start;
      int in = entry;
      for (;;) {
        done[current] = 1;
        if (in == 1) turnAround(current);  // now it enters at its first vertex
        sequence.push_back(current);
        // After turning, the piece leaves at its last vertex, which was end 1 - in before.
        const auto [p, pe] = links[current][1 - in];
        if (p == FREE || (p == start && pe == entry)) break;
        current = p;
        in = pe;
      }
      orientSequence(sequence, loop);
      if (!loop) chains.push_back(sequence.front());
    }
    for (std::uint32_t first : chains) sideFromNeighbours(first);
    for (const CurvePiece& piece : trace_.pieces) ++trace_.diagnostics.sides[static_cast<std::size_t>(piece.side)];
  }

  // The pieces of a sequence, each running from its first vertex to its last along it: linked, their
  // joins recorded, and turned as a whole so that a loop runs counter-clockwise (normals out of it)
  // and an open chain has its normals towards its convex side.
  void orientSequence(std::vector<std::uint32_t>& sequence, bool loop) {
    double area = 0, convex = 0;
    std::size_t count = 0;
    Point2D centre;
    for (std::uint32_t a : sequence)
      for (const CurveVertex& x : trace_.pieces[a].vertices) centre += x.position, ++count;
    centre = centre / static_cast<double>(count);
    Point2D previous = trace_.pieces[sequence.back()].vertices.back().position;
    for (std::uint32_t a : sequence) {
      for (const CurveVertex& x : trace_.pieces[a].vertices) {
        area += previous.x * x.position.y - previous.y * x.position.x;
        convex += x.normal.dot(x.position - centre);
        previous = x.position;
      }
    }
    if (loop ? area < 0 : convex < 0) {
      for (std::uint32_t a : sequence) turnAround(a);
      std::reverse(sequence.begin(), sequence.end());
    }
    for (std::size_t k = 0; k < sequence.size(); ++k) {
      CurvePiece& piece = trace_.pieces[sequence[k]];
      piece.side = loop ? CurveSide::JOINED_LOOP : CurveSide::CONVEX;
      if (k + 1 == sequence.size() && !loop) break;
      const std::uint32_t to = sequence[(k + 1) % sequence.size()];
      piece.next = to;
      trace_.pieces[to].previous = sequence[k];
      const double distance = (trace_.pieces[to].vertices.front().position - piece.vertices.back().position).length();
      trace_.diagnostics.joins.push_back({sequence[k], to, distance});
    }
    if (loop) ++trace_.diagnostics.joinedLoops;
  }

  // A short open chain near a closed piece or joined loop (a spur at a branch point): its normals
  // agree with theirs, vertex by nearest vertex (see curveTracer.h).
  void sideFromNeighbours(std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    double length = 0, largest = 0;
    for (std::uint32_t a = first; a != CurvePiece::NONE; a = trace_.pieces[a].next) {
      chain.push_back(a);
      length += trace_.pieces[a].length;
      for (double w : widths_[a]) largest = std::max(largest, w);
    }
    if (length > SPUR_LENGTH * options_.reach * largest) return;
    double agree = 0;
    for (std::uint32_t a : chain) {
      const auto& v = trace_.pieces[a].vertices;
      for (std::size_t k = 0; k < v.size(); ++k) {
        const double radius = options_.reach * widths_[a][k];
        double best = std::numeric_limits<double>::infinity();
        Point2D normal;
        grid_.within(v[k].position, radius, [&](const VertexGrid::Entry& e) {
          if (e.piece >= trace_.pieces.size()) return;
          const CurvePiece& other = trace_.pieces[e.piece];
          if (other.side != CurveSide::CLOSED && other.side != CurveSide::JOINED_LOOP) return;
          const double distance = (e.position - v[k].position).length();
          if (distance <= radius && distance < best) {
            best = distance;
            normal = other.vertices[static_cast<std::size_t>(e.k)].normal;
          }
        });
        if (std::isfinite(best)) agree += v[k].normal.dot(normal);
      }
    }
    if (agree == 0) return;
    if (agree < 0) {
      // Turned end for end, so that the normals stay on the right: the chain then runs the other way.
      for (std::uint32_t a : chain) {
        turnAround(a);
        std::swap(trace_.pieces[a].next, trace_.pieces[a].previous);
      }
      for (CurveJoin& join : trace_.diagnostics.joins)
        if (std::find(chain.begin(), chain.end(), join.from) != chain.end()) std::swap(join.from, join.to);
    }
    for (std::uint32_t a : chain) trace_.pieces[a].side = CurveSide::NEIGHBOUR;
  }

  static void flipNormals(CurvePiece& piece) {
    for (CurveVertex& x : piece.vertices) {
      x.normal = -x.normal;
      x.curvature = -x.curvature;
    }
  }

  // Whether vertices i of piece a and j of piece b are two open ends that face each other across a gap:
  // tangents and the line between them within 30 degrees of parallel.
  bool gapBetween(std::uint32_t a, std::size_t i, std::uint32_t b, std::size_t j) const {
    const CurvePiece &pa = trace_.pieces[a], &pb = trace_.pieces[b];
    const auto isEnd = [](const CurvePiece& p, std::size_t k) {
      return !p.closed && (k == 0 || k + 1 == p.vertices.size());
    };
    if (!isEnd(pa, i) || !isEnd(pb, j)) return false;
    const Point2D ta = rightOf(pa.vertices[i].normal), tb = rightOf(pb.vertices[j].normal);
    const Point2D between = pb.vertices[j].position - pa.vertices[i].position;
    const double length = between.length();
    return std::abs(ta.dot(tb)) >= CURVE_COS_MEET && std::abs(ta.dot(between)) >= CURVE_COS_MEET * length;
  }


  // The steps from vertex i of piece a to vertex k of piece b along the curve: within a piece, around
  // a closed one, and across joins (one step each); more than limit when they are farther apart.
  std::int64_t stepsAlong(std::uint32_t a, std::int64_t i, std::uint32_t b, std::int64_t k, std::int64_t limit) const {
    const CurvePiece& piece = trace_.pieces[a];
    const auto n = static_cast<std::int64_t>(piece.vertices.size());
    std::int64_t best = limit + 1;
    if (a == b) {
      best = std::abs(k - i);
      if (piece.closed) best = std::min(best, n - best);
    }
    // Forward over the joins from a's last vertex, then backward from its first.
    std::int64_t steps = n - i;  // to the first vertex of the next piece
    for (std::uint32_t c = piece.next; c != CurvePiece::NONE && steps <= limit; c = trace_.pieces[c].next) {
      if (c == b) best = std::min(best, steps + k);
      steps += static_cast<std::int64_t>(trace_.pieces[c].vertices.size());
      if (c == a) break;
    }
    steps = i + 1;  // to the last vertex of the previous piece
    for (std::uint32_t c = piece.previous; c != CurvePiece::NONE && steps <= limit; c = trace_.pieces[c].previous) {
      const auto m = static_cast<std::int64_t>(trace_.pieces[c].vertices.size());
      if (c == b) best = std::min(best, steps + (m - 1 - k));
      steps += m;
      if (c == a) break;
    }
    return best;
  }

  // Branches closer than the reach: per vertex the nearest vertex of another branch, then per
  // stretch of consecutive vertices with one the closest pair.
  void findNearCrossings() {
    struct Partner {
      std::uint32_t piece = CurvePlace::LEFT_OVER;
      std::size_t vertex = 0;
      double distance = std::numeric_limits<double>::infinity();
    };
    std::vector<Partner> partners;
    for (std::uint32_t a = 0; a < trace_.pieces.size(); ++a) {
      const auto& v = trace_.pieces[a].vertices;
      const std::size_t n = v.size();
      partners.assign(n, Partner{});
      // Each vertex's partner on its own (the grid is only read): a long piece's second half on the
      // walks' helper thread when there is one.
      auto partnersOf = [&](std::size_t from, std::size_t to, bool reporting) {
        for (std::size_t i = from; i < to; ++i) {
          if (reporting && i % POSITIONS_PER_REPORT == 0 && !report(0)) return;
          const double radius = options_.reach * widths_[a][i];
          const std::int64_t apart = selfApart(widths_[a][i]);
          const Point2D p = v[i].position;
          grid_.within(p, radius, [&](const VertexGrid::Entry& e) {
            if (stepsAlong(a, static_cast<std::int64_t>(i), e.piece, e.k, apart) <= apart) return;
            const double distance = (e.position - p).length();
            if (distance <= radius && distance < partners[i].distance)
              partners[i] = {e.piece, static_cast<std::size_t>(e.k), distance};
          });
        }
      };
      CurveWalkHelper* shared = n >= SHARED_PARTNER_SEARCH ? helper() : nullptr;
      const std::size_t half = shared ? n / 2 : n;
      if (shared) shared->start([&] { partnersOf(half, n, false); });
      partnersOf(0, half, true);
      if (shared) while (!shared->waitFor(50)) {}
      if (cancelled_) return;
      for (std::size_t i = 0; i < n;) {
        if (partners[i].piece == CurvePlace::LEFT_OVER) {
          ++i;
          continue;
        }
        std::size_t best = i, j = i;
        for (; j < n && partners[j].piece == partners[i].piece; ++j)
          if (partners[j].distance < partners[best].distance) best = j;
        const Partner& b = partners[best];
        if ((a < b.piece || (a == b.piece && best < b.vertex)) && !gapBetween(a, best, b.piece, b.vertex))
          trace_.diagnostics.nearCrossings.push_back({a, best, b.piece, b.vertex, b.distance});
        i = j;
      }
    }
  }

  // Marks the positions near the segments of a new piece (before any join turns it): each keeps the
  // nearest segment within assignTolerance widths (of the segment's first vertex) of all pieces so
  // far. The positions are found through their own grid, so the cost follows the curve's length.
  void markPositions(std::uint32_t pieceId, const CurvePiece& piece, const std::vector<double>& widths) {
    if (positions_.size() == 0) return;
    const auto& v = piece.vertices;
    const auto original = positions_.originalIndex();
    const auto points = positions_.points();
    const std::size_t segments = piece.closed ? v.size() : v.size() - 1;
    for (std::size_t a = 0; a < segments; ++a) {
      const Point2D pa = v[a].position, d = v[a + 1 == v.size() ? 0 : a + 1].position - pa;
      const double tolerance = options_.assignTolerance * widths[a], dd = d.squaredLength();
      rangesScratch_.clear();
      positions_.rangesWithin(pa + d * 0.5, tolerance + 0.5 * std::sqrt(dd), rangesScratch_);
      for (const PointRange& range : rangesScratch_)
        for (std::size_t m = range.begin; m < range.end; ++m) {
          const Point2D q = points[m];
          const double t = dd > 0 ? std::clamp((q - pa).dot(d) / dd, 0.0, 1.0) : 0.0;
          const double distance = (q - (pa + d * t)).length();
          if (!(distance <= tolerance) || !(distance < placeDistances_[m])) continue;
          placeDistances_[m] = distance;
          places_[original[m]] = {pieceId, static_cast<std::uint32_t>(a), static_cast<float>(t)};
        }
    }
  }

  // Each position's place: the one marked, renumbered on a piece the joins turned end for end.
  void assign() {
    for (std::size_t i = 0; i < projected_.size(); ++i) {
      if (i % POSITIONS_PER_REPORT == 0 && !report(projected_.size() + i)) return;
      CurvePlace place = places_[i];
      if (place.piece != CurvePlace::LEFT_OVER && turned_[place.piece]) {
        place.segment = static_cast<std::uint32_t>(trace_.pieces[place.piece].vertices.size()) - 2 - place.segment;
        place.along = 1.0f - place.along;
      }
      trace_.places[i] = place;
    }
  }

  const MlsEngine& engine_;
  std::span<const Point2D> projected_;
  const CurveTraceOptions& options_;
  const CurveTraceProgress& progress_;
  std::size_t done_, total_;
  CurveTrace trace_;
  std::vector<std::vector<double>> widths_;  // per piece and vertex: the width of its fit
  VertexGrid grid_, rejected_;
  bool cellsSet_ = false;
  double largestWidth_ = 0.0, largestSpacing_ = 0.0;
  std::vector<std::vector<std::uint32_t>> pieceEntries_;  // per piece: the grid's entries of its vertices
  std::vector<std::uint8_t> turned_;                      // per piece: turned end for end by the joins
  // The positions (projected points) in a grid of their own, and per position the nearest place
  // marked so far and its distance (in the grid's order, which the marking reads in runs).
  NeighbourIndex positions_;
  std::vector<CurvePlace> places_;
  std::vector<double> placeDistances_;
  std::vector<PointRange> rangesScratch_;
  // Where a walk ran onto a traced vertex (MEETS_PIECE): that vertex, in the piece's order when traced.
  struct Met {
    std::uint32_t piece = CurvePiece::NONE;
    std::int64_t vertex = 0;
  };
  std::vector<std::array<Met, 2>> met_;  // per piece and end
  CurveWalk::SupportCache seedSupport_;  // for the seeds' support
  std::size_t totalVertices_ = 0;
  std::atomic<bool> cancelFlag_{false};        // read by the walks
  std::unique_ptr<CurveWalkHelper> helper_;  // made on first use
  bool stopped_ = false, cancelled_ = false;
};

}  // namespace

const char* curveSideName(CurveSide side) {
  switch (side) {
    case CurveSide::CLOSED: return "closed";
    case CurveSide::JOINED_LOOP: return "joined-loop";
    case CurveSide::NEIGHBOUR: return "neighbour";
    case CurveSide::CONVEX: return "convex";
  }
  return "?";
}

const char* curveEndName(CurveEnd end) {
  switch (end) {
    case CurveEnd::CLOSED: return "closed";
    case CurveEnd::DATA_END: return "data-end";
    case CurveEnd::UNSTABLE: return "unstable";
    case CurveEnd::LOST: return "lost";
    case CurveEnd::MEETS_PIECE: return "meets-piece";
    case CurveEnd::VERTEX_LIMIT: return "vertex-limit";
    case CurveEnd::CANCELLED: return "cancelled";
  }
  return "?";
}

Point2D CurveTrace::normalAt(std::size_t i) const {
  const CurvePlace& place = places[i];
  if (place.piece == LEFT_OVER) return {NaN, NaN};
  const auto& v = pieces[place.piece].vertices;
  const std::size_t b = place.segment + 1 == v.size() ? 0 : place.segment + 1;
  const Point2D n = v[place.segment].normal * (1.0 - place.along) + v[b].normal * static_cast<double>(place.along);
  const double length = n.length();
  return length > 0 ? n / length : v[place.segment].normal;
}

CurveTrace traceCurve(const MlsEngine& engine, std::span<const Point2D> projected, const CurveTraceOptions& options,
                      const CurveTraceProgress& progress) {
  return Tracer(engine, projected, options, progress, 0, 2 * projected.size()).run();
}

CurveTrace traceCurve(const MlsEngine& engine, const CurveTraceOptions& options, const CurveTraceProgress& progress) {
  std::vector<Point2D> projected;
  // The work counted: projecting, seeding and assigning, each once over the points (the projection
  // has sized its output before it reports).
  const bool finished = engine.projectAllPoints(projected, options.projection, {}, options.threads,
                                                [&](std::size_t done) { return !progress || progress(done, 3 * projected.size()); });
  if (!finished) {
    CurveTrace trace;
    trace.complete = false;
    trace.places.assign(projected.size(), CurvePlace{});
    for (std::size_t i = 0; i < projected.size(); ++i) trace.leftOver.push_back(i);
    return trace;
  }
  return Tracer(engine, projected, options, progress, projected.size(), 3 * projected.size()).run();
}

std::vector<std::uint8_t> orientAlongPieces(const CurveTrace& trace, std::span<Point2D> normals) {
  if (normals.size() != trace.places.size())
    throw std::invalid_argument("orientAlongPieces: one normal per traced position is needed");
  std::vector<std::uint8_t> flipped(normals.size(), 0);
  for (std::size_t i = 0; i < normals.size(); ++i) {
    if (trace.places[i].piece == CurveTrace::LEFT_OVER || !isFinite(normals[i])) continue;
    if (normals[i].dot(trace.normalAt(i)) < 0) {
      normals[i] = -normals[i];
      flipped[i] = 1;
    }
  }
  return flipped;
}

void rescaleTrace(CurveTrace& trace, Point2D origin, double scale) {
  for (CurvePiece& piece : trace.pieces) {
    for (CurveVertex& v : piece.vertices) {
      v.position = origin + v.position * scale;
      v.curvature /= scale;
    }
    piece.length *= scale;
  }
  for (NearCrossing& c : trace.diagnostics.nearCrossings) c.distance *= scale;
  for (CurveJoin& join : trace.diagnostics.joins) join.distance *= scale;
}

}  // namespace mls
