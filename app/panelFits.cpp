/*
 * Answers the panel's requests for fits and projection paths from two short lists of kept results,
 * and computes what they lack with the engine or with a full pass over the points. A request
 * becomes a Key, and a kept result serves only an equal key, probe and count. The key holds the
 * list's address and size but no coordinates, so points moved in place need invalidate().
 */
#include "app/panelFits.h"

#include <cmath>
#include <span>
#include <utility>

#include "fit/localFit.h"
#include "app/pointOrder.h"
#include "engine/mlsEngine.h"
#include "engine/neighbourIndex.h"

PanelFits::PanelFits(std::shared_ptr<EngineShelf> shelf)
    : shelf_(shelf ? std::move(shelf) : std::make_shared<EngineShelf>()) {}
PanelFits::~PanelFits() = default;

void PanelFits::invalidate() {
  shelf_->invalidate();
  engine_.reset();
  fits_.clear();
  paths_.clear();
}

// Coordinates are compared exactly, so a NaN probe never matches and is computed anew. The pointer
// refers into the vector and is good only until the next keep().
const PanelFits::Kept* PanelFits::find(const std::vector<Kept>& kept, const Key& key, Point2D probe, int count) {
  for (const Kept& k : kept)
    if (k.key == key && k.probe.x == probe.x && k.probe.y == probe.y && k.count == count) return &k;
  return nullptr;
}

// Drops the oldest entry first; being found again does not renew an entry.
void PanelFits::keep(std::vector<Kept>& kept, Kept entry) {
  if (kept.size() >= KEPT) kept.erase(kept.begin());
  kept.push_back(std::move(entry));
}

PanelFits::Key PanelFits::keyOf(const Point2DList* points, const WeightParams& params) const {
  Key key;
  key.points = points;
  key.count = points->size();
  key.width = params.width;
  key.weightType = params.weightType;
  // The engine prunes the Gaussian; it needs a positive, finite width.
  key.engine = useEngine && params.weightType == 0 && params.width > 0.0f && std::isfinite(params.width) &&
               key.count >= ENGINE_THRESHOLD;
  return key;
}

void PanelFits::shareIndex(std::shared_ptr<const mls::NeighbourIndex> index) {
  shelf_->shareIndex(std::move(index));
  engine_.reset();
}

const mls::NeighbourIndex* PanelFits::engineIndex() const { return engine_ ? &engine_->index() : nullptr; }

const mls::MlsEngine* PanelFits::engineFor(const Key& key) {
  if (!key.engine) return nullptr;
  // The member shares ownership, so the raw pointer returned lives until the next engine fit,
  // shareIndex() or invalidate().
  engine_ = shelf_->engineFor(key.points, mls::Kernel::gaussian(), static_cast<double>(key.width));
  return engine_.get();
}

const mls::MlsEngine* PanelFits::engineAt(const Key& key, Point2D q) {
  const mls::MlsEngine* engine = engineFor(key);
  if (!engine) return nullptr;
  // The nearest point's distance in widths: 3 at width 0.1 gives x = 30 and x * x = 900. The
  // margin of 1 passes to the full pass shortly before the limit.
  const double x = engine->index().nearestDistance(q) / key.width;
  return x * x < mls::GAUSSIAN_ZERO_X2 - 1.0 ? engine : nullptr;
}

LocalFit PanelFits::fit(const Point2DList* points, const WeightParams& params, Point2D q) {
  const Key key = keyOf(points, params);
  if (const Kept* kept = find(fits_, key, q, 0)) return kept->fit;
  Kept entry{key, q, 0, {}, {}};
  if (const mls::MlsEngine* engine = engineAt(key, q)) {
    entry.fit = engine->fit(q).local;
  } else {
    entry.fit = WeightedFits(std::span(points->data(), static_cast<std::size_t>(points->size())), params).fit(q);
  }
  computed_++;
  const LocalFit result = entry.fit;
  keep(fits_, std::move(entry));
  return result;
}

std::vector<Point2D> PanelFits::projectionPath(const Point2DList* points, const WeightParams& params, Point2D q,
                                               int count) {
  const Key key = keyOf(points, params);
  if (const Kept* kept = find(paths_, key, q, count)) return kept->path;
  Kept entry{key, q, count, {}, {}};
  const WeightedFits full(std::span(points->data(), static_cast<std::size_t>(points->size())), params);
  // A projection depends on its query point alone, so once the sequence comes back to a point it has
  // been at (a fixed point, or a cycle in the last bits), the rest repeats what followed it.
  std::vector<Point2D> from;  // from[k] is the point projected to path[k]
  for (int k = 0; k < count; k++) {
    std::size_t seen = 0;
    while (seen < from.size() && !(from[seen].x == q.x && from[seen].y == q.y)) seen++;
    from.push_back(q);
    // An unseen q leaves seen equal to the path's size. For A, B, C, B the second B finds seen = 1
    // and takes path[1], which is C.
    if (useEngine && seen < entry.path.size()) {
      q = entry.path[seen];
    } else {
      // Chosen anew for each step, since q moves: a distant probe may start with a full pass and
      // continue with the engine.
      const mls::MlsEngine* engine = engineAt(key, q);
      q = engine ? engine->projectOnce(q) : full.project(q);
      computed_++;
    }
    // The shortened path is still kept under the count asked for, so asking again finds it.
    if (!isFinite(q)) break;
    entry.path.push_back(q);
  }
  std::vector<Point2D> result = entry.path;
  keep(paths_, std::move(entry));
  return result;
}
