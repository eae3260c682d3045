#include "engine/curveSupport.h"

#include <cmath>

#include "engine/field.h"
#include "engine/neighbourIndex.h"

namespace mls {

namespace {

// Points between two questions to `cancelled`.
constexpr int POINTS_PER_CHECK = 64;

}  // namespace

const PointFit& CurveSupport::sampleFit(std::size_t k) {
  auto found = fits.find(k);
  if (found == fits.end()) found = fits.emplace(k, engine.fit(engine.index().points()[k])).first;
  return found->second;
}

bool CurveSupport::supports(Point2D p) {
  const double width = engine.widthAt(p);
  if (!(width > 0) || !std::isfinite(width)) return false;
  engine.index().nearest(p, SAMPLES, nearest);
  for (std::size_t k : nearest) {
    const double distance = (engine.index().points()[k] - p).length();
    if (!(distance <= REACH * width)) break;  // nearest first
    // NaN (an unstable fit) compares false.
    if (std::abs(fieldValue(sampleFit(k), p)) <= TOLERANCE * width + SLOPE * distance) return true;
  }
  return false;
}

std::vector<Polyline> CurveSupport::filter(const std::vector<Polyline>& curve, const std::function<bool()>& cancelled) {
  std::vector<Polyline> kept;
  int checked = 0;
  std::vector<char> supported;
  for (const Polyline& line : curve) {
    const bool closed = line.size() > 2 && line.front() == line.back();
    const std::size_t count = closed ? line.size() - 1 : line.size();  // distinct points
    supported.assign(count, 0);
    std::size_t unsupported = count;  // the first unsupported point; count when there is none
    for (std::size_t i = 0; i < count; ++i) {
      if (cancelled && checked++ % POINTS_PER_CHECK == 0 && cancelled()) return {};
      supported[i] = supports(line[i]);
      if (!supported[i] && unsupported == count) unsupported = i;
    }
    if (unsupported == count) {
      kept.push_back(line);
      continue;
    }
    // Runs of supported points, from the first unsupported one on (around a closed line, so that
    // the run through its first point stays one line).
    const std::size_t start = closed ? unsupported : 0;
    Polyline run;
    const auto end = [&] {
      if (run.size() >= 2) kept.push_back(std::move(run));
      run.clear();
    };
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t i = (start + n) % count;
      if (supported[i])
        run.push_back(line[i]);
      else
        end();
    }
    end();
  }
  return kept;
}

}  // namespace mls
