// Continuation along the MLS curve from the projected points (see curveTracer.h for the rules).

#include "engine/curveTracer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "engine/curveSupport.h"
#include "engine/field.h"
#include "engine/neighbourIndex.h"

namespace mls {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The corrector: until a step moves less than this share of the width.
constexpr double CORRECTOR_TOLERANCE = 1e-12;
constexpr int CORRECTOR_STEPS = 60;
// A corrector step longer than this many widths leaves the fit's region: the walk ends there.
constexpr double CORRECTOR_BOUND = 1.0;
// The spacing is met within this share.
constexpr double SPACING_TOLERANCE = 0.01;
// Steps are halved down to this share of the spacing.
constexpr double SHORTEST_STEP = 1.0 / 32.0;
// Largest turn of the normal within one step (45 degrees), of the tangent at a meeting (30 degrees).
const double COS_TURN = std::cos(std::numbers::pi / 4);
const double COS_MEET = std::cos(std::numbers::pi / 6);
// Work between two calls of the progress callback.
constexpr std::size_t POSITIONS_PER_REPORT = 2048;
constexpr std::size_t VERTICES_PER_REPORT = 512;

Point2D rightOf(Point2D d) { return {d.y, -d.x}; }

// A uniform grid of entries (vertices) for the searches within a radius.
class VertexGrid {
 public:
  struct Entry {
    Point2D position;
    Point2D tangent;
    std::uint32_t piece;
    std::int64_t k;  // the vertex: its index in the walk while tracing, in the piece afterwards
  };

  explicit VertexGrid(double cell) : cell_(cell) {}

  std::uint32_t add(const Entry& e) {
    const auto id = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(e);
    cells_[key(column(e.position.x), column(e.position.y))].push_back(id);
    return id;
  }
  void remove(std::uint32_t id) {
    auto& list = cells_[key(column(entries_[id].position.x), column(entries_[id].position.y))];
    list.erase(std::find(list.begin(), list.end(), id));
  }
  Entry& operator[](std::uint32_t id) { return entries_[id]; }

  // Calls visit(entry) for every entry within radius of q (and some beyond).
  template <class Visit>
  void within(Point2D q, double radius, const Visit& visit) const {
    const std::int64_t x0 = column(q.x - radius), x1 = column(q.x + radius);
    const std::int64_t y0 = column(q.y - radius), y1 = column(q.y + radius);
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x) {
        const auto found = cells_.find(key(x, y));
        if (found == cells_.end()) continue;
        for (std::uint32_t id : found->second) visit(entries_[id]);
      }
  }

 private:
  std::int64_t column(double v) const {
    const double c = std::floor(v / cell_);
    return static_cast<std::int64_t>(std::clamp(c, -2e9, 2e9));
  }
  static std::uint64_t key(std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
  }

  double cell_;
  std::vector<Entry> entries_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

// One vertex while walking: on the curve, with the fit it was projected with.
struct Node {
  Point2D position;
  Point2D normal;  // of the fit's quadratic at the vertex, oriented along the walk
  double curvature = 0.0;
  double width = 0.0;
  PointFit fit;
};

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
    for (std::size_t i = 0; i < n && !stopped_; ++i) {
      if (i % POSITIONS_PER_REPORT == 0 && !report(i)) break;
      seedFrom(i);
    }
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
  double spacingAt(double width) const {
    return options_.spacing > 0 ? options_.spacing : options_.spacingWidths * width;
  }

  bool report(std::size_t doneHere) {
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
  }

  // The node of a projection, or nothing when it is not a stable, converged fit.
  static std::optional<Node> nodeOf(const Projection& p) {
    if (!p.converged || p.bounded || !p.fit.isFinite() || !p.fit.diagnostics.stable || !isFinite(p.point))
      return std::nullopt;
    const LineFit& line = p.fit.local.line;
    const double c1 = p.fit.local.quadratic.c1;
    Node node;
    node.position = p.point;
    node.normal = (line.normal - line.tangent() * c1) / std::sqrt(1 + c1 * c1);
    node.curvature = p.fit.diagnostics.curvature;
    node.width = p.fit.width;
    node.fit = p.fit;
    if (!std::isfinite(node.curvature) || !(node.width > 0) || !std::isfinite(node.width)) return std::nullopt;
    return node;
  }

