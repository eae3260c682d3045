#pragma once
// The whole-set engines of the fit panel: one per (points, kernel, width) and fit model, shared by the
// panel's fits, its diagnostics and its curve view, so that the diagnostics and the curve describe the
// fits that are drawn. Each is built when first asked for and kept while the points, the kernel and the
// width stay the same. The shelf keeps one engine per model (fit/fitModel.h): the probe's fits are
// always quadratic, while the curve view and the diagnostics may use another model at the same time.
//
// A large point set is put in the order of a neighbour index at start-up (app/pointOrder.h); an engine
// over that list shares the index instead of copying the points. Engines answer queries at given
// positions only (no map back to the input order).

#include <memory>

#include "engine/mlsEngine.h"
#include "engine/neighbourIndex.h"
#include "points/point2DList.h"

class EngineShelf {
 public:
  // The engine for these points, kernel, width (> 0 and finite; null otherwise, or without points) and
  // model (with the engine's default scales for ROBUST). The points must not change while the engine is
  // in use (invalidate() after they did).
  std::shared_ptr<const mls::MlsEngine> engineFor(const Point2DList* points, mls::Kernel kernel, double width,
                                                  mls::FitModel model = mls::FitModel::QUADRATIC);
  // An index that NeighbourIndex::sortInPlace made over a point list (see app/pointOrder.h): engines
  // over that list share it. Null: each engine builds its own.
  void shareIndex(std::shared_ptr<const mls::NeighbourIndex> index);
  // Drops the engines and the shared index, e.g. after the points changed in place.
  void invalidate() { shareIndex(nullptr); }
  // The index of the engine built last (null before the first), for tests and measurements.
  const mls::NeighbourIndex* lastIndex() const { return last_ ? &last_->index() : nullptr; }
  // Engines built since construction, for tests and measurements.
  int built() const { return built_; }

 private:
  struct Key {
    const Point2DList* points = nullptr;
    int count = -1;
    mls::Kernel kernel;
    double width = 0.0;
    bool operator==(const Key&) const = default;
  };
  struct Slot {
    Key key;
    std::shared_ptr<const mls::MlsEngine> engine;
  };
  static constexpr int MODELS = 3;  // QUADRATIC, CIRCLE, ROBUST: a slot each
  Slot slots_[MODELS];
  std::shared_ptr<const mls::MlsEngine> last_;
  std::shared_ptr<const mls::NeighbourIndex> index_;
  int built_ = 0;
};
