// The orient step of orrelin-mls.

#include "batch/orient.h"

#include <limits>

#include "engine/neighbourIndex.h"
#include "engine/normalOrientation.h"

namespace batch {

bool orient(const mls::MlsEngine& engine, const Rows& rows, std::size_t n, const Frame& frame,
            const std::vector<OutputColumn>& cols, Results& r) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  const bool orient = wants(cols, Quantity::NX) || wants(cols, Quantity::NY) || wants(cols, Quantity::CURVATURE) ||
                      wants(cols, Quantity::PIECE);
  const bool adaptive = frame.width.neighbours > 0;
  const std::size_t count = rows.count;
  HugePageVector<double> radius = adaptive ? HugePageVector<double>() : HugePageVector<double>{frame.width.width};
  mls::NormalOrientation orientation;
  if (!orient) {
    // Nothing written depends on the orientation.
  } else if (!rows.subset) {
    HugePageVector<Point2D> offsets(count);
    HugePageVector<double> widths(adaptive ? count : 0);
    for (std::size_t row = 0; row < count; ++row) offsets[row] = frame.in(r.point[row]);
    for (std::size_t row = 0; row < widths.size(); ++row) widths[row] = r.width[row] * frame.scale;
    orientation = mls::orientNormals(engine.index(), r.normal, adaptive ? widths : radius, offsets);
  } else {
    HugePageVector<Point2D> normals(n, Point2D(NaN, NaN)), positions(n, Point2D(NaN, NaN));
    HugePageVector<double> widths(adaptive ? n : 0, 0.0);
    for (std::size_t row = 0; row < count; ++row) {
      normals[rows.input[row]] = r.normal[row];
      positions[rows.input[row]] = frame.in(r.point[row]);
      if (adaptive) widths[rows.input[row]] = r.width[row] * frame.scale;
    }
    orientation = mls::orientNormals(engine.index(), normals, adaptive ? widths : radius, positions);
    for (std::size_t row = 0; row < count; ++row) r.normal[row] = normals[rows.input[row]];
  }
  if (orient && !r.curvature.empty())
    for (std::size_t row = 0; row < count; ++row)
      if (orientation.flipped[rows.inputOf(row)]) r.curvature[row] = -r.curvature[row];
  if (wants(cols, Quantity::PIECE)) {
    r.piece.resize(count);
    for (std::size_t row = 0; row < count; ++row) r.piece[row] = orientation.piece[rows.inputOf(row)];
  }
  return orient;
}

}  // namespace batch