  std::optional<Node> correct(Point2D q, double bound) const {
    return nodeOf(engine_.project(q, ProjectionRule{CORRECTOR_STEPS, CORRECTOR_TOLERANCE, bound}));
  }

  const PointFit& sampleFit(std::size_t k) {
    auto found = sampleFits_.find(k);
    if (found == sampleFits_.end()) found = sampleFits_.emplace(k, engine_.fit(engine_.index().points()[k])).first;
    return found->second;
  }

  // The data rule (see curveTracer.h).
  bool supported(const Node& node) {
    const Point2D p = node.position;
    engine_.index().nearest(p, CurveSupport::SAMPLES, nearestScratch_);
    for (std::size_t k : nearestScratch_) {
      const double distance = (engine_.index().points()[k] - p).length();
      if (!(distance <= 0.5 * options_.reach * node.width)) break;  // nearest first
      if (std::abs(fieldValue(sampleFit(k), p)) <= CurveSupport::TOLERANCE * node.width + CurveSupport::SLOPE * distance)
        return true;
    }
    return false;
  }

  // The point at chord length h from the node along its quadratic, in direction d.
  static Point2D predict(const Node& node, Point2D d, double h) {
    const LocalFit& f = node.fit.local;
    const Point2D t = f.line.tangent(), n = f.line.normal;
    const Quadratic& c = f.quadratic;
    const double u0 = (node.position - f.line.foot).dot(t);
    const double slope = c.c1 + 2 * c.c2 * u0;
    const double sign = (t + n * slope).dot(d) >= 0 ? 1.0 : -1.0;
    double delta = h / std::sqrt(1 + slope * slope);
    for (int it = 0; it < 6; ++it) {
      const double u = u0 + sign * delta;
      const Point2D r = f.at(u) - node.position;
      const Point2D derivative = (t + n * (c.c1 + 2 * c.c2 * u)) * sign;
      const double g = r.squaredLength() - h * h, dg = 2 * r.dot(derivative);
      if (!(dg > 0)) break;
      const double next = delta - g / dg;
      if (!(next > 0) || !std::isfinite(next)) break;
      delta = next;
    }
    const Point2D p = f.at(u0 + sign * delta);
    return isFinite(p) ? p : node.position + d * h;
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
    if (cellsSet_ && (covered(q) || nearRejected(q))) return;
    const std::optional<Node> start = correct(q, ProjectionRule{}.maxStepWidths);
    if (!start) return reject(q);
    setCells(spacingAt(start->width));
    largestWidth_ = std::max(largestWidth_, start->width);
    largestSpacing_ = std::max(largestSpacing_, spacingAt(start->width));
    if (covered(start->position)) return;
    if (!supported(*start)) return reject(start->position);
    tracePiece(*start, i);
  }

