// The two walks of a traced piece (see curveWalk.h and curveTracer.h for the rules).

#include "engine/curveWalk.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "engine/curveSupport.h"
#include "engine/field.h"
#include "engine/neighbourIndex.h"

namespace mls {

namespace {

// The corrector: until a step moves less than this share of the width.
constexpr double CORRECTOR_TOLERANCE = 1e-12;
constexpr int CORRECTOR_STEPS = 60;
// A secant step of the corrector goes at most this many times as far as the plain step would.
constexpr double SECANT_REACH = 4.0;
// The corrector stops without a further fit where its secant step is expected to land within this
// share of the width of the zero set (a hundredth of the 1e-9 promised), and goes at most
// SECANT_NEARBY widths from the last fit. The vertex's normal and curvature are those of the last
// two fits extrapolated to it, where the extrapolation's error is expected below SECANT_DRIFT
// (radians, and that times the width's inverse for the curvature): the change between the two fits
// times the step's share of their distance times the step's length in widths (fits change over a
// width).
constexpr double SECANT_ACCEPTED = 1e-11;
constexpr double SECANT_NEARBY = 1e-7;
constexpr double SECANT_DRIFT = 1e-9;
// The corrector's second point uses the last measured rate of its plain steps when at most this.
constexpr double MAX_RATE = 0.5;
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// A corrector step longer than this many widths leaves the fit's region: the walk ends there.
constexpr double CORRECTOR_BOUND = 1.0;
// The spacing is met within this share.
constexpr double SPACING_TOLERANCE = 0.01;
// Steps are halved down to this share of the spacing.
constexpr double SHORTEST_STEP = 1.0 / 32.0;
// Largest turn of the normal within one step (45 degrees).
const double COS_TURN = std::cos(std::numbers::pi / 4);
// Steps of the calling thread's walk between two reports.
constexpr std::size_t STEPS_PER_REPORT = 512;
// While the helper's walk goes on alone, the calling thread reports this often.
constexpr int REPORT_MILLISECONDS = 20;

Point2D rightOf(Point2D d) { return {d.y, -d.x}; }

// The point at chord length h from the node along its quadratic, in direction d.
Point2D predict(const CurveNode& node, Point2D d, double h) {
  const LocalFit& f = node.fit;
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

}  // namespace

Point2D CurveNode::normalOf(const LocalFit& fit) {
  const double c1 = fit.quadratic.c1;
  return (fit.line.normal - fit.line.tangent() * c1) / std::sqrt(1 + c1 * c1);
}

std::optional<CurveNode> CurveNode::of(const Projection& p) {
  if (!p.converged || p.bounded || !p.fit.isFinite() || !p.fit.diagnostics.stable || !isFinite(p.point))
    return std::nullopt;
  CurveNode node;
  node.position = p.point;
  node.normal = normalOf(p.fit.local);
  node.curvature = p.fit.diagnostics.curvature;
  node.width = p.fit.width;
  node.fit = p.fit.local;
  if (!std::isfinite(node.curvature) || !(node.width > 0) || !std::isfinite(node.width)) return std::nullopt;
  return node;
}

std::optional<CurveNode> CurveNode::seed(const MlsEngine& engine, Point2D q) {
  return of(engine.project(q, ProjectionRule{CORRECTOR_STEPS, CORRECTOR_TOLERANCE, ProjectionRule{}.maxStepWidths}));
}

CurveWalk::CurveWalk(const CurveWalkSetting& setting, const CurveNode& start, double sigma)
    : setting_(setting), start_(start), sigma_(sigma), grid_(2 * spacingAt(setting.options, start.width)) {
  grid_.add({start.position, rightOf(start.normal), setting.piece, 0});
}

std::int64_t CurveWalk::selfApart(const CurveTraceOptions& options, double width) {
  return static_cast<std::int64_t>(std::ceil(std::numbers::pi * options.reach * width / spacingAt(options, width))) + 2;
}

bool CurveWalk::step(CurveWalk& other) {
  if (ended_) return false;
  const auto round = static_cast<std::int64_t>(nodes_.size()) + 1;
  if (setting_.cancelled.load(std::memory_order_relaxed)) return finish(CurveEnd::CANCELLED);
  // The other walk closed the piece at an earlier step (or at this one, when it is the forward walk):
  // nothing this walk finds from here on counts.
  const std::int64_t otherClosed = other.closedAt_.load();
  if (sigma_ > 0 ? round > otherClosed : round >= otherClosed) return finish(CurveEnd::CLOSED);
  const bool otherFinal = see(other, round - LAG);
  // The vertex limit, counting the other walk's vertices as if it kept pace unless it has ended with
  // fewer (so that the count does not depend on the timing).
  const std::size_t otherCount = otherFinal ? seen_ : static_cast<std::size_t>(sigma_ > 0 ? round - 1 : round);
  if (setting_.verticesBefore + 1 + static_cast<std::size_t>(round) + otherCount > setting_.options.maxVertices)
    return finish(CurveEnd::VERTEX_LIMIT);

  const CurveNode& current = nodes_.empty() ? start_ : nodes_.back();
  const Point2D d = rightOf(current.normal) * sigma_;
  const double spacing = spacingAt(setting_.options, current.width);
  if (nodes_.size() >= 3 && closes(current, d, spacing, round)) return false;
  bool unstable = false, unsupported = false;  // some step's corrector found no stable fit, or no support
  std::optional<CurveNode> node = next(current, d, spacing, unstable, unsupported);
  if (!node) return finish(unsupported ? CurveEnd::DATA_END : unstable ? CurveEnd::UNSTABLE : CurveEnd::LOST);
  const std::int64_t k = sigma_ > 0 ? round : -round;
  if (meets(*node, k)) return finish(CurveEnd::MEETS_PIECE);
  nodes_.push_back(std::move(*node));
  const VertexGrid::Entry entry{nodes_.back().position, rightOf(nodes_.back().normal), setting_.piece, k};
  grid_.add(entry);
  publish(entry);
  return true;
}

bool CurveWalk::finish(CurveEnd end) {
  end_ = end;
  ended_ = true;
  {
    std::lock_guard lock(shared_.mutex);
    shared_.ended = true;
  }
  shared_.changed.notify_all();
  return false;
}

void CurveWalk::publish(const VertexGrid::Entry& entry) {
  bool wake = false;
  {
    std::lock_guard lock(shared_.mutex);
    shared_.vertices.push_back(entry);
    if (shared_.wanted > 0 && shared_.vertices.size() >= shared_.wanted) {
      shared_.wanted = 0;
      wake = true;
    }
  }
  if (wake) shared_.changed.notify_all();
}

bool CurveWalk::see(CurveWalk& other, std::int64_t count) {
  const auto want = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  Shared& s = other.shared_;
  std::unique_lock lock(s.mutex);
  if (s.vertices.size() < want && !s.ended) {
    s.wanted = want + SLACK;
    s.changed.wait(lock, [&] { return s.vertices.size() >= s.wanted || s.wanted == 0 || s.ended; });
  }
  const std::size_t upTo = std::min(want, s.vertices.size());
  for (; seen_ < upTo; ++seen_) grid_.add(s.vertices[seen_]);
  return s.ended && s.vertices.size() < want;
}

// Predictor and corrector, the step halved where the corrector turns or jumps; the vertex reached must
// be supported by the data (otherwise the walk ends there: unsupported).
std::optional<CurveNode> CurveWalk::next(const CurveNode& current, Point2D d, double spacing, bool& unstable,
                                         bool& unsupported) {
  for (double h = spacing; h >= SHORTEST_STEP * spacing * (1 - 1e-9); h *= 0.5) {
    std::optional<CurveNode> node = stepTo(current, d, h, spacing, unstable);
    if (!node) continue;
    if (supported(setting_.engine, setting_.options, *node, d, support_)) return node;
    unsupported = true;
    return std::nullopt;
  }
  return std::nullopt;
}

// The vertex one step of length h (of the spacing) from current in direction d, when the corrector
// converges, lands near the predicted point at the step's length (within 1 %, after up to three
// corrections of the predictor's distance), and neither turns the normal by more than 45 degrees nor
// goes back.
std::optional<CurveNode> CurveWalk::stepTo(const CurveNode& current, Point2D d, double h, double spacing,
                                           bool& unstable) {
  double target = h;
  std::optional<CurveNode> candidate;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Point2D predicted = predict(current, d, target);
    candidate = correct(predicted, CORRECTOR_BOUND);
    if (!candidate) {
      unstable = true;
      return std::nullopt;
    }
    if ((candidate->position - predicted).length() > 0.5 * h) return std::nullopt;
    const double chord = (candidate->position - current.position).length();
    if (std::abs(chord - h) <= SPACING_TOLERANCE * h) break;
    if (!(chord > 0) || attempt == 2) return std::nullopt;  // the spacing not met: a shorter step
    target *= h / chord;
  }
  if (candidate->normal.dot(current.normal) < 0) {
    candidate->normal = -candidate->normal;
    candidate->curvature = -candidate->curvature;
  }
  const Point2D chord = candidate->position - current.position;
  const double length = chord.length();
  if (candidate->normal.dot(current.normal) < COS_TURN || chord.dot(d) < COS_TURN * length || length < 0.5 * h)
    return std::nullopt;
  candidate->shortened = h < spacing;
  return candidate;
}

// The corrector: q moved onto the zero set. Each evaluation is one projection step (one fit) from a
// point of the line through q along the first step, g(t) the step from q + t d measured along d;
// the plain steps converge linearly (about a factor 6 a step here), so after the first two the next
// point is the secant's zero of g (superlinear: about half the fits to reach the tolerance), or the
// plain step where the secant would go more than SECANT_REACH plain steps or `bound` widths. Done
// when a step moves less than CORRECTOR_TOLERANCE widths (the vertex is that step's point, on the fit
// it was made with, as engine.project leaves it), or when a secant step is expected to land within
// SECANT_ACCEPTED widths of the zero set: the secant's error is M (t - t*)(t' - t*) for its two
// points t, t', M = g''/2g' (from the last three points' divided differences; NaN, so no stop, before
// there are three), and the vertex is the secant's point with the last fit, made at most
// SECANT_NEARBY widths away, and the normal and curvature of the last two extrapolated to it: one fit
// fewer than the step that would confirm it. Its fits share their neighbour ranges (nearby_).
std::optional<CurveNode> CurveWalk::correct(Point2D q, double bound) {
  const MlsEngine& engine = setting_.engine;
  const ProjectionRule one{1, CORRECTOR_TOLERANCE, bound};
  Projection p = engine.project(q, one, nearby_);
  auto done = [](const Projection& r) { return r.converged || r.bounded || r.steps == 0 || !isFinite(r.point); };
  if (done(p)) return CurveNode::of(p);
  const Point2D d = (p.point - q) / p.lastStep;
  // The second point: the plain step, stretched by the rate at which the last corrector's plain
  // steps shrank (the next step expected there, and the one after, ...), when that rate was small.
  double tOlder = NOT_A_NUMBER, gOlder = NOT_A_NUMBER, tBefore = 0.0, gBefore = p.lastStep;
  double curvatureBefore = p.fit.diagnostics.curvature;  // of the fit at tBefore
  Point2D normalBefore = CurveNode::normalOf(p.fit.local);
  double t = std::abs(rate_) <= MAX_RATE ? p.lastStep / (1 - rate_) : p.lastStep;
  for (int step = 1; step < CORRECTOR_STEPS; ++step) {
    const Point2D x = q + d * t;
    p = engine.project(x, one, nearby_);
    if (done(p)) return CurveNode::of(p);
    const double g = (p.point - x).dot(d);
    const Point2D normal = CurveNode::normalOf(p.fit.local);
    const double curvature = p.fit.diagnostics.curvature;
    if (step == 1) rate_ = 1 + (g - gBefore) / t;  // g(t) ~ g(0) - (1 - rate) t
    double next = t + g;
    const double secant = t - g * (t - tBefore) / (g - gBefore);
    if (std::isfinite(secant) && std::abs(secant - t) <= SECANT_REACH * std::abs(g) &&
        std::abs(secant - t) <= bound * p.fit.width) {
      next = secant;
      const double slope = (g - gBefore) / (t - tBefore);
      const double curve = (slope - (gBefore - gOlder) / (tBefore - tOlder)) / (t - tOlder);
      const double expected = std::abs(curve / slope) * std::abs(next - t) * std::abs(next - tBefore);
      const double w = p.fit.width, share = (next - t) / (t - tBefore);
      // The last two fits' normals and curvatures, the earlier turned the way of the later.
      const double turned = normal.dot(normalBefore) < 0 ? -1.0 : 1.0;
      const Point2D normalChange = normal - normalBefore * turned;
      const double curvatureChange = curvature - curvatureBefore * turned;
      const double lever = std::abs(share) * std::abs(next - tBefore) / w;  // the change's share of the error
      const bool steady = std::abs(curvatureChange) * w * lever <= SECANT_DRIFT &&
                          normalChange.length() * lever <= SECANT_DRIFT;
      if (expected <= SECANT_ACCEPTED * w && std::abs(next - t) <= SECANT_NEARBY * w && steady) {
        p.point = q + d * next;
        p.lastStep = std::abs(next - t);
        p.converged = true;
        std::optional<CurveNode> node = CurveNode::of(p);
        if (node) {
          const Point2D extrapolated = normal + normalChange * share;
          node->normal = extrapolated / extrapolated.length();
          node->curvature = curvature + curvatureChange * share;
        }
        return node;
      }
    }
    curvatureBefore = curvature;
    normalBefore = normal;
    tOlder = tBefore;
    gOlder = gBefore;
    tBefore = t;
    gBefore = g;
    t = next;
  }
  return std::nullopt;
}

// The data rule (see curveTracer.h): a point is supported when a sample within half the reach has a
// fit through it. The outcome does not depend on the order in which the samples are asked, only the
// work does: the sample that supported the last point is asked first (along a walk it supports the
// next few vertices too), then the others whose fits are kept, and only then are new fits made, those
// farthest ahead along `ahead` first (nearest first where it is zero), since a sample ahead stays
// within half the reach of the next few vertices and its fit is asked again for them.
bool CurveWalk::supported(const MlsEngine& engine, const CurveTraceOptions& options, const CurveNode& node,
                          Point2D ahead, SupportCache& cache) {
  // Kept fits beyond this many radii from the point asked about are dropped once there are this many.
  constexpr double KEEP_RADII = 3.0;
  constexpr std::size_t KEEP_AT_MOST = 48;
  const NeighbourIndex& index = engine.index();
  const Point2D p = node.position;
  const double radius = 0.5 * options.reach * node.width;
  auto onFit = [&](const PointFit& fit, std::size_t k) {
    const double distance = (index.points()[k] - p).length();
    return distance <= radius &&
           std::abs(fieldValue(fit, p)) <= CurveSupport::TOLERANCE * node.width + CurveSupport::SLOPE * distance;
  };
  auto supportedBy = [&](std::size_t i) {
    if (!onFit(cache.fits[i], cache.keys[i])) return false;
    cache.last = cache.keys[i];
    return true;
  };
  for (std::size_t i = 0; i < cache.keys.size(); ++i)
    if (cache.keys[i] == cache.last) {
      if (supportedBy(i)) return true;
      break;
    }
  if (cache.keys.size() >= KEEP_AT_MOST) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cache.keys.size(); ++i) {
      if ((index.points()[cache.keys[i]] - p).length() > KEEP_RADII * radius) continue;
      cache.keys[kept] = cache.keys[i];
      cache.fits[kept++] = cache.fits[i];
    }
    cache.keys.resize(kept);
    cache.fits.resize(kept);
  }
  for (std::size_t i = 0; i < cache.keys.size(); ++i)
    if (supportedBy(i)) return true;
  // New fits, for the samples within the radius that have none.
  auto& kept = cache.sortedKeys;
  kept.assign(cache.keys.begin(), cache.keys.end());
  std::sort(kept.begin(), kept.end());
  thread_local std::vector<PointRange> ranges;
  ranges.clear();
  index.rangesWithin(p, radius, ranges);
  auto& samples = cache.samples;
  samples.clear();
  const bool forward = ahead.x != 0.0 || ahead.y != 0.0;
  for (const PointRange& range : ranges)
    for (std::size_t k = range.begin; k < range.end; ++k) {
      const Point2D rel = index.points()[k] - p;
      const double distance = rel.length();
      if (distance <= radius && !std::binary_search(kept.begin(), kept.end(), k))
        samples.emplace_back(forward ? -rel.dot(ahead) : distance, k);
    }
  std::sort(samples.begin(), samples.end());
  for (const auto& [key, k] : samples) {
    cache.keys.push_back(k);
    cache.fits.push_back(engine.fit(index.points()[k]));
    if (supportedBy(cache.keys.size() - 1)) return true;
  }
  return false;
}

