/*
 * Draws a PanelFigure as a PDF or SVG page with cairo and gives the file its final name only once
 * it is complete. writeFigure opens a temporary file beside the target, drawFigure paints the
 * layers from back to front, and cairo sends its output through writeChunk into the Sink. Any
 * failure on the way leads to a false result and the temporary file's removal. nextFigureName only
 * proposes a name: the hard link at the end decides, and fails if the name has been used
 * meanwhile. The ring count reported to callers and the choice between circles and an image both
 * come from ringsOnPage, so they agree.
 */
#include "app/figureWriter.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/fieldColours.h"
#include "app/fieldLayer.h"
#include "app/pathLayer.h"
#include "app/ringImage.h"

namespace {

constexpr double RING_RADIUS = 3.5;  // the middle of the panel's ring, from 2 to 5 pixels
constexpr double RING_WIDTH = 3.0;
constexpr double DISC_RADIUS = 5.0;
// The ring image: image pixels per panel pixel, and the most pixels along its longer side.
constexpr double RING_IMAGE_SCALE = 2.0;
constexpr double RING_IMAGE_LARGEST = 4096.0;

// The page's size in points: the panel's, or one point for a side squeezed to nothing.
double pageWidth(const PanelFigure& f) { return std::max(f.rect[2], 1); }
double pageHeight(const PanelFigure& f) { return std::max(f.rect[3], 1); }

// Page coordinates of a window pixel: from the panel's top-left corner, y down.
class Page {
 public:
  // Window y runs upwards, so the panel's top edge is its bottom plus its height. For a panel at
  // (100, 50) with height 400, top is 450 and window pixel (110, 440) lands at (10, 10) on the
  // page.
  explicit Page(const PanelFigure& f) : left(f.rect[0]), top(f.rect[1] + f.rect[3]), mapping(f.mapping) {}
  Point2D fromWindow(Point2D p) const { return {p.x - left, top - p.y}; }
  Point2D fromWorld(Point2D p) const { return fromWindow(mapping.toScreen(p)); }

 private:
  double left, top;
  PanelMapping mapping;
};

void setColour(cairo_t* cr, const Point3D& c) { cairo_set_source_rgb(cr, c.x, c.y, c.z); }

// Leaves the path current without drawing it, so the caller can close it, and must set colour and
// width before stroking. No points give an empty path.
void polyline(cairo_t* cr, const std::vector<Point2D>& points) {
  cairo_new_path(cr);
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k == 0)
      cairo_move_to(cr, points[k].x, points[k].y);
    else
      cairo_line_to(cr, points[k].x, points[k].y);
  }
}

void disc(cairo_t* cr, Point2D centre, double radius, const Point3D& colour) {
  cairo_new_path(cr);
  cairo_arc(cr, centre.x, centre.y, radius, 0, 2 * M_PI);
  cairo_close_path(cr);
  setColour(cr, colour);
  cairo_fill(cr);
}

void strokeLines(cairo_t* cr, const Page& page, const std::vector<mls::Polyline>& lines, const Point3D& colour,
                 double width) {
  for (const mls::Polyline& line : lines) {
    std::vector<Point2D> onPage;
    for (const Point2D& p : line) onPage.push_back(page.fromWorld(p));
    polyline(cr, onPage);
    setColour(cr, colour);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
  }
}

// Traced pieces: each a stroked path (closed when the piece is), and a filled disc at each end of an
// open piece, as the panel draws them.
void strokePieces(cairo_t* cr, const Page& page, const std::vector<mls::CurvePiece>& pieces, const Point3D& colour,
                  double width) {
  for (const mls::CurvePiece& piece : pieces) {
    if (piece.vertices.empty()) continue;
    std::vector<Point2D> onPage;
    for (const mls::CurveVertex& v : piece.vertices) onPage.push_back(page.fromWorld(v.position));
    polyline(cr, onPage);
    if (piece.closed) cairo_close_path(cr);
    setColour(cr, colour);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
  }
  // Discs come after all the strokes, so no piece's line runs over another piece's end.
  for (const mls::CurvePiece& piece : pieces) {
    if (piece.closed || piece.vertices.empty()) continue;
    disc(cr, page.fromWorld(piece.vertices.front().position), CURVE_END_RADIUS, colour);
    disc(cr, page.fromWorld(piece.vertices.back().position), CURVE_END_RADIUS, colour);
  }
}

