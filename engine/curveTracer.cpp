// Continuation along the MLS curve from the projected points (see curveTracer.h for the rules).

#include "engine/curveTracer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <tuple>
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
// A secant step of the corrector goes at most this many times as far as the plain step would.
constexpr double SECANT_REACH = 4.0;
// The corrector's second point uses the last measured rate of its plain steps when at most this.
constexpr double MAX_RATE = 0.5;
// A corrector step longer than this many widths leaves the fit's region: the walk ends there.
constexpr double CORRECTOR_BOUND = 1.0;
// The spacing is met within this share.
constexpr double SPACING_TOLERANCE = 0.01;
// Steps are halved down to this share of the spacing.
constexpr double SHORTEST_STEP = 1.0 / 32.0;
// Largest turn of the normal within one step (45 degrees), of the tangent at a meeting (30 degrees).
const double COS_TURN = std::cos(std::numbers::pi / 4);
const double COS_MEET = std::cos(std::numbers::pi / 6);
// Largest turn of the curve across a join (120 degrees): the cosine between the two ends' outward
// directions is at most this.
const double COS_JOIN_TURN = std::cos(std::numbers::pi / 3);
// Pieces with fewer vertices take part in no join.
constexpr std::size_t MIN_JOINED_VERTICES = 3;
// An open chain this many reaches long or shorter takes its side from a closed piece or loop near it.
constexpr double SPUR_LENGTH = 4.0;
// Work between two calls of the progress callback.
constexpr std::size_t POSITIONS_PER_REPORT = 2048;
constexpr std::size_t VERTICES_PER_REPORT = 512;

Point2D rightOf(Point2D d) { return {d.y, -d.x}; }

// A uniform grid of entries (vertices) for the searches within a radius. Its cells are found by an
// open-addressing hash of their coordinates (most searches look into empty cells around a curve).
class VertexGrid {
 public:
  struct Entry {
    Point2D position;
    Point2D tangent;
    std::uint32_t piece;
    std::int64_t k;  // the vertex: its index in the walk while tracing, in the piece afterwards
  };

  explicit VertexGrid(double cell) : cell_(cell), slots_(16) {}

