#pragma once
// Writers of a traced curve (engine/curveTracer.h) for other programs, headless. Numbers are written
// in the shortest form that reads back to the same double (std::to_chars), in the trace's coordinates
// (rescaleTrace maps a trace made over scaled offsets back to the input's).
// - CSV: a header row "piece,vertex,x,y,nx,ny,curvature,closed", then one row a vertex, pieces and
//   their vertices in order from 0; closed is 1 or 0, the same on every row of a piece. A closed piece
//   does not repeat its first vertex.
// - TXT: the same columns separated by one blank, the header row starting with "# ".
// - GeoJSON: a FeatureCollection with one Feature whose geometry is a MultiLineString, one line a
//   piece (a closed piece's line repeats its first position at the end, as GIS programs expect of a
//   closed line), and properties "closed" and "length" (arrays, one entry a piece) and "pieces".
// - SVG: one path a piece (closed with Z), y pointing up as in the data, the drawing scaled to at most
//   800 pixels a side; open pieces show their two ends as small circles.

#include <optional>
#include <ostream>
#include <string_view>

#include "engine/curveTracer.h"

namespace mls {

enum class CurveFormat { CSV, TXT, GEOJSON, SVG };

// By the file name's extension (case-insensitive): .csv, .txt or .dat, .geojson or .json, .svg;
// nothing for another one.
std::optional<CurveFormat> curveFormatFromName(std::string_view fileName);

void writeCurve(std::ostream& out, const CurveTrace& trace, CurveFormat format);

}  // namespace mls