// Closing (see curveWalk.h): the start or a vertex of the other walk just ahead.
bool CurveWalk::closes(const CurveNode& current, Point2D d, double spacing, std::int64_t round) {
  constexpr double NONE = std::numeric_limits<double>::infinity();
  double far = NONE, near = NONE;  // the nearest at least half a spacing ahead, and below that
  std::int64_t farK = 0, nearK = 0;
  grid_.within(current.position, 1.5 * spacing, [&](const VertexGrid::Entry& e) {
    if (e.k != 0 && (e.k > 0) == (sigma_ > 0)) return;  // this walk's own vertices
    const Point2D rel = e.position - current.position;
    const double ahead = rel.dot(d), aside = std::abs(rel.dot(current.normal));
    if (!(ahead > 0 && ahead <= 1.5 * spacing && aside <= 0.5 * spacing && d.dot(e.tangent * sigma_) > 0)) return;
    if (ahead >= 0.5 * spacing ? ahead < far : ahead < near) {
      (ahead >= 0.5 * spacing ? far : near) = ahead;
      (ahead >= 0.5 * spacing ? farK : nearK) = e.k;
    }
  });
  if (far == NONE && near == NONE) return false;
  // Only a vertex less than half a spacing ahead: the chord from the vertex before is long enough.
  if (far == NONE) nodes_.pop_back();
  target_ = far != NONE ? farK : nearK;
  closedAt_.store(round);
  finish(CurveEnd::CLOSED);
  return true;
}

