#pragma once
// Which pixels of a box the fit panel's point rings cover, composed from ring stamps (see
// app/model/ringStamps.h) on two threads, in slices that a caller can spread over several frames.
//
// Two passes over the points:
// 1. Sure: the sure stamp of every ring that reaches the box is OR-ed into a bit mask. The mask only
//    grows, and every pixel in it is covered in the picture that drawing every ring gives.
// 2. Check: a ring whose possible stamp lies wholly inside the mask (pixels outside the box count
//    as inside) changes no pixel of that picture beyond the mask. The others are listed: the caller
//    lets the rasteriser draw them over the mask's pixels, which completes the picture exactly.
// Rings are placed as the panel draws them: window position = mapping.toScreen(point) rounded to
// single precision, the stamp's phase class and pixel taken from that. A ring whose position is not
// finite is left to the rasteriser.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/model/ringStamps.h"
#include "util/geometry.h"
#include "util/hugePageAllocator.h"
#include "util/panelMapping.h"

namespace rings {

class RingCoverage {
 public:
  enum class Stage { SURE, CHECK, DONE };

  // Coverage of the rings of `points` placed by `mapping` within the window box (x, y, width,
  // height; width and height > 0). The points and the stamps must outlive the object and not change.
  RingCoverage(std::span<const Point2D> points, const PanelMapping& mapping, const int box[4],
               std::shared_ptr<const RingStamps> stamps);

  // Works through up to `rings` more rings of the current stage (moving on to the next stage when it
  // is done), on two threads when `parallel`. The outcome does not depend on the slicing or threads.
  void advance(std::size_t rings, bool parallel = true);
  // Runs every remaining stage to the end.
  void finish(bool parallel = true) {
    while (stage_ != Stage::DONE) advance(points_.size() + 1, parallel);
  }

  Stage stage() const { return stage_; }
  // Rings of the current stage done so far, of size().
  std::size_t position() const { return position_; }
  std::size_t size() const { return points_.size(); }

  // Whether pixel (x, y) of the box, counted from its bottom-left corner, is in the mask so far.
  bool covered(int x, int y) const {
    const int column = x + PAD, row = y + PAD;
    return (sure_[static_cast<std::size_t>(row) * words_ + (column >> 6)] >> (column & 63)) & 1u;
  }
  // The rings, by index in the point list and in list order, that the rasteriser must draw over the
  // mask to complete the picture; complete once stage() is DONE.
  const std::vector<std::uint32_t>& undecided() const { return undecided_; }

 private:
  static constexpr int PAD = CELL;  // the mask reaches this far beyond the box on every side

  // Where ring i's stamp goes: its column and row in the mask and its phase class. False when the
  // ring cannot reach the box; `undecided` is set instead when its position is not finite.
  bool place(std::size_t i, int& column, int& row, int& phaseX, int& phaseY, bool& undecided) const;
  void runPart(int part);
  // Sets full_ from sure_.
  void computeFull();
  // Whether the whole CELL x CELL cell of a stamp placed at (column, row) of the mask is in sure_ (as
  // of the last computeFull): then a sure stamp adds nothing there and a possible one leaves nothing.
  bool isFull(int row, int column) const {
    return !full_.empty() && ((full_[static_cast<std::size_t>(row) * words_ + (column >> 6)] >> (column & 63)) & 1u);
  }
  static void runPartOf(void* self, int part) { static_cast<RingCoverage*>(self)->runPart(part); }

  std::span<const Point2D> points_;
  PanelMapping mapping_;
  int box_[4];
  std::shared_ptr<const RingStamps> stamps_;
  int words_ = 0, rows_ = 0;                 // 64-bit words per mask row, rows
  std::vector<std::uint64_t> sure_;          // the mask; in the check stage, with the outside set
  std::vector<std::uint64_t> partMasks_[2];  // what each thread adds in the sure stage
  std::vector<std::uint32_t> partUndecided_[2];
  std::vector<std::uint32_t> undecided_;
  // Each ring's placement as the sure stage found it, for the check stage: its mask row and column
  // (row << columnBits_ | column), then phaseY and phaseX in phaseBits_ each, or one
  // of the two codes below. Null when the mask is too large for that to fit in 32 bits (then the
  // check stage places the rings again).
  static constexpr std::uint32_t UNPLACED = 0xFFFFFFFFu, UNDECIDED = 0xFFFFFFFEu;
  std::unique_ptr<HugePageArray<std::uint32_t>> placed_;
  // Bit (row, column): every pixel of the CELL x CELL cell from there is in sure_; empty until computed.
  std::vector<std::uint64_t> full_;
  int phaseBits_ = 0, columnBits_ = 0;
  Stage stage_ = Stage::SURE;
  std::size_t position_ = 0;
  std::size_t sliceBegin_ = 0, sliceMiddle_ = 0, sliceEnd_ = 0;
};

}  // namespace rings