  std::uint32_t add(const Entry& e) {
    const auto id = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(e);
    cellOf(key(column(e.position.x), column(e.position.y))).push_back(id);
    return id;
  }
  void remove(std::uint32_t id) {
    auto& list = cellOf(key(column(entries_[id].position.x), column(entries_[id].position.y)));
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
        const std::uint32_t list = find(key(x, y));
        if (list == EMPTY) continue;
        for (std::uint32_t id : lists_[list]) visit(entries_[id]);
      }
  }

 private:
  static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t list = EMPTY;
  };

  std::int64_t column(double v) const {
    const double c = std::floor(v / cell_);
    return static_cast<std::int64_t>(std::clamp(c, -2e9, 2e9));
  }
  static std::uint64_t key(std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
  }
  std::size_t home(std::uint64_t k) const { return (k * 0x9E3779B97F4A7C15ull) >> 32 & (slots_.size() - 1); }

  std::uint32_t find(std::uint64_t k) const {
    for (std::size_t s = home(k);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s].list == EMPTY) return EMPTY;
      if (slots_[s].key == k) return slots_[s].list;
    }
  }
  std::vector<std::uint32_t>& cellOf(std::uint64_t k) {
    const std::uint32_t found = find(k);
    if (found != EMPTY) return lists_[found];
    if (2 * (lists_.size() + 1) > slots_.size()) grow();
    std::size_t s = home(k);
    while (slots_[s].list != EMPTY) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = {k, static_cast<std::uint32_t>(lists_.size())};
    lists_.emplace_back();
    return lists_.back();
  }
  void grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.list == EMPTY) continue;
      std::size_t s = home(slot.key);
      while (slots_[s].list != EMPTY) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = slot;
    }
  }

  double cell_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  std::vector<std::vector<std::uint32_t>> lists_;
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
    positions_ = NeighbourIndex(projected_, 2 * spacing);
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

  // The corrector: q moved onto the zero set. Each evaluation is one projection step (one fit) from a
  // point of the line through q along the first step, g(t) the step from q + t d measured along d;
  // the plain steps converge linearly (about a factor 6 a step here), so after the first two the next
  // point is the secant's zero of g (superlinear: about half the fits to reach the tolerance), or the
  // plain step where the secant would go more than SECANT_REACH plain steps or `bound` widths. Done
  // when a step moves less than CORRECTOR_TOLERANCE widths: the vertex is that step's point, on the
  // fit it was made with, as engine.project leaves it.
  std::optional<Node> correct(Point2D q, double bound) const {
    const ProjectionRule one{1, CORRECTOR_TOLERANCE, bound};
    Projection p = engine_.project(q, one);
    auto done = [](const Projection& r) { return r.converged || r.bounded || r.steps == 0 || !isFinite(r.point); };
    if (done(p)) return nodeOf(p);
    const Point2D d = (p.point - q) / p.lastStep;
    // The second point: the plain step, stretched by the rate at which the last corrector's plain
    // steps shrank (the next step expected there, and the one after, ...), when that rate was small.
    double tBefore = 0.0, gBefore = p.lastStep;
    double t = std::abs(rate_) <= MAX_RATE ? p.lastStep / (1 - rate_) : p.lastStep;
    for (int step = 1; step < CORRECTOR_STEPS; ++step) {
      const Point2D x = q + d * t;
      p = engine_.project(x, one);
      if (done(p)) return nodeOf(p);
      const double g = (p.point - x).dot(d);
      if (step == 1) rate_ = 1 + (g - gBefore) / t;  // g(t) ~ g(0) - (1 - rate) t
      double next = t + g;
      const double secant = t - g * (t - tBefore) / (g - gBefore);
      if (std::isfinite(secant) && std::abs(secant - t) <= SECANT_REACH * std::abs(g) &&
          std::abs(secant - t) <= bound * p.fit.width)
        next = secant;
      tBefore = t;
      gBefore = g;
      t = next;
    }
    return std::nullopt;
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
    if (cellsSet_ && (places_[i].piece != CurvePlace::LEFT_OVER || nearRejected(q))) return;  // covered
    // Plain projection steps: a seed may start far from the curve, where the corrector's line is no
    // guide (measured: on the noisy ring of 10^6 points it led a seed onto a stretch the data do not
    // support, and the ring was traced open).
    const std::optional<Node> start =
        nodeOf(engine_.project(q, ProjectionRule{CORRECTOR_STEPS, CORRECTOR_TOLERANCE, ProjectionRule{}.maxStepWidths}));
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
          if (std::abs(chord - h) <= SPACING_TOLERANCE * h) break;
          if (!(chord > 0) || attempt == 2) {  // the spacing not met: a shorter step
            candidate.reset();
            break;
          }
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
      double metDistance = std::numeric_limits<double>::infinity();
      grid_.within(next->position, meet, [&](const VertexGrid::Entry& e) {
        const double distance = (e.position - next->position).length();
        if (distance > meet || std::abs(e.tangent.dot(tangent)) < COS_MEET) return;
        if ((e.piece != pieceId || std::abs(e.k - k) > apart) && distance < metDistance) {
          metDistance = distance;
          lastMet_ = {e.piece, e.k};
        }
      });
      if (std::isfinite(metDistance)) return CurveEnd::MEETS_PIECE;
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
    const Met forwardMet = lastMet_;
    CurveEnd backwardEnd = CurveEnd::CLOSED;
    if (forwardEnd != CurveEnd::CLOSED && !stopped_) backwardEnd = walk(start, -1.0, backward, -1);
    std::array<Met, 2> met{lastMet_, forwardMet};  // by end, as the ends below
    if (backwardEnd != CurveEnd::MEETS_PIECE) met[0] = Met{};
    if (forwardEnd != CurveEnd::MEETS_PIECE) met[1] = Met{};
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
    markPositions(static_cast<std::uint32_t>(trace_.pieces.size()), piece, widths);
    trace_.pieces.push_back(std::move(piece));
    widths_.push_back(std::move(widths));
    pieceEntries_.push_back(walkEntries_);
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
    return std::abs(ta.dot(tb)) >= COS_MEET && std::abs(ta.dot(between)) >= COS_MEET * length;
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
      for (std::size_t i = 0; i < n; ++i) {
        if (i % POSITIONS_PER_REPORT == 0 && !report(0)) return;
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
          const std::size_t i = original[m];
          if (!(distance <= tolerance) || !(distance < placeDistances_[i])) continue;
          placeDistances_[i] = distance;
          places_[i] = {pieceId, static_cast<std::uint32_t>(a), static_cast<float>(t)};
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
  std::vector<std::uint32_t> walkEntries_;  // the grid's entries of the piece being traced
  std::vector<std::vector<std::uint32_t>> pieceEntries_;  // per piece: the grid's entries of its vertices
  std::vector<std::uint8_t> turned_;                      // per piece: turned end for end by the joins
  // The positions (projected points) in a grid of their own, and per position the nearest place
  // marked so far and its distance.
  NeighbourIndex positions_;
  std::vector<CurvePlace> places_;
  std::vector<double> placeDistances_;
  std::vector<PointRange> rangesScratch_;
  // Where a walk ran onto a traced vertex (MEETS_PIECE): that vertex, in the piece's order when traced.
  struct Met {
    std::uint32_t piece = CurvePiece::NONE;
    std::int64_t vertex = 0;
  };
  Met lastMet_;                          // of the last walk that ended so
  std::vector<std::array<Met, 2>> met_;  // per piece and end
  std::unordered_map<std::size_t, PointFit> sampleFits_;
  mutable double rate_ = 1.0;  // of the plain corrector steps: the second step over the first, when last measured
  std::vector<std::size_t> nearestScratch_;
  std::size_t totalVertices_ = 0, walkSteps_ = 0;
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
