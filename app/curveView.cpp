/*
 * Turns the panel's inputs into numbered requests for a background worker and hands back only a
 * result that carries the newest number. An update compares the inputs with the last key, cancels
 * work for the old ones and asks for either a traced curve or a sampled field. Drawing code then
 * polls for the matching result, and the notice is judged from the finished one. Generation 0
 * stands for nothing to show, and the worker stays null until the first request that can be
 * computed.
 */
#include "app/curveView.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/fieldColours.h"

CurveView::CurveView() = default;
CurveView::~CurveView() = default;

void CurveView::cycle() { setMode(static_cast<Mode>((mode_ + 1) % 3)); }

void CurveView::setMode(Mode mode) {
  mode_ = mode;
  if (mode_ == OFF) {
    if (worker) worker->cancel();
    // Dropping the request makes the next update after switching on compute again even when its
    // key is unchanged, because the cancelled work may never have finished.
    requested = false;
    generation = 0;
  }
}

void CurveView::update(const Point2DList* points, const WeightParams& params, const int rect[4],
                       const PanelMapping& mapping, EngineShelf& engines, mls::FitModel model) {
  if (mode_ == OFF) return;
  const Key now{mode_, points, points->size(), params.width, params.weightType, model,
                {rect[0], rect[1], rect[2], rect[3]}};
  if (requested && now == key) return;
  key = now;
  // Set before the checks below, so inputs that cannot be computed are also remembered and not
  // examined again at each call.
  requested = true;
  if (worker) worker->cancel();
  generation = 0;

  const std::optional<mls::Kernel> kernel = mls::Kernel::fromWeightType(params.weightType);
  if (!kernel || !(params.width > 0) || rect[2] <= 0 || rect[3] <= 0 || points->size() == 0) return;

  mls::FieldRequest request;
  // The counter is not reset when the view goes off, so a late result of an earlier request cannot
  // match a newer one.
  request.generation = generation = ++issued;
  request.engine = engines.engineFor(points, *kernel, params.width, model);
  request.kernel = *kernel;
  request.width = params.width;
  if (mode_ == CURVE) {
    request.output = mls::FieldRequest::Output::TRACED_CURVE;
    request.seeds = seedsFrom(points);
    // At width 0.125 and 100 pixels per world unit this is min(0.03125, 0.04) = 0.03125.
    request.trace.spacing = std::min(0.25 * params.width, TRACE_SPACING / static_cast<double>(mapping.scale));
    request.trace.maxVertices = TRACE_VERTICES;
    if (!worker) worker = std::make_unique<mls::FieldWorker>();
    worker->request(std::move(request));
    return;
  }
  // Samples at every SAMPLE_STEP-th pixel from the panel's bottom-left corner, covering it.
  const int columns = (rect[2] + SAMPLE_STEP - 1) / SAMPLE_STEP + 1;
  // Rounding up and adding one makes the last sample reach or pass the edge: 101 pixels at step 2
  // give 102 / 2 + 1 = 52 samples, the last at pixel 102.
  const int rows = (rect[3] + SAMPLE_STEP - 1) / SAMPLE_STEP + 1;
  const Point2D origin = mapping.toWorld(Point2D(rect[0], rect[1]));
  const double spacing = SAMPLE_STEP / static_cast<double>(mapping.scale);
  request.grid = mls::SampleGrid(origin, {spacing, spacing}, columns, rows);
  // Five levels: the first, every 32 pixels, is quick; far from the curve the field is filled in, near
  // it to within FILL_TOLERANCE pixels of the fits, and beyond the colour map's saturation (where
  // neither colour nor isolines change) it need only stay beyond.
  request.options.levels = 5;
  request.options.farFactor = 2.0;
  request.options.fillTolerance = FILL_TOLERANCE / static_cast<double>(mapping.scale);
  request.options.farValue = fieldColours::SATURATION_WIDTHS * params.width;
  for (double level : fieldColours::ISOLEVELS) request.isolevels.push_back(level * params.width);

  if (!worker) worker = std::make_unique<mls::FieldWorker>();
  worker->request(std::move(request));
}

std::shared_ptr<const std::vector<Point2D>> CurveView::seedsFrom(const Point2DList* points) {
  if (seeds && seedsOf == points && seedsCount == points->size()) return seeds;
  // Every stride-th point: a large set is in the order of its neighbour index (app/pointOrder.h), so
  // these spread over all of it.
  const int count = points->size();
  // Rounded up to keep within the limit: 50000 points give stride 3 and 16667 seeds. The list must
  // not be empty, as the stride would be 0 and is divided by below; update returns early for that
  // case.
  const int stride = (count + TRACE_SEEDS - 1) / TRACE_SEEDS;
  auto chosen = std::make_shared<std::vector<Point2D>>();
  chosen->reserve(static_cast<std::size_t>(count / stride + 1));
  for (int i = 0; i < count; i += stride) chosen->push_back((*points)[i]);
  seeds = std::move(chosen);
  seedsOf = points;
  seedsCount = count;
  return seeds;
}

void CurveView::interacting() {
  if (worker) worker->pauseFor(INTERACTION_PAUSE);
}

std::shared_ptr<const mls::FieldResult> CurveView::current() const {
  if (mode_ == OFF || !worker || generation == 0) return nullptr;
  std::shared_ptr<const mls::FieldResult> result = worker->latest();
  if (!result || result->generation != generation) return nullptr;
  return result;
}

std::string CurveView::notice(const Point2DList* points) {
  if (mode_ == OFF || !points || points->size() == 0) return "";
  if (!(key.width > 0)) return requested ? NO_STABLE_FIT : "";
  const std::shared_ptr<const mls::FieldResult> result = current();
  if (!result || !result->complete()) return "";
  // The share is worked out once per generation, since going through the points at every redraw
  // would be wasteful. Issued generations start at 1, so the initial 0 matches none.
  if (noticeFor != result->generation) {
    noticeFor = result->generation;
    fewStable = (result->traced ? result->placedShare : stableShareAtPoints(result->field, *points)) < FEW_STABLE;
  }
  return fewStable ? NO_STABLE_FIT : "";
}

double stableShareAtPoints(const mls::SampleGrid& field, const Point2DList& points) {
  if (field.columns <= 0 || field.rows <= 0 || !(field.spacing.x > 0) || !(field.spacing.y > 0)) return 1.0;
  int inside = 0, stable = 0;
  for (int k = 0; k < points.size(); ++k) {
    const double i = std::round((points[k].x - field.origin.x) / field.spacing.x);
    const double j = std::round((points[k].y - field.origin.y) / field.spacing.y);
    // Tested on the doubles before the casts, since converting an out-of-range value to int is
    // undefined; the negated form also skips NaN coordinates.
    if (!(i >= 0 && i < field.columns && j >= 0 && j < field.rows)) continue;
    ++inside;
    stable += !std::isnan(field.at(static_cast<int>(i), static_cast<int>(j)));
  }
  return inside ? static_cast<double>(stable) / inside : 1.0;
}