// The field as an image whose pixel centres lie on the samples, row 0 at the top.
void fieldImage(cairo_t* cr, const Page& page, const PanelFigure& f) {
  // Needs f.curve to be set; drawFigure checks that before calling.
  const mls::SampleGrid& field = f.curve->field;
  if (field.columns <= 0 || field.rows <= 0) return;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, field.columns, field.rows);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return;
  }
  // Cairo requires a flush before its pixels are written directly, and cairo_surface_mark_dirty
  // afterwards.
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int row = 0; row < field.rows; ++row) {
    // Rows are found by the stride, which cairo chooses and which may exceed four bytes times the
    // columns.
    auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
    for (int i = 0; i < field.columns; ++i) {
      std::uint8_t rgba[4];
      // Field rows go up with y while image rows go down: with 5 rows, image row 0 takes field row
      // 4.
      fieldColours::fieldColour(field.at(i, field.rows - 1 - row), f.width, rgba);
      // ARGB32 stores colours already multiplied by alpha; adding 127 makes the integer division
      // round to nearest. A component of 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
      const auto premultiplied = [&](int c) { return static_cast<std::uint32_t>((rgba[c] * rgba[3] + 127) / 255); };
      out[i] =
          static_cast<std::uint32_t>(rgba[3]) << 24 | premultiplied(0) << 16 | premultiplied(1) << 8 | premultiplied(2);
    }
  }
  cairo_surface_mark_dirty(image);

  // The top row's samples lie at origin.y + (rows - 1) * spacing.y; half a sample more reaches the
  // image's upper edge.
  const Point2D topLeft =
      page.fromWorld({field.origin.x - field.spacing.x / 2, field.origin.y + (field.rows - 0.5) * field.spacing.y});
  const double pixelsPerSampleX = f.mapping.scale * field.spacing.x;
  const double pixelsPerSampleY = f.mapping.scale * field.spacing.y;
  cairo_save(cr);
  cairo_translate(cr, topLeft.x, topLeft.y);
  // From here one user unit is one image pixel, so a rectangle of columns by rows covers the whole
  // image.
  cairo_scale(cr, pixelsPerSampleX, pixelsPerSampleY);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  // Without padding, bilinear filtering would fade the outermost half pixel into transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, field.columns, field.rows);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

// Page positions of the rings that show on the page.
std::vector<Point2D> ringsOnPage(const PanelFigure& f) {
  std::vector<Point2D> centres;
  if (f.rect[2] <= 0 || f.rect[3] <= 0) return centres;
  const Page page(f);
  // A ring reaches 3.5 + 3 / 2 = 5 points from its centre, so one centred 4 points outside the
  // page still shows and is kept, while one 5 points outside is dropped.
  const double reach = RING_RADIUS + RING_WIDTH / 2;
  for (const Point2D& p : f.points) {
    const Point2D c = page.fromWorld(p);
    if (c.x > -reach && c.x < f.rect[2] + reach && c.y > -reach && c.y < f.rect[3] + reach) centres.push_back(c);
  }
  return centres;
}

// The rings as one image layer over the page, at RING_IMAGE_SCALE image pixels per point. False when
// the image could not be made.
bool ringImageLayer(cairo_t* cr, const std::vector<Point2D>& centres, int width, int height) {
  // The cap on the longer side wins for large panels: 800 points give scale 2 and 1600 pixels,
  // 8192 points give scale 0.5 and 4096 pixels. The caller must pass sizes above 0.
  const double scale = std::min(RING_IMAGE_SCALE, RING_IMAGE_LARGEST / std::max(width, height));
  const RingImage rings = ringImage(centres, width, height, scale);
  if (rings.width <= 0 || rings.height <= 0) return false;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rings.width, rings.height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return false;
  }
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  // Copied row by row because the ring pixels are packed while the surface has its own stride. The
  // values go in unchanged, so ringImage must deliver them in cairo's ARGB32 form.
  for (int row = 0; row < rings.height; ++row)
    std::copy_n(&rings.pixels[static_cast<std::size_t>(row) * rings.width], rings.width,
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride));
  cairo_surface_mark_dirty(image);
  cairo_save(cr);
  // Undoes the image scale, so that the layer covers the page at its size in points.
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, rings.width, rings.height);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
  return true;
}

