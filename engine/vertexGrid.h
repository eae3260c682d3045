#pragma once
// A uniform grid of the curve tracer's vertices (engine/curveTracer.h) for the searches within a
// radius around a vertex: meeting a traced piece, closing a piece, near-crossings, joins.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "util/geometry.h"

namespace mls {

// The cells lie in blocks of 4 x 4, found by an open-addressing hash of the block's coordinates (most
// searches look into empty cells around a curve, and one search's cells share a few blocks); a cell
// keeps its entries as a list through the entries, in the order added.
class VertexGrid {
 public:
  struct Entry {
    Point2D position;
    Point2D tangent;
    std::uint32_t piece;
    std::int64_t k;  // the vertex: its index in the walk while tracing, in the piece afterwards
  };

  explicit VertexGrid(double cell) : cell_(cell), slots_(16) {}

  std::uint32_t add(const Entry& e) {
    const auto id = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(e);
    next_.push_back(EMPTY);
    const std::int64_t x = column(e.position.x), y = column(e.position.y);
    Block& block = blockOf(key(x >> BLOCK_BITS, y >> BLOCK_BITS));
    const std::size_t c = cellIn(x, y);
    if (block.first[c] == EMPTY)
      block.first[c] = id;
    else
      next_[block.last[c]] = id;
    block.last[c] = id;
    return id;
  }
  Entry& operator[](std::uint32_t id) { return entries_[id]; }
  const Entry& operator[](std::uint32_t id) const { return entries_[id]; }
  std::size_t size() const { return entries_.size(); }

  // Calls visit(entry) for every entry within radius of q (and some beyond): cell by cell, rows of
  // cells from the lowest, each from the left, and in a cell in the order added.
  template <class Visit>
  void within(Point2D q, double radius, const Visit& visit) const {
    const std::int64_t x0 = column(q.x - radius), x1 = column(q.x + radius);
    const std::int64_t y0 = column(q.y - radius), y1 = column(q.y + radius);
    std::uint64_t blockKey = 0;
    std::uint32_t block = EMPTY;
    bool found = false;
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x) {
        const std::uint64_t k = key(x >> BLOCK_BITS, y >> BLOCK_BITS);
        if (!found || k != blockKey) {
          blockKey = k;
          block = find(k);
          found = true;
        }
        if (block == EMPTY) continue;
        for (std::uint32_t id = blocks_[block].first[cellIn(x, y)]; id != EMPTY; id = next_[id]) visit(entries_[id]);
      }
  }

 private:
  static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
  static constexpr int BLOCK_BITS = 2;  // blocks of 4 x 4 cells
  static constexpr std::int64_t BLOCK_MASK = (1 << BLOCK_BITS) - 1;
  struct Block {
    std::array<std::uint32_t, 1 << 2 * BLOCK_BITS> first, last;  // per cell: its list's ends
  };
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t block = EMPTY;
  };

  std::int64_t column(double v) const {
    const double c = std::floor(v / cell_);
    return static_cast<std::int64_t>(std::clamp(c, -2e9, 2e9));
  }
  static std::size_t cellIn(std::int64_t x, std::int64_t y) {
    return static_cast<std::size_t>((y & BLOCK_MASK) << BLOCK_BITS | (x & BLOCK_MASK));
  }
  static std::uint64_t key(std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
  }
  std::size_t home(std::uint64_t k) const { return (k * 0x9E3779B97F4A7C15ull) >> 32 & (slots_.size() - 1); }

  std::uint32_t find(std::uint64_t k) const {
    for (std::size_t s = home(k);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s].block == EMPTY) return EMPTY;
      if (slots_[s].key == k) return slots_[s].block;
    }
  }
  Block& blockOf(std::uint64_t k) {
    const std::uint32_t found = find(k);
    if (found != EMPTY) return blocks_[found];
    if (2 * (blocks_.size() + 1) > slots_.size()) grow();
    std::size_t s = home(k);
    while (slots_[s].block != EMPTY) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = {k, static_cast<std::uint32_t>(blocks_.size())};
    Block& block = blocks_.emplace_back();
    block.first.fill(EMPTY);
    block.last.fill(EMPTY);
    return block;
  }
  void grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.block == EMPTY) continue;
      std::size_t s = home(slot.key);
      while (slots_[s].block != EMPTY) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = slot;
    }
  }

  double cell_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> next_;  // per entry: the next in its cell
  std::vector<Slot> slots_;          // a power of two, at most half full
  std::vector<Block> blocks_;
};

}  // namespace mls
