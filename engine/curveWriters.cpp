// Text of the formats a traced curve is written in.

#include "engine/curveWriters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace mls {

namespace {

// Shortest round-trip form; JSON has no token for a number that is not finite.
void number(std::string& out, double v, bool json = false) {
  if (json && !std::isfinite(v)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // 32 always suffice. to_chars writes no terminating null, hence the append up to result.ptr.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}

// One row a vertex, gathered in a string and handed to the stream in blocks. Values go through
// number() without its JSON flag, so one that is not finite appears as to_chars spells it (nan,
// inf) and the row keeps its eight columns.
void writeTable(std::ostream& out, const CurveTrace& trace, bool csv) {
  const char separator = csv ? ',' : ' ';
  std::string text = csv ? "" : "# ";
  bool first = true;
  for (const char* column : {"piece", "vertex", "x", "y", "nx", "ny", "curvature", "closed"}) {
    if (!first) text += separator;
    text += column;
    first = false;
  }
  text += '\n';
  for (std::size_t a = 0; a < trace.pieces.size(); ++a) {
    const CurvePiece& piece = trace.pieces[a];
    for (std::size_t k = 0; k < piece.vertices.size(); ++k) {
      const CurveVertex& v = piece.vertices[k];
      text += std::to_string(a);
      text += separator;
      text += std::to_string(k);
      for (double value : {v.position.x, v.position.y, v.normal.x, v.normal.y, v.curvature}) {
        text += separator;
        number(text, value);
      }
      text += separator;
      text += piece.closed ? '1' : '0';
      text += '\n';
      // Tested after a whole row, so the text held exceeds 65536 characters by less than one row.
      if (text.size() > (1 << 16)) {
        out << text;
        text.clear();
      }
    }
  }
  out << text;
}

void writeGeoJson(std::ostream& out, const CurveTrace& trace) {
  std::string text = "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"geometry\":"
                     "{\"type\":\"MultiLineString\",\"coordinates\":[";
  auto position = [&](Point2D p) {
    text += '[';
    number(text, p.x, true);
    text += ',';
    number(text, p.y, true);
    text += ']';
  };
  for (std::size_t a = 0; a < trace.pieces.size(); ++a) {
    const CurvePiece& piece = trace.pieces[a];
    // A piece without vertices still writes its pair of brackets, so that line a of the geometry
    // matches entry a of the arrays "closed" and "length" below.
    text += a ? ",\n[" : "\n[";
    for (std::size_t k = 0; k < piece.vertices.size(); ++k) {
      if (k) text += ',';
      position(piece.vertices[k].position);
    }
    // front() needs at least one vertex. Vertices A, B, C of a closed piece come out as A, B, C,
    // A.
    if (piece.closed && !piece.vertices.empty()) {
      text += ',';
      position(piece.vertices.front().position);
    }
    text += ']';
    // Tested once a piece, so the text can grow to the size of the longest piece.
    if (text.size() > (1 << 16)) {
      out << text;
      text.clear();
    }
  }
  text += "]},\"properties\":{\"pieces\":" + std::to_string(trace.pieces.size()) + ",\"closed\":[";
  for (std::size_t a = 0; a < trace.pieces.size(); ++a) text += std::string(a ? "," : "") + (trace.pieces[a].closed ? "true" : "false");
  text += "],\"length\":[";
  for (std::size_t a = 0; a < trace.pieces.size(); ++a) {
    if (a) text += ',';
    number(text, trace.pieces[a].length, true);
  }
  text += "]}}]}\n";
  out << text;
}

// Two passes over the vertices: the first finds the bounds, from which scale and offsets follow,
// the second draws with them.
void writeSvg(std::ostream& out, const CurveTrace& trace) {
  // Inverted bounds, so that the first finite vertex sets all four; if none comes, lower.x stays
  // above upper.x, which the test after the loop detects.
  Point2D lower(INFINITY, INFINITY), upper(-INFINITY, -INFINITY);
  for (const CurvePiece& piece : trace.pieces)
    for (const CurveVertex& v : piece.vertices) {
      if (!isFinite(v.position)) continue;
      lower = {std::min(lower.x, v.position.x), std::min(lower.y, v.position.y)};
      upper = {std::max(upper.x, v.position.x), std::max(upper.y, v.position.y)};
    }
  if (!(lower.x <= upper.x)) lower = upper = Point2D(0, 0);
  double extent = std::max(upper.x - lower.x, upper.y - lower.y);
  // A single point has no extent; 1 keeps the division below finite and gives a square of 0.04 *
  // 800 / 1.04, about 31 pixels.
  if (!(extent > 0)) extent = 1;
  // Drawn in pixels: x' = (x - x0) s, y' = (y1 - y) s, with a margin of 2 % of the extent.
  const double margin = 0.02 * extent;
  // The longer side with both margins becomes 800 pixels. For data 10 wide and 5 high the margin
  // is 0.2, s = 800 / 10.4 = 76.9, and the drawing is 800 by about 415 pixels.
  const double s = 800 / (extent + 2 * margin);
  const double x0 = lower.x - margin, y1 = upper.y + margin;
  const double widthPx = (upper.x - lower.x + 2 * margin) * s, heightPx = (upper.y - lower.y + 2 * margin) * s;
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  number(text, widthPx);
  text += "\" height=\"";
  number(text, heightPx);
  text += "\" viewBox=\"0 0 ";
  number(text, widthPx);
  text += ' ';
  number(text, heightPx);
  text += "\">\n<g fill=\"none\" stroke=\"black\" stroke-width=\"1.5\" stroke-linejoin=\"round\">\n";
  auto point = [&](Point2D p) {
    number(text, (p.x - x0) * s);
    text += ' ';
    number(text, (y1 - p.y) * s);
  };
  for (std::size_t a = 0; a < trace.pieces.size(); ++a) {
    const CurvePiece& piece = trace.pieces[a];
    text += "<path id=\"piece" + std::to_string(a) + "\" d=\"";
    for (std::size_t k = 0; k < piece.vertices.size(); ++k) {
      text += k ? " L " : "M ";
      point(piece.vertices[k].position);
    }
    // Z draws the seam back to the first vertex, so that vertex is not repeated here as it is in
    // GeoJSON.
    if (piece.closed) text += " Z";
    text += "\"/>\n";
    if (text.size() > (1 << 16)) {
      out << text;
      text.clear();
    }
  }
  // SVG paints in document order: the circles come after the paths to lie on top of them.
  text += "</g>\n<g fill=\"red\" stroke=\"none\">\n";
  for (const CurvePiece& piece : trace.pieces) {
    // Skipping empty pieces keeps front() and back() valid. An open piece of one vertex gets two
    // coinciding circles.
    if (piece.closed || piece.vertices.empty()) continue;
    for (const CurveVertex* end : {&piece.vertices.front(), &piece.vertices.back()}) {
      text += "<circle cx=\"";
      number(text, (end->position.x - x0) * s);
      text += "\" cy=\"";
      number(text, (y1 - end->position.y) * s);
      text += "\" r=\"3\"/>\n";
    }
  }
  text += "</g>\n</svg>\n";
  out << text;
}

}  // namespace

std::optional<CurveFormat> curveFormatFromName(std::string_view fileName) {
  // The last dot counts: "a.b.CSV" gives csv. With a dot only in a directory, as in
  // "out.svg/curve", the extension is "svg/curve", which matches no format.
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension(fileName.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "csv") return CurveFormat::CSV;
  if (extension == "txt" || extension == "dat") return CurveFormat::TXT;
  if (extension == "geojson" || extension == "json") return CurveFormat::GEOJSON;
  if (extension == "svg") return CurveFormat::SVG;
  return std::nullopt;
}

void writeCurve(std::ostream& out, const CurveTrace& trace, CurveFormat format) {
  switch (format) {
    case CurveFormat::CSV: return writeTable(out, trace, true);
    case CurveFormat::TXT: return writeTable(out, trace, false);
    case CurveFormat::GEOJSON: return writeGeoJson(out, trace);
    case CurveFormat::SVG: return writeSvg(out, trace);
  }
}

}  // namespace mls