// False when part of the figure could not be drawn.
bool drawFigure(cairo_t* cr, const PanelFigure& f) {
  const double w = pageWidth(f), h = pageHeight(f);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // A panel squeezed to nothing shows nothing (and has no mapping to place anything with).
  if (f.rect[2] <= 0 || f.rect[3] <= 0) return true;
  const Page page(f);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  // Rings: vector circles, or one image when there are more than RING_IMAGE_THRESHOLD on the page.
  const std::vector<Point2D> rings = ringsOnPage(f);
  if (rings.size() > static_cast<std::size_t>(RING_IMAGE_THRESHOLD)) {
    // Giving up here makes writeFigure discard the file instead of leaving a figure without its
    // rings.
    if (!ringImageLayer(cr, rings, f.rect[2], f.rect[3])) return false;
  } else {
    cairo_set_line_width(cr, RING_WIDTH);
    cairo_set_source_rgb(cr, 0, 0, 1);
    for (const Point2D& c : rings) {
      cairo_new_path(cr);
      cairo_arc(cr, c.x, c.y, RING_RADIUS, 0, 2 * M_PI);
      cairo_close_path(cr);
      cairo_stroke(cr);
    }
  }

  // Curve view.
  if (f.curve) {
    if (f.showField) {
      fieldImage(cr, page, f);
      const std::size_t levels = std::size(fieldColours::ISOLEVELS);
      // Isolines are matched to ISOLEVELS by position, and the sign of the level picks the colour.
      // The second bound keeps the lookup inside the table if there are more isoline sets than
      // levels.
      for (std::size_t k = 0; k < f.curve->isolines.size() && k < levels; ++k) {
        const Point3D& colour =
            fieldColours::ISOLEVELS[k] < 0 ? fieldColours::ISOLINE_BELOW : fieldColours::ISOLINE_ABOVE;
        strokeLines(cr, page, f.curve->isolines[k], colour, ISOLINE_WIDTH);
      }
    }
    if (f.curve->traced)
      strokePieces(cr, page, f.curve->pieces, fieldColours::CURVE, CURVE_LINE_WIDTH);
    else
      strokeLines(cr, page, f.curve->curve, fieldColours::CURVE, CURVE_LINE_WIDTH);
  }

  // Fits.
  for (const FitShape& fit : f.fits) {
    // Fit shapes are already in window pixels, unlike the points, curves, paths and probes, which
    // are in world coordinates and go through the mapping.
    polyline(cr, {page.fromWindow(fit.lineStart), page.fromWindow(fit.lineEnd)});
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, f.lineWidth);
    cairo_stroke(cr);
    // An empty quadratic means that only the line is drawn. The strip reuses the line width set
    // above, which a stroke leaves in place.
    if (!fit.quadratic.empty()) {
      std::vector<Point2D> strip;
      for (const Point2D& p : fit.quadratic) strip.push_back(page.fromWindow(p));
      polyline(cr, strip);
      cairo_set_source_rgb(cr, 0, 1, 0);
      cairo_stroke(cr);
    }
  }

  // Paths and probes, probe by probe.
  for (std::size_t i = 0; i < f.probes.size(); ++i) {
    for (const PanelFigure::Path& path : f.paths) {
      // A path belongs to a probe when both coordinates are exactly equal, so they must be copies
      // of the same values. The first such path with points is drawn and the rest are passed over.
      if (path.probe.x != f.probes[i].x || path.probe.y != f.probes[i].y || path.points.empty()) continue;
      // The path's points do not include its start, so the strip begins at the probe itself.
      std::vector<Point2D> strip = {page.fromWorld(path.probe)};
      for (const Point2D& p : path.points) strip.push_back(page.fromWorld(p));
      polyline(cr, strip);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_line_width(cr, f.lineWidth / 2);
      cairo_stroke(cr);
      for (const Point2D& p : path.points)
        disc(cr, page.fromWorld(p), DISC_RADIUS * PROJECTION_DISC_SCALE, Point3D(0.5, 0.5, 0.5));
      break;
    }
    // Drawn after the probe's own path so that it stays on top; later probes and their paths cover
    // earlier ones.
    disc(cr, page.fromWorld(f.probes[i]), DISC_RADIUS, Point3D(1, 0, 0));
  }
  return true;
}

