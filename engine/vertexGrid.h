#pragma once
// A uniform grid of the curve tracer's vertices (engine/curveTracer.h) for the searches within a
// radius around a vertex: meeting a traced piece, closing a piece, near-crossings, joins.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "util/geometry.h"

namespace mls {

// The cells are found by an open-addressing hash of their coordinates (most searches look into empty
// cells around a curve).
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
    cellOf(key(column(e.position.x), column(e.position.y))).push_back(id);
    return id;
  }
  Entry& operator[](std::uint32_t id) { return entries_[id]; }
  const Entry& operator[](std::uint32_t id) const { return entries_[id]; }
  std::size_t size() const { return entries_.size(); }

  // Calls visit(entry) for every entry within radius of q (and some beyond).
  template <class Visit>
  void within(Point2D q, double radius, const Visit& visit) const {
    const std::int64_t x0 = column(q.x - radius), x1 = column(q.x + radius);
    const std::int64_t y0 = column(q.y - radius), y1 = column(q.y + radius);
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x) {
        const std::uint32_t list = find(key(x, y));
        if (list == EMPTY) continue;
        for (std::uint32_t id : lists_[list]) visit(entries_[id]);
      }
  }

 private:
  static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t list = EMPTY;
  };

  std::int64_t column(double v) const {
    const double c = std::floor(v / cell_);
    return static_cast<std::int64_t>(std::clamp(c, -2e9, 2e9));
  }
  static std::uint64_t key(std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
  }
  std::size_t home(std::uint64_t k) const { return (k * 0x9E3779B97F4A7C15ull) >> 32 & (slots_.size() - 1); }

  std::uint32_t find(std::uint64_t k) const {
    for (std::size_t s = home(k);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s].list == EMPTY) return EMPTY;
      if (slots_[s].key == k) return slots_[s].list;
    }
  }
  std::vector<std::uint32_t>& cellOf(std::uint64_t k) {
    const std::uint32_t found = find(k);
    if (found != EMPTY) return lists_[found];
    if (2 * (lists_.size() + 1) > slots_.size()) grow();
    std::size_t s = home(k);
    while (slots_[s].list != EMPTY) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = {k, static_cast<std::uint32_t>(lists_.size())};
    lists_.emplace_back();
    return lists_.back();
  }
  void grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.list == EMPTY) continue;
      std::size_t s = home(slot.key);
      while (slots_[s].list != EMPTY) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = slot;
    }
  }

  double cell_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  std::vector<std::vector<std::uint32_t>> lists_;
};

}  // namespace mls
