#pragma once
// The fit panel's point ring as pixel stamps: which pixels a ring surely covers and which it may
// cover, for every sub-pixel phase class of its centre.
//
// The ring is a quad strip of 16 steps between a regular 16-gon of radius 5 and one of radius 2 (in
// pixels), its vertices given to the rasteriser as single-precision offsets from the ring's window
// position. A rasteriser covers the pixels whose centres lie inside the polygon it is given, after
// it has snapped the vertices to its sub-pixel grid; ties on the boundary go by its own rules. Rings
// whose centres share their pixel phase, up to a class of 1/PHASES of a pixel in each axis, are
// therefore the same shape up to a small displacement of each vertex. For each class a stamp holds:
// - sure: pixel centres inside the ring by more than any such displacement can move its edges;
//   every ring of the class covers them, whatever the rasteriser's tie rules;
// - possible: pixel centres that some ring of the class could cover; no ring of the class covers a
//   pixel outside it.
// The pixels in between are the rasteriser's to decide. The bound on the displacement comes from the
// class width, the rasteriser's sub-pixel precision and the rounding of single-precision window
// coordinates (see displacementBound).

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rings {

constexpr int STEPS = 16;       // steps round the ring
constexpr double OUTER = 5.0;   // pixels
constexpr double INNER = 2.0;   // pixels
constexpr int CELL = 16;        // stamp rows and columns
constexpr int CELL_ORIGIN = 7;  // column 0 of a stamp is pixel floor(x) - CELL_ORIGIN, row 0 likewise

// Angle of step i of the ring.
inline double stepAngle(int i) { return i * 2.0 * M_PI / STEPS; }
// Offset of vertex i (0 ... STEPS) on the circle of the given radius from the ring's centre, as the
// ring's display list passes it to GL.
inline float vertexX(int i, double radius) { return static_cast<float>(radius * std::cos(stepAngle(i))); }
inline float vertexY(int i, double radius) { return static_cast<float>(radius * std::sin(stepAngle(i))); }

// How far (in pixels, Euclidean) a vertex as the rasteriser places it can lie from the same vertex
// of the class's representative ring: half the class width, one unit of the rasteriser's sub-pixel
// grid (subpixelBits as GL reports them) and the single-precision rounding of window coordinates up
// to largestCoordinate pixels, in each axis.
double displacementBound(int phases, int subpixelBits, double largestCoordinate);

// One row of a stamp: bit a stands for column a.
using StampRow = std::uint16_t;

class RingStamps {
 public:
  // Stamps for phases x phases classes of the centre's position within its pixel, each class
  // represented by a ring centred in it, for vertices displaced by up to `displacement` pixels.
  // Computing them takes about 30 ms of processor time for 32 phases; `part` / `parts` lets several
  // threads share the work (construct with parts > 1, then call computePart for every part).
  RingStamps(int phases, double displacement);
  void computePart(int part, int parts);
  void computeAll() { computePart(0, 1); }

  int phases() const { return phases_; }
  double displacement() const { return displacement_; }
  // The class of a window coordinate: floor of its fraction of a pixel times phases.
  int phaseOf(float coordinate) const {
    const float fraction = coordinate - std::floor(coordinate);
    const int phase = static_cast<int>(fraction * static_cast<float>(phases_));
    return phase < phases_ ? phase : phases_ - 1;
  }
  // CELL rows, row 0 at the bottom (pixel row floor(y) - CELL_ORIGIN).
  const StampRow* sure(int phaseX, int phaseY) const { return &rows_[index(phaseX, phaseY, 0)]; }
  const StampRow* possible(int phaseX, int phaseY) const { return &rows_[index(phaseX, phaseY, 1)]; }

 private:
  std::size_t index(int phaseX, int phaseY, int which) const {
    return ((static_cast<std::size_t>(phaseY) * phases_ + phaseX) * 2 + which) * CELL;
  }
  void computeClass(int phaseX, int phaseY);

  int phases_;
  double displacement_;
  std::vector<StampRow> rows_;
};

}  // namespace rings
