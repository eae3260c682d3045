// The orient step of orrelin-mls.

#include "batch/orient.h"

#include "engine/neighbourIndex.h"
#include "engine/normalOrientation.h"

namespace batch {

bool orient(const mls::MlsEngine& engine, const Rows& rows, const std::vector<Point2D>& points, const Frame& frame,
            const std::vector<OutputColumn>& cols, Results& r) {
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
    // Only the rows have normals, so only they link: the walk runs over an index of the rows' own
    // points (in input order, as the engine's offsets), not over every point within reach of each row,
    // which in dense data cost a scan of thousands of points a row. Pieces are named by their first row.
    HugePageVector<Point2D> own(count), positions(count);
    HugePageVector<double> widths(adaptive ? count : 0, 0.0);
    for (std::size_t row = 0; row < count; ++row) {
      own[row] = frame.in(points[rows.input[row]]);
      positions[row] = frame.in(r.point[row]);
      if (adaptive) widths[row] = r.width[row] * frame.scale;
    }
    const mls::NeighbourIndex index(own);
    orientation = mls::orientNormals(index, r.normal, adaptive ? widths : radius, positions);
    for (std::uint32_t& piece : orientation.piece) piece = rows.input[piece];
  }
  // Both orientations are by row.
  if (orient && !r.curvature.empty())
    for (std::size_t row = 0; row < count; ++row)
      if (orientation.flipped[row]) r.curvature[row] = -r.curvature[row];
  if (wants(cols, Quantity::PIECE)) {
    r.piece.resize(count);
    for (std::size_t row = 0; row < count; ++row) r.piece[row] = orientation.piece[row];
  }
  return orient;
}

}  // namespace batch
