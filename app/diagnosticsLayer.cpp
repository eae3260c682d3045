/*
 * Turns the fits at the probe points into lines of text and draws them down the panel from its top
 * left corner. For each probe the engine taken from the shelf gives a fit and a projection run
 * until convergence, which are formatted together. Making the lines is separate from drawing them,
 * so the text can be had without any drawing.
 */
#include "app/diagnosticsLayer.h"

#include <cstdio>
#include <span>
#include <utility>

#include "app/pointOrder.h"
#include "viewables/textDrawing.h"

namespace {

constexpr int MARGIN = 4;  // pixels between the text and the panel's edges

// The pattern must hold exactly one conversion for a double, which is why step counts are printed
// with %.0f. Text beyond 95 characters is cut off.
std::string format(const char* pattern, double value) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

std::vector<std::string> diagnosticsText(const mls::PointFit& fit, const mls::Projection& projection) {
  // Without a finite line the other figures mean nothing, so this one line replaces them all.
  if (!fit.local.line.isFinite()) return {"no fit: no weight near the probe"};
  const mls::FitDiagnostics& d = fit.diagnostics;
  std::vector<std::string> lines = {
      format("effective neighbours %.6g", d.effectiveNeighbours),
      format("eigenvalue ratio %.6g", d.eigenvalueRatio),
      format("curvature %.6g", d.curvature),
      format("RMS residual %.6g", d.rmsResidual),
      d.stable ? "stable yes" : "stable no",
  };
  if (projection.converged) {
    lines.push_back(format("projection converged in %.0f step", projection.steps) + (projection.steps == 1 ? "" : "s"));
  } else {
    lines.push_back(format("projection not converged in %.0f", DiagnosticsLayer::MAX_STEPS));
  }
  return lines;
}

// Within the initialiser the name means the parameter, not the member it hides. A null shelf is
// replaced by a new one, so the member can be used unchecked.
DiagnosticsLayer::DiagnosticsLayer(std::shared_ptr<EngineShelf> shelf)
    : shelf(shelf ? std::move(shelf) : std::make_shared<EngineShelf>()) {}
DiagnosticsLayer::~DiagnosticsLayer() = default;

std::vector<std::string> DiagnosticsLayer::lines(const Point2DList* points, const WeightParams& params,
                                                 const std::vector<Point2D>& probes, mls::FitModel model) {
  std::vector<std::string> all;
  if (model != mls::FitModel::QUADRATIC) all.push_back(std::string("fit model ") + mls::fitModelName(model));
  const std::optional<mls::Kernel> kernel = mls::Kernel::fromWeightType(params.weightType);
  const std::shared_ptr<const mls::MlsEngine> e =
      kernel ? shelf->engineFor(points, *kernel, params.width, model) : nullptr;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (probes.size() > 1) all.push_back("probe " + std::to_string(i));
    // One engine serves all probes; when there is none, each probe still gets its own line, so the
    // headings stay matched.
    if (!e) {
      all.push_back("no fit: no points, or width 0");
      continue;
    }
    const mls::PointFit fit = e->fit(probes[i]);
    const mls::Projection projection = e->project(probes[i], mls::ProjectionRule::untilConverged());
    for (std::string& line : diagnosticsText(fit, projection)) all.push_back(std::move(line));
    if (model == mls::FitModel::ROBUST && fit.local.line.isFinite())
      all.push_back(fit.diagnostics.robustFallback ? "robust reweighting unsettled: plain quadratic"
                                                   : "robust reweighting settled");
  }
  return all;
}

void DiagnosticsLayer::draw(const std::vector<std::string>& lines, const int rect[4]) {
  const Point3D black(0.0, 0.0, 0.0), white(1.0, 1.0, 1.0);
  // The panel's y grows upwards: rect[1] + rect[3] is the top edge, and each further line lowers
  // the baseline.
  int baseline = rect[1] + rect[3] - MARGIN - textDrawing::LINE_HEIGHT + 3;
  for (const std::string& line : lines) {
    textDrawing::drawOutlinedText(rect[0], rect[0] + rect[2], rect[1], rect[1] + rect[3], rect[0] + MARGIN, baseline,
                                  line.c_str(), black, white);
    baseline -= textDrawing::LINE_HEIGHT;
  }
}
