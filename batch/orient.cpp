// The orient step of orrelin-mls.

#include "batch/orient.h"

#include <optional>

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
  if (orient) {
    HugePageVector<Point2D> positions(count);
    HugePageVector<double> widths(adaptive ? count : 0);
    for (std::size_t row = 0; row < count; ++row) positions[row] = frame.in(r.point[row]);
    for (std::size_t row = 0; row < widths.size(); ++row) widths[row] = r.width[row] * frame.scale;
    // With --only, only the rows have normals, so only they link: the walk runs over an index of the
    // rows' own points (in input order, as the engine's offsets), not over every point within reach of
    // each row, which in dense data cost a scan of thousands of points a row. Pieces are named by their
    // first row's input index.
    std::optional<mls::NeighbourIndex> own;
    if (rows.subset) {
      HugePageVector<Point2D> offsets(count);
      for (std::size_t row = 0; row < count; ++row) offsets[row] = frame.in(points[rows.input[row]]);
      own.emplace(offsets);
    }
    orientation = mls::orientNormals(own ? *own : engine.index(), r.normal, adaptive ? widths : radius, positions);
    if (rows.subset)
      for (std::uint32_t& piece : orientation.piece) piece = rows.input[piece];
  }
  // The orientation is by row.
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