  // One walk from start in direction sigma (+1: the normal on its left): appends the nodes after start
  // to `walk` and returns why it ended.
  CurveEnd walk(const Node& start, double sigma, std::vector<Node>& walk, std::int64_t step) {
    const std::uint32_t pieceId = static_cast<std::uint32_t>(trace_.pieces.size());
    const Node* current = &start;
    std::int64_t k = 0;
    const Point2D startDirection = rightOf(start.normal) * sigma;
    for (;;) {
      if (totalVertices_ >= options_.maxVertices) {
        stopped_ = true;
        return CurveEnd::VERTEX_LIMIT;
      }
      if (++walkSteps_ % VERTICES_PER_REPORT == 0 && !report(0)) return CurveEnd::CANCELLED;
      const Point2D d = rightOf(current->normal) * sigma;
      const double spacing = spacingAt(current->width);
      // Closing: the start lies just ahead.
      if (step > 0 && walk.size() >= 3) {
        const Point2D rel = start.position - current->position;
        const double ahead = rel.dot(d), aside = std::abs(rel.dot(current->normal));
        if (ahead > 0 && ahead <= 1.5 * spacing && aside <= 0.5 * spacing && d.dot(startDirection) > 0) {
          if (ahead < 0.5 * spacing) {
            grid_.remove(walkEntries_.back());
            walkEntries_.pop_back();
            walk.pop_back();
            --totalVertices_;
          }
          return CurveEnd::CLOSED;
        }
      }
      // Predictor and corrector, the step halved where the corrector turns or jumps.
      std::optional<Node> next;
      bool unstable = false;  // some step's corrector found no stable fit
      for (double h = spacing; h >= SHORTEST_STEP * spacing * (1 - 1e-9); h *= 0.5) {
        double target = h;
        std::optional<Node> candidate;
        for (int attempt = 0; attempt < 3; ++attempt) {
          const Point2D predicted = predict(*current, d, target);
          candidate = correct(predicted, CORRECTOR_BOUND);
          if (!candidate) {
            unstable = true;
            break;
          }
          if ((candidate->position - predicted).length() > 0.5 * h) {
            candidate.reset();
            break;
          }
          const double chord = (candidate->position - current->position).length();
          if (std::abs(chord - h) <= SPACING_TOLERANCE * h || !(chord > 0)) break;
          target *= h / chord;
        }
        if (!candidate) continue;
        if (candidate->normal.dot(current->normal) < 0) {
          candidate->normal = -candidate->normal;
          candidate->curvature = -candidate->curvature;
        }
        const Point2D chord = candidate->position - current->position;
        const double length = chord.length();
        if (candidate->normal.dot(current->normal) < COS_TURN || chord.dot(d) < COS_TURN * length ||
            length < 0.5 * h)
          continue;
        if (h < spacing) ++trace_.diagnostics.shortenedSteps;
        next = std::move(candidate);
        break;
      }
      if (!next) return unstable ? CurveEnd::UNSTABLE : CurveEnd::LOST;
      if (!supported(*next)) return CurveEnd::DATA_END;
      // Meeting a traced piece, or this one away from here.
      k += step;
      const Point2D tangent = rightOf(next->normal);
      const double meet = 0.5 * spacingAt(next->width);
      const std::int64_t apart = selfApart(next->width);
      bool meets = false;
      grid_.within(next->position, meet, [&](const VertexGrid::Entry& e) {
        if ((e.position - next->position).length() > meet || std::abs(e.tangent.dot(tangent)) < COS_MEET) return;
        if (e.piece != pieceId || std::abs(e.k - k) > apart) meets = true;
      });
      if (meets) return CurveEnd::MEETS_PIECE;
      walk.push_back(std::move(*next));
      walkEntries_.push_back(grid_.add({walk.back().position, tangent, pieceId, k}));
      ++totalVertices_;
      largestWidth_ = std::max(largestWidth_, walk.back().width);
      largestSpacing_ = std::max(largestSpacing_, spacingAt(walk.back().width));
      current = &walk.back();
    }
  }

  // Vertices of one piece this many steps apart or more count as two branches.
  std::int64_t selfApart(double width) const {
    return static_cast<std::int64_t>(std::ceil(std::numbers::pi * options_.reach * width / spacingAt(width))) + 2;
  }

