#include "app/diagnosticsLayer.h"

#include <cstdio>
#include <span>
#include <utility>

#include "app/pointOrder.h"
#include "viewables/textDrawing.h"

namespace {

constexpr int MARGIN = 4;  // pixels between the text and the panel's edges

std::string format(const char* pattern, double value) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

std::vector<std::string> diagnosticsText(const mls::PointFit& fit, const mls::Projection& projection) {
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

DiagnosticsLayer::DiagnosticsLayer() = default;
DiagnosticsLayer::~DiagnosticsLayer() = default;

const mls::MlsEngine* DiagnosticsLayer::engineFor(const Point2DList* points, const WeightParams& params) {
  if (points == keyPoints && points->size() == keyCount && params.width == keyParams.width &&
      params.weightType == keyParams.weightType)
    return engine.get();
  keyPoints = points;
  keyCount = points->size();
  keyParams = params;
  engine.reset();
  const std::optional<mls::Kernel> kernel = mls::Kernel::fromWeightType(params.weightType);
  if (kernel && params.width > 0 && points->size() > 0) {
    mls::WidthRule rule;
    rule.width = params.width;
    const mls::EngineOptions options{.inputOrder = false};  // fits only, no whole-set projection
    if (indexOver(index, *points))
      engine = std::make_unique<mls::MlsEngine>(index, *kernel, rule, options);
    else
      engine = std::make_unique<mls::MlsEngine>(
          std::span<const Point2D>(points->data(), static_cast<std::size_t>(points->size())), *kernel, rule, options);
  }
  return engine.get();
}

void DiagnosticsLayer::shareIndex(std::shared_ptr<const mls::NeighbourIndex> shared) {
  index = std::move(shared);
  engine.reset();
  keyPoints = nullptr;
  keyCount = -1;
}

std::vector<std::string> DiagnosticsLayer::lines(const Point2DList* points, const WeightParams& params,
                                                 const std::vector<Point2D>& probes) {
  std::vector<std::string> all;
  const mls::MlsEngine* e = engineFor(points, params);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (probes.size() > 1) all.push_back("probe " + std::to_string(i));
    if (!e) {
      all.push_back("no fit: no points, or width 0");
      continue;
    }
    const mls::PointFit fit = e->fit(probes[i]);
    const mls::Projection projection = e->project(probes[i], MAX_STEPS, CONVERGED_STEP);
    for (std::string& line : diagnosticsText(fit, projection)) all.push_back(std::move(line));
  }
  return all;
}

void DiagnosticsLayer::draw(const std::vector<std::string>& lines, const int rect[4]) {
  const Point3D black(0.0, 0.0, 0.0), white(1.0, 1.0, 1.0);
  int baseline = rect[1] + rect[3] - MARGIN - textDrawing::LINE_HEIGHT + 3;
  for (const std::string& line : lines) {
    textDrawing::drawOutlinedText(rect[0], rect[0] + rect[2], rect[1], rect[1] + rect[3], rect[0] + MARGIN, baseline,
                                  line.c_str(), black, white);
    baseline -= textDrawing::LINE_HEIGHT;
  }
}
