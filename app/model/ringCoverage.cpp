#include "app/model/ringCoverage.h"

#include <algorithm>
#include <cmath>

#include "fit/fitThreads.h"

namespace rings {
namespace {

// A stamp row at `column` spans at most two words of a mask row: the bits for the first word and the
// spill into the next (0 when there is none). Without branches: the rows of a stamp land at random
// shifts, which a predictor cannot follow.
inline std::uint64_t lowPart(StampRow bits, int shift) { return std::uint64_t{bits} << shift; }
inline std::uint64_t highPart(StampRow bits, int shift) { return (std::uint64_t{bits} >> 1) >> (63 - shift); }

// ORs the CELL rows of a stamp into the mask rows from `words` on (stride `stride` words).
void orStamp(std::uint64_t* words, std::size_t stride, int column, const StampRow* stamp) {
  const int word = column >> 6, shift = column & 63;
  words += word;
  for (int r = 0; r < CELL; r++, words += stride) {
    words[0] |= lowPart(stamp[r], shift);
    words[1] |= highPart(stamp[r], shift);
  }
}

// Whether some bit of the stamp at `column` is missing from the mask rows from `words` on.
bool leavesMask(const std::uint64_t* words, std::size_t stride, int column, const StampRow* stamp) {
  const int word = column >> 6, shift = column & 63;
  words += word;
  std::uint64_t missing = 0;
  for (int r = 0; r < CELL; r++, words += stride) {
    missing |= (lowPart(stamp[r], shift) & ~words[0]) | (highPart(stamp[r], shift) & ~words[1]);
  }
  return missing != 0;
}

// out = in & (in shifted towards lower columns by `shift` bits), row by row of `words` words; bits
// beyond a row's end count as 0.
void andShiftedColumns(const std::vector<std::uint64_t>& in, std::vector<std::uint64_t>& out, int words, int shift) {
  const std::size_t rows = in.size() / static_cast<std::size_t>(words);
  for (std::size_t r = 0; r < rows; r++) {
    const std::uint64_t* a = in.data() + r * words;
    std::uint64_t* b = out.data() + r * words;
    for (int w = 0; w < words; w++) {
      const std::uint64_t next = w + 1 < words ? a[w + 1] : 0;
      b[w] = a[w] & ((a[w] >> shift) | (next << (64 - shift)));
    }
  }
}

// out = in & (in `shift` rows up); rows beyond the end count as 0.
void andShiftedRows(const std::vector<std::uint64_t>& in, std::vector<std::uint64_t>& out, int words, int shift) {
  const std::size_t offset = static_cast<std::size_t>(shift) * words;
  for (std::size_t k = 0; k < in.size(); k++) out[k] = in[k] & (k + offset < in.size() ? in[k + offset] : 0);
}

}  // namespace

RingCoverage::RingCoverage(std::span<const Point2D> points, const PanelMapping& mapping, const int box[4],
                           std::shared_ptr<const RingStamps> stamps)
    : points_(points), mapping_(mapping), stamps_(std::move(stamps)) {
  std::copy(box, box + 4, box_);
  // One spare word per row takes the spill of stamps at the right edge.
  words_ = (box_[2] + 2 * PAD) / 64 + 2;
  rows_ = box_[3] + 2 * PAD;
  sure_.assign(static_cast<std::size_t>(words_) * rows_, 0);
  for (auto& mask : partMasks_) mask.assign(sure_.size(), 0);
  while ((1 << phaseBits_) < stamps_->phases()) ++phaseBits_;
  while ((1 << columnBits_) < words_ * 64) ++columnBits_;
  const std::uint64_t pixels = static_cast<std::uint64_t>(rows_) << columnBits_;
  if ((pixels << (2 * phaseBits_)) < UNDECIDED)
    placed_ = std::make_unique<HugePageArray<std::uint32_t>>(points_.size());
}

[[gnu::always_inline]] inline bool RingCoverage::place(std::size_t i, int& column, int& row, int& phaseX, int& phaseY,
                                                       bool& undecided) const {
  const Point2D at = mapping_.toScreen(points_[i]);
  const float x = static_cast<float>(at.x), y = static_cast<float>(at.y);
  undecided = false;
  if (!std::isfinite(x) || !std::isfinite(y)) {
    undecided = true;
    return false;
  }
  // Far away (beyond any int): cannot reach the box.
  if (std::abs(x) > 1e9f || std::abs(y) > 1e9f) return false;
  const float fx = std::floor(x), fy = std::floor(y);
  column = static_cast<int>(fx) - CELL_ORIGIN - (box_[0] - PAD);
  row = static_cast<int>(fy) - CELL_ORIGIN - (box_[1] - PAD);
  // The stamp's cell must overlap the box.
  if (column + CELL <= PAD || column >= PAD + box_[2] || row + CELL <= PAD || row >= PAD + box_[3]) return false;
  phaseX = stamps_->phaseOf(x);
  phaseY = stamps_->phaseOf(y);
  return true;
}

void RingCoverage::runPart(int part) {
  const std::size_t begin = part == 0 ? sliceBegin_ : sliceMiddle_, end = part == 0 ? sliceMiddle_ : sliceEnd_;
  int column = 0, row = 0, phaseX = 0, phaseY = 0;
  bool undecided = false;
  if (stage_ == Stage::SURE) {
    std::uint64_t* mask = partMasks_[part].data();
    const bool keep = placed_ != nullptr;
    for (std::size_t i = begin; i < end; i++) {
      if (!place(i, column, row, phaseX, phaseY, undecided)) {
        if (keep) (*placed_)[i] = undecided ? UNDECIDED : UNPLACED;
        continue;
      }
      if (keep) {
        const std::uint32_t pixel = static_cast<std::uint32_t>(row) << columnBits_ | static_cast<std::uint32_t>(column);
        (*placed_)[i] = (pixel << phaseBits_ | static_cast<std::uint32_t>(phaseY)) << phaseBits_ |
                        static_cast<std::uint32_t>(phaseX);
      }
      if (isFull(row, column)) continue;  // the stamp adds nothing
      orStamp(mask + static_cast<std::size_t>(row) * words_, static_cast<std::size_t>(words_), column,
              stamps_->sure(phaseX, phaseY));
    }
  } else {
    std::vector<std::uint32_t>& out = partUndecided_[part];
    out.clear();
    const std::uint32_t phaseMask = (1u << phaseBits_) - 1;
    for (std::size_t i = begin; i < end; i++) {
      if (!placed_) {
        if (!place(i, column, row, phaseX, phaseY, undecided)) {
          if (undecided) out.push_back(static_cast<std::uint32_t>(i));
          continue;
        }
      } else {
        const std::uint32_t code = (*placed_)[i];
        if (code >= UNDECIDED) {
          if (code == UNDECIDED) out.push_back(static_cast<std::uint32_t>(i));
          continue;
        }
        const std::uint32_t pixel = code >> (2 * phaseBits_);
        row = static_cast<int>(pixel >> columnBits_);
        column = static_cast<int>(pixel & ((1u << columnBits_) - 1));
        phaseY = static_cast<int>((code >> phaseBits_) & phaseMask);
        phaseX = static_cast<int>(code & phaseMask);
      }
      if (isFull(row, column)) continue;  // the whole cell of the stamp is covered
      if (leavesMask(sure_.data() + static_cast<std::size_t>(row) * words_, static_cast<std::size_t>(words_), column,
                     stamps_->possible(phaseX, phaseY))) {
        out.push_back(static_cast<std::uint32_t>(i));
      }
    }
  }
}

void RingCoverage::computeFull() {
  // AND of 16 columns, then of 16 rows, each by doubling: 1, 2, 4, 8.
  std::vector<std::uint64_t> scratch(sure_.size());
  full_ = sure_;
  for (int shift = 1; shift < CELL; shift *= 2) {
    andShiftedColumns(full_, scratch, words_, shift);
    full_.swap(scratch);
  }
  for (int shift = 1; shift < CELL; shift *= 2) {
    andShiftedRows(full_, scratch, words_, shift);
    full_.swap(scratch);
  }
}

void RingCoverage::advance(std::size_t rings, bool parallel) {
  while (rings > 0 && stage_ != Stage::DONE) {
    const std::size_t count = std::min(rings, points_.size() - position_);
    sliceBegin_ = position_;
    sliceEnd_ = position_ + count;
    sliceMiddle_ = sliceBegin_ + count / 2;
    if (count > 0) fitthreads::runTwoParts(&RingCoverage::runPartOf, this, parallel && count >= 4096);
    position_ = sliceEnd_;
    rings -= count;
    if (stage_ == Stage::SURE) {
      for (const auto& mask : partMasks_)
        for (std::size_t w = 0; w < sure_.size(); w++) sure_[w] |= mask[w];
      computeFull();
    } else {
      for (const auto& part : partUndecided_) undecided_.insert(undecided_.end(), part.begin(), part.end());
    }
    if (position_ < points_.size()) continue;
    position_ = 0;
    if (stage_ == Stage::SURE) {
      // From here on pixels outside the box count as covered: what rings do there is not shown.
      for (auto& mask : partMasks_) std::vector<std::uint64_t>().swap(mask);
      for (int r = 0; r < rows_; r++) {
        std::uint64_t* words = sure_.data() + static_cast<std::size_t>(r) * words_;
        for (int c = 0; c < words_ * 64; c++) {
          const bool inside = r >= PAD && r < PAD + box_[3] && c >= PAD && c < PAD + box_[2];
          if (!inside) words[c >> 6] |= std::uint64_t{1} << (c & 63);
        }
      }
      computeFull();
      stage_ = Stage::CHECK;
    } else {
      stage_ = Stage::DONE;
      placed_.reset();
      std::vector<std::uint64_t>().swap(full_);
    }
  }
}

}  // namespace rings
