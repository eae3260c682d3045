#pragma once
// Which parts of the zero set of an MLS field (engine/field.h) the data support: the pieces to draw
// as the MLS curve.
//
// The field is the signed distance from each position to its own local fit, so it also vanishes
// where no data are: between two pieces of curve (the arms of a spiral, two parallel lines a few
// widths apart) the fits at the positions there average the data on both sides, and their curves
// run through the empty space between them. Such a crossing is not seen by the data: no sample near
// it has a local fit that passes through it.
//
// The rule: a point p of the zero set is supported when one of the SAMPLES samples nearest to p lies
// within REACH widths of p and p lies on that sample's own local fit, i.e. the distance from p to the
// sample's fitted quadratic (along its normal: the field of that fit at p) is at most TOLERANCE widths
// plus SLOPE times the distance from p to the sample (the quadratic departs from the curve the farther
// from where it was fitted). The width is the engine's width at p; a sample whose fit is not stable
// supports nothing. On a curve the data sample densely enough for stable fits, every point lies within
// about half a width of a sample whose fit runs through it, while a crossing between two pieces lies
// across from the samples, off their fits by about its distance from them. The curve still runs on
// past the last sample of an open piece for up to about REACH widths, along its fits.
//
// Measured on the bundled spiral, two noisy parallel lines, a circle and a sine: where the samples are
// dense for the width, points of the true curve lie within 0.05 widths of a nearby sample's fit; where
// the width nears the sample spacing, the curve turns sharply between samples and a few percent of its
// points (at those turns) fall outside the rule; at widths below the sample spacing, where the fits
// at the samples themselves are mostly unstable, so are a third of the few fragments of curve left.
// Crossings between pieces lie off the nearby samples'
// fits by about their distance from those samples. Neither the angle between the normals of the fits
// on the two sides of a crossing (the pieces that meet are often nearly parallel: a fraction of a
// degree apart) nor the distance from the data alone (a crossing between lines two widths apart runs
// up to both lines) separates the two.

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

#include "engine/marchingSquares.h"
#include "engine/mlsEngine.h"

namespace mls {

class CurveSupport {
 public:
  static constexpr int SAMPLES = 3;
  static constexpr double REACH = 1.0;      // widths
  static constexpr double TOLERANCE = 0.1;  // widths
  static constexpr double SLOPE = 0.1;      // per unit of distance from the sample

  // The engine must outlive this object. The fits of the samples are kept for later calls.
  explicit CurveSupport(const MlsEngine& engine) : engine(engine) {}

  // Whether the data support the zero-set point p (see above).
  bool supports(Point2D p);

  // The supported parts of `curve` (polylines as traceLevel gives them): each line is cut at its
  // unsupported points, and a segment is kept when both its ends are supported. A closed line that is
  // supported everywhere stays closed; the parts of one that is not are open lines (the part through
  // its first point is one line). `cancelled`, when set, is asked now and then; true ends the work
  // and the result is empty.
  std::vector<Polyline> filter(const std::vector<Polyline>& curve, const std::function<bool()>& cancelled = {});

 private:
  // The fit at the sample of reordered index k (computed once).
  const PointFit& sampleFit(std::size_t k);

  const MlsEngine& engine;
  std::unordered_map<std::size_t, PointFit> fits;
  std::vector<std::size_t> nearest;  // scratch
};

}  // namespace mls