// Meeting a traced piece, or this one away from here (see curveTracer.h).
bool CurveWalk::meets(const CurveNode& next, std::int64_t k) {
  const Point2D tangent = rightOf(next.normal);
  const double meet = 0.5 * spacingAt(setting_.options, next.width);
  const std::int64_t apart = selfApart(setting_.options, next.width);
  double metDistance = std::numeric_limits<double>::infinity();
  auto consider = [&](const VertexGrid::Entry& e, bool thisPiece) {
    const double distance = (e.position - next.position).length();
    if (distance > meet || std::abs(e.tangent.dot(tangent)) < CURVE_COS_MEET) return;
    if ((!thisPiece || std::abs(e.k - k) > apart) && distance < metDistance) {
      metDistance = distance;
      metPiece_ = e.piece;
      metVertex_ = e.k;
    }
  };
  setting_.traced.within(next.position, meet, [&](const VertexGrid::Entry& e) { consider(e, false); });
  grid_.within(next.position, meet, [&](const VertexGrid::Entry& e) { consider(e, true); });
  return std::isfinite(metDistance);
}

const CurveWalk* CurveWalk::closedBy(const CurveWalk& forward, const CurveWalk& backward) {
  const std::int64_t f = forward.closedAt_.load(), b = backward.closedAt_.load();
  if (f == NEVER && b == NEVER) return nullptr;
  return f <= b ? &forward : &backward;
}