  void tracePiece(const Node& start, std::size_t seed) {
    const auto pieceId = static_cast<std::uint32_t>(trace_.pieces.size());
    walkEntries_.clear();
    walkEntries_.push_back(grid_.add({start.position, rightOf(start.normal), pieceId, 0}));
    ++totalVertices_;
    std::vector<Node> forward, backward;
    const CurveEnd forwardEnd = walk(start, 1.0, forward, 1);
    CurveEnd backwardEnd = CurveEnd::CLOSED;
    if (forwardEnd != CurveEnd::CLOSED && !stopped_) backwardEnd = walk(start, -1.0, backward, -1);
    if (cancelled_) {  // the piece is left out
      for (std::uint32_t id : walkEntries_) grid_.remove(id);
      return;
    }
    const std::size_t count = 1 + forward.size() + backward.size();
    if (count < 2) {
      for (std::uint32_t id : walkEntries_) grid_.remove(id);
      --totalVertices_;
      return reject(start.position);
    }
    ++trace_.diagnostics.seedsTraced;

    CurvePiece piece;
    piece.seed = seed;
    piece.closed = forwardEnd == CurveEnd::CLOSED;
    piece.ends = {backwardEnd, forwardEnd};
    std::vector<double> widths;
    piece.vertices.reserve(count);
    widths.reserve(count);
    auto append = [&](const Node& node) {
      piece.vertices.push_back({node.position, node.normal, node.curvature});
      widths.push_back(node.width);
    };
    for (auto it = backward.rbegin(); it != backward.rend(); ++it) append(*it);
    append(start);
    for (const Node& node : forward) append(node);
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
    if (reversed) {
      std::reverse(v.begin(), v.end());
      std::reverse(widths.begin(), widths.end());
      std::swap(piece.ends[0], piece.ends[1]);
    }
    for (std::size_t a = 0; a + 1 < n; ++a) piece.length += (v[a + 1].position - v[a].position).length();
    if (piece.closed) piece.length += (v[0].position - v[n - 1].position).length();

    // The grid's entries now name their vertices in the piece.
    const auto backwardCount = static_cast<std::int64_t>(backward.size());
    for (std::uint32_t id : walkEntries_) {
      VertexGrid::Entry& e = grid_[id];
      const std::int64_t index = e.k + backwardCount;
      e.k = reversed ? static_cast<std::int64_t>(n) - 1 - index : index;
    }
    if (piece.closed) {
      ++trace_.diagnostics.ends[static_cast<std::size_t>(CurveEnd::CLOSED)];
    } else {
      for (CurveEnd end : piece.ends) ++trace_.diagnostics.ends[static_cast<std::size_t>(end)];
    }
    trace_.pieces.push_back(std::move(piece));
    widths_.push_back(std::move(widths));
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
    return std::abs(ta.dot(tb)) >= COS_MEET && std::abs(ta.dot(between)) >= COS_MEET * length;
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
      for (std::size_t i = 0; i < n; ++i) {
        if (i % POSITIONS_PER_REPORT == 0 && !report(0)) return;
        const double radius = options_.reach * widths_[a][i];
        const std::int64_t apart = selfApart(widths_[a][i]);
        const Point2D p = v[i].position;
        grid_.within(p, radius, [&](const VertexGrid::Entry& e) {
          if (e.piece == a) {
            const std::int64_t gap = std::abs(e.k - static_cast<std::int64_t>(i));
            const std::int64_t around = trace_.pieces[a].closed ? std::min<std::int64_t>(gap, n - gap) : gap;
            if (around <= apart) return;
          }
          const double distance = (e.position - p).length();
          if (distance <= radius && distance < partners[i].distance)
            partners[i] = {e.piece, static_cast<std::size_t>(e.k), distance};
        });
      }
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

  void assign() {
    const double radius = searchRadius();
    for (std::size_t i = 0; i < projected_.size(); ++i) {
      if (i % POSITIONS_PER_REPORT == 0 && !report(projected_.size() + i)) return;
      const Point2D q = projected_[i];
      if (!isFinite(q)) continue;
      const Nearest found = nearestOnPieces(q, radius);
      if (found.piece == CurvePlace::LEFT_OVER || !(found.distance <= options_.assignTolerance * found.width)) continue;
      trace_.places[i] = {found.piece, found.segment, static_cast<float>(found.along)};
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
  std::vector<std::uint32_t> walkEntries_;  // the grid's entries of the piece being traced
  std::unordered_map<std::size_t, PointFit> sampleFits_;
  std::vector<std::size_t> nearestScratch_;
  std::size_t totalVertices_ = 0, walkSteps_ = 0;
  bool stopped_ = false, cancelled_ = false;
};

}  // namespace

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
}

}  // namespace mls
