#pragma once
// Fit diagnostics at the probes, drawn as outlined text in the fit panel's top-left corner: effective
// neighbours, eigenvalue ratio, curvature, RMS residual, whether the fit is stable, and how many
// projection steps it takes until a step moves less than CONVERGED_STEP x width (or that it does not
// converge within MAX_STEPS). The values come from the panel's whole-set engine (app/engineShelf.h),
// the one its fits and curve view use, with the panel's fit model: a model other than the quadratic is
// named in the first line, and the robust model says at each probe whether its reweighting settled or
// fell back to the plain quadratic. An on-screen overlay: left out of captures.

#include <memory>
#include <string>
#include <vector>

#include "points/point2DList.h"
#include "app/engineShelf.h"
#include "app/model/weightedFit.h"
#include "engine/mlsEngine.h"
#include "engine/neighbourIndex.h"

class DiagnosticsLayer {
 public:
  // The projection rule of the diagnostics: the viewer's unbounded steps, until converged.
  static constexpr int MAX_STEPS = mls::ProjectionRule::untilConverged().maxSteps;
  static constexpr double CONVERGED_STEP = mls::ProjectionRule::untilConverged().tolerance;  // times the width

  // shelf: the panel's engines (shared with its fits); null: a shelf of its own.
  explicit DiagnosticsLayer(std::shared_ptr<EngineShelf> shelf = nullptr);
  ~DiagnosticsLayer();

  // The text lines for `probes`, one block per probe (headed "probe i" when there are several).
  std::vector<std::string> lines(const Point2DList* points, const WeightParams& params,
                                 const std::vector<Point2D>& probes, mls::FitModel model = mls::FitModel::QUADRATIC);
  // The shelf's shared index (EngineShelf::shareIndex).
  void shareIndex(std::shared_ptr<const mls::NeighbourIndex> index) { shelf->shareIndex(std::move(index)); }
  // Drops the shelf's engine and shared index, e.g. after the points changed in place.
  void invalidate() { shelf->invalidate(); }
  // Draws `lines` top-left in the viewport rect (x, y, width, height), which must be the GL viewport.
  static void draw(const std::vector<std::string>& lines, const int rect[4]);

 private:
  std::shared_ptr<EngineShelf> shelf;
};

// The lines of one fit and of the projection from the same probe.
std::vector<std::string> diagnosticsText(const mls::PointFit& fit, const mls::Projection& projection);