std::size_t CurveWalk::kept(const CurveWalk& other) const {
  const CurveWalk* closer = closedBy(sigma_ > 0 ? *this : other, sigma_ > 0 ? other : *this);
  if (closer != &other) return nodes_.size();
  return static_cast<std::size_t>(std::abs(other.target_));
}

void walkBothWays(CurveWalk& forward, CurveWalk& backward, CurveWalkHelper* helper,
                  const std::function<void()>& report) {
  std::size_t steps = 0;
  if (helper) {
    helper->start([&] {
      while (backward.step(forward)) {
      }
    });
    while (forward.step(backward))
      if (++steps % STEPS_PER_REPORT == 0) report();
    while (!helper->waitFor(REPORT_MILLISECONDS)) report();
    return;
  }
  bool forwardOn = true, backwardOn = true;
  while (forwardOn || backwardOn) {
    if (forwardOn) forwardOn = forward.step(backward);
    if (backwardOn) backwardOn = backward.step(forward);
    if (++steps % STEPS_PER_REPORT == 0) report();
  }
}

CurveWalkHelper::CurveWalkHelper() : thread_([this] { loop(); }) {}

CurveWalkHelper::~CurveWalkHelper() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void CurveWalkHelper::start(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    busy_ = true;
  }
  changed_.notify_all();
}

bool CurveWalkHelper::waitFor(int milliseconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !busy_; });
}

void CurveWalkHelper::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || (busy_ && task_); });
    if (quit_) return;
    std::function<void()> task = std::move(task_);
    task_ = nullptr;
    lock.unlock();
    task();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace mls
