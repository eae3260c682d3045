#pragma once
// The curve view of the fit panel: off, the MLS curve, or the curve over the MLS field. Keeps a
// background FieldWorker fed with the panel's current inputs and hands out the newest result that was
// computed for exactly those inputs.
//
// The worker receives the panel's engine (app/engineShelf.h: the one its fits and diagnostics use), the
// kernel and width by value, and what to compute. In the curve state, where no field is drawn, that is
// the curve traced as polylines (engine/curveTracer.h) from the panel's points (every one, or an
// evenly spread subsample of TRACE_SEEDS of a larger set), with vertices at most a quarter of the
// width or TRACE_SPACING pixels apart, whichever is less: smooth at any window size, ending where the
// data end. Over the field it is the grid of sample positions over the panel (one sample every
// SAMPLE_STEP pixels), the field's zero set and its isolines. The points must not change while the
// view is on.
// Any change of state, width, weight type, fit model, panel rectangle or points makes a new request
// with a new generation; until the worker has published a level for it, nothing is shown, so a
// picture is never drawn for parameters other than the current ones. Nothing of this runs while the view is off.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "points/point2DList.h"
#include "app/engineShelf.h"
#include "app/model/weightedFit.h"
#include "engine/fieldWorker.h"
#include "util/panelMapping.h"

class CurveView {
 public:
  enum Mode { OFF = 0, CURVE = 1, CURVE_OVER_FIELD = 2 };
  // Distance between field samples, in pixels.
  static constexpr int SAMPLE_STEP = 2;
  // Largest estimated error of field values filled in instead of fitted, in pixels.
  static constexpr double FILL_TOLERANCE = 0.1;
  // The curve state: the most points the curve is traced from, and the largest distance between its
  // vertices in pixels.
  static constexpr int TRACE_SEEDS = 20000;
  static constexpr double TRACE_SPACING = 4.0;
  // The curve state: the most vertices traced, over all pieces.
  static constexpr std::size_t TRACE_VERTICES = 2'000'000;

  CurveView();
  ~CurveView();

  Mode mode() const { return mode_; }
  // Off -> curve -> curve over field -> off. Turning the view off stops the computation.
  void cycle();
  void setMode(Mode mode);

  // Brings the request up to date with the panel's inputs (cheap when nothing changed), with the
  // panel's engine of the fit model from engines. points must not be null.
  void update(const Point2DList* points, const WeightParams& params, const int rect[4], const PanelMapping& mapping,
              EngineShelf& engines, mls::FitModel model = mls::FitModel::QUADRATIC);
  // The newest result for the inputs of the last update, null while there is none (or the view is off).
  std::shared_ptr<const mls::FieldResult> current() const;
  // The width of the last update's request.
  double width() const { return key.width; }
  // The user is dragging: the computation waits (between rows) until INTERACTION_PAUSE seconds after
  // the last call, so that the frames of the drag keep both cores.
  void interacting();
  static constexpr double INTERACTION_PAUSE = 0.25;
  // True while the worker computes or has work pending.
  bool computing() const { return worker && worker->busy(); }

  // What the panel says while the view has nothing or almost nothing to draw because the fits are
  // unstable: NO_STABLE_FIT when the width is 0, or when the complete field for the last update is
  // stable at fewer than FEW_STABLE of the points within the panel, or (in the curve state) when
  // fewer than FEW_STABLE of the points traced from lie on a traced piece. Empty otherwise (also
  // while the result is being computed, and for no points). An on-screen notice: captures leave it out.
  std::string notice(const Point2DList* points);
  static constexpr double FEW_STABLE = 0.1;
  static constexpr const char* NO_STABLE_FIT = "no stable fit at this width: widen it with the slider";

 private:
  // The points the curve is traced from (shared with the requests).
  std::shared_ptr<const std::vector<Point2D>> seedsFrom(const Point2DList* points);

  struct Key {
    Mode mode = OFF;
    const Point2DList* points = nullptr;
    int count = -1;
    float width = -1.0f;
    int weightType = -1;
    mls::FitModel model = mls::FitModel::QUADRATIC;
    int rect[4] = {0, 0, 0, 0};
    bool operator==(const Key&) const = default;
  };

  Mode mode_ = OFF;
  Key key;
  bool requested = false;        // a request for `key` was made (or it cannot be computed)
  std::uint64_t generation = 0;  // of the last request; 0: none
  std::uint64_t issued = 0;      // generations handed out so far
  std::unique_ptr<mls::FieldWorker> worker;  // made when first needed
  // The points traced from, kept while the points stay the same.
  std::shared_ptr<const std::vector<Point2D>> seeds;
  const Point2DList* seedsOf = nullptr;
  int seedsCount = -1;
  // The notice of the last result it was worked out for.
  std::uint64_t noticeFor = 0;  // generation
  bool fewStable = false;
};

// The share of `points` within the field's grid at whose nearest sample the field is stable (not
// NaN); 1 when no point lies within the grid.
double stableShareAtPoints(const mls::SampleGrid& field, const Point2DList& points);
