#pragma once
// The fits that the fit panel draws, computed once per change instead of once per frame, and from
// the whole-set engine where it prunes.
//
// With Gaussian weights a fit reads only the points within a certified reach of the probe, so the
// panel's fits come from the panel's MlsEngine (engine/mlsEngine.h), taken from an EngineShelf
// (app/engineShelf.h) shared with the diagnostics and the curve view; the engine equals the full pass
// within its accuracy rule (1e-12 of the width). The engine fixes its width when built, so a new width
// (or a new point list or count) builds it again. The inverse powers do not prune (their tails outweigh any
// reach): they keep the full pass of WeightedFits, which is as fast as the engine's full pass. So do small point sets,
// where a full pass costs less than building the engine, and queries so far from every point that every Gaussian weight
// rounds to 0: the full pass then has no fit to show, while the engine would rescale.
//
// The panel asks for the same fits frame after frame while nothing moves; the fits of the last few
// queries (probe and parameters) are kept, so such frames compute none. A projection path that
// comes back to a point it has been at repeats itself from there without computing again.

#include <memory>
#include <vector>

#include "points/point2DList.h"
#include "app/engineShelf.h"
#include "app/model/weightedFit.h"
#include "util/geometry.h"

namespace mls {
class MlsEngine;
class NeighbourIndex;
}  // namespace mls

class PanelFits {
 public:
  // shelf: where the engine comes from (shared with the panel's other users); null: a shelf of its own.
  explicit PanelFits(std::shared_ptr<EngineShelf> shelf = nullptr);
  ~PanelFits();
  PanelFits(const PanelFits&) = delete;
  PanelFits& operator=(const PanelFits&) = delete;

  // Line and quadratic at q, as WeightedFits::fit.
  LocalFit fit(const Point2DList* points, const WeightParams& params, Point2D q);
  // q1 ... qP of the projection sequence from q (P = count), ending early at the first point that is
  // not finite, which is left out.
  std::vector<Point2D> projectionPath(const Point2DList* points, const WeightParams& params, Point2D q, int count);

  // Fits and paths kept for the probe positions last asked for (a frame that asks again recomputes nothing).
  static constexpr std::size_t KEPT = 16;
  // Point sets smaller than this are fitted by the full pass.
  static constexpr int ENGINE_THRESHOLD = 10000;

  // Whether fits come from the engine where it prunes and paths reuse their repeats (default true);
  // false: every fit and every projection a full pass, as the panel computed them before (for
  // comparisons).
  bool useEngine = true;
  // Fits computed since construction (kept and repeated ones not counted), for tests and measurements.
  long computedFits() const { return computed_; }
  // Drops the kept fits, and the shelf's engine and shared index, e.g. after the points changed in place.
  void invalidate();
  // The shelf's shared index (EngineShelf::shareIndex).
  void shareIndex(std::shared_ptr<const mls::NeighbourIndex> index);
  // The index of the engine built last (null before the first engine fit), for tests and measurements.
  const mls::NeighbourIndex* engineIndex() const;
  EngineShelf& shelf() const { return *shelf_; }

 private:
  struct Key {
    const Point2DList* points = nullptr;
    int count = -1;
    float width = 0.0f;
    int weightType = 0;
    bool engine = false;
    bool operator==(const Key&) const = default;
  };
  // The engine for the key, built when needed; null where the full pass is used.
  const mls::MlsEngine* engineFor(const Key& key);
  // The engine for a query at q, or null where the full pass answers it.
  const mls::MlsEngine* engineAt(const Key& key, Point2D q);
  Key keyOf(const Point2DList* points, const WeightParams& params) const;

  std::shared_ptr<EngineShelf> shelf_;
  std::shared_ptr<const mls::MlsEngine> engine_;  // the shelf's engine of the last engine fit
  // Kept results, newest last, with what they were computed for (count: path length asked for).
  struct Kept {
    Key key;
    Point2D probe;
    int count = 0;
    LocalFit fit;
    std::vector<Point2D> path;
  };
  static const Kept* find(const std::vector<Kept>& kept, const Key& key, Point2D probe, int count);
  static void keep(std::vector<Kept>& kept, Kept entry);

  std::vector<Kept> fits_, paths_;
  long computed_ = 0;
};