struct Sink {
  std::FILE* file = nullptr;
  bool failed = false;
};

// Cairo calls this whenever it has output, including from cairo_surface_finish. The returned error
// stops the surface, and the flag keeps the failure for writeFigure's own check.
cairo_status_t writeChunk(void* closure, const unsigned char* data, unsigned int length) {
  Sink* sink = static_cast<Sink*>(closure);
  if (std::fwrite(data, 1, length, sink->file) != length) {
    sink->failed = true;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// "a/b.svg" gives "a", "b.svg" gives "." and "/b.svg" gives "/".
std::string directoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

const char* extension(FigureFormat format) { return format == FigureFormat::PDF ? "pdf" : "svg"; }

// Three digits are a minimum: 7 becomes 007, and 1000 is written in full.
std::string numberedName(int n, FigureFormat format) {
  char name[64];
  std::snprintf(name, sizeof name, "orrelin_%03d.%s", n, extension(format));
  return name;
}

}  // namespace

std::size_t ringsShown(const PanelFigure& figure) { return ringsOnPage(figure).size(); }

bool ringsAsImage(const PanelFigure& figure) {
  return ringsShown(figure) > static_cast<std::size_t>(RING_IMAGE_THRESHOLD);
}

bool writeFigure(const PanelFigure& figure, const std::string& name, FigureFormat format) {
  // The temporary file sits in the target's directory because a hard link cannot cross file
  // systems. mkstemp overwrites the X's in place, so the string then holds the real name.
  std::string temporary = directoryOf(name) + "/.orrelin_figure_XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp makes the file private; the figure gets the permissions of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  // A umask of 022 gives 0644.
  fchmod(fd, 0666 & ~mask);
  Sink sink;
  sink.file = fdopen(fd, "wb");
  // On success the stream owns the descriptor and fclose closes it; only when fdopen fails must it
  // be closed here.
  if (!sink.file) {
    close(fd);
    unlink(temporary.c_str());
    return false;
  }

  const double w = pageWidth(figure), h = pageHeight(figure);
  cairo_surface_t* surface = format == FigureFormat::PDF ? cairo_pdf_surface_create_for_stream(writeChunk, &sink, w, h)
                                                         : cairo_svg_surface_create_for_stream(writeChunk, &sink, w, h);
  cairo_t* cr = cairo_create(surface);
  bool ok = drawFigure(cr, figure);
  ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Finishing writes the rest of the document through writeChunk, so the sink's file must still be
  // open, and the surface status and sink.failed mean something only afterwards.
  cairo_surface_finish(surface);
  ok = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && !sink.failed;
  cairo_surface_destroy(surface);
  // Buffered bytes may fail to reach the disk only now or at the close, so both are checked before
  // the file gets its name.
  if (std::fflush(sink.file) != 0 || std::ferror(sink.file)) ok = false;
  if (std::fclose(sink.file) != 0) ok = false;

  // A hard link gives the finished file its name and never replaces another file.
  if (ok && link(temporary.c_str(), name.c_str()) != 0) ok = false;
  // Runs on success too: the linked name keeps the contents, and only the temporary name goes.
  unlink(temporary.c_str());
  return ok;
}

// Searches from 0 each time, so gaps are filled: with 000 and 002 in use, the result is 001.
// Numbers count separately for each format, since the extension is part of the name.
std::string nextFigureName(const std::string& directory, FigureFormat format, const std::set<std::string>& taken) {
  const std::string prefix = directory.empty() || directory == "." ? "" : directory + "/";
  for (int n = 0;; ++n) {
    const std::string name = prefix + numberedName(n, format);
    // Covers names already handed out whose files do not exist yet.
    if (taken.count(name)) continue;
    struct stat info;
    // Any name that cannot be looked at is taken too: writing it reports the problem.
    if (lstat(name.c_str(), &info) != 0) return name;
  }
}
