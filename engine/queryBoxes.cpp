// The query boxes of one whole-set projection.

#include "engine/queryBoxes.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace mls {
namespace {

// Box indices stay within +-2^30, offset to unsigned halves of the key.
constexpr double INDEX_LIMIT = 1073741824.0;
constexpr std::int64_t OFFSET = std::int64_t{1} << 31;
// No key: both halves stay below 2^32 - 1.
constexpr std::uint64_t EMPTY = ~std::uint64_t{0};

}  // namespace

bool QueryBoxes::keyOf(Point2D q, std::uint64_t& key) const {
  const double ix = std::floor(q.x / side_), iy = std::floor(q.y / side_);
  if (!(std::abs(ix) < INDEX_LIMIT && std::abs(iy) < INDEX_LIMIT)) return false;
  key = (static_cast<std::uint64_t>(static_cast<std::int64_t>(ix) + OFFSET) << 32) |
        static_cast<std::uint64_t>(static_cast<std::int64_t>(iy) + OFFSET);
  return true;
}

Point2D QueryBoxes::centreOf(std::uint64_t key) const {
  const double ix = static_cast<double>(static_cast<std::int64_t>(key >> 32) - OFFSET);
  const double iy = static_cast<double>(static_cast<std::int64_t>(key & 0xffffffffu) - OFFSET);
  return Point2D((ix + 0.5) * side_, (iy + 0.5) * side_);
}

QueryBoxes::QueryBoxes(std::span<const Point2D> queries, double side, std::size_t minQueries, Build build)
    : side_(side), build_(std::move(build)) {
  // The queries of each box, counted in a table of open addressing at most half full: one pass over
  // the queries, a small share of the cost of their fits even where no box holds enough of them.
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(2 * queries.size(), 16));
  const int shift = 64 - std::countr_zero(size);
  std::vector<std::uint64_t> keys(size, EMPTY);
  std::vector<std::uint32_t> counts(size, 0);
  for (Point2D q : queries) {
    std::uint64_t key;
    if (!keyOf(q, key)) continue;
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> shift);
    while (keys[slot] != EMPTY && keys[slot] != key) slot = (slot + 1) & (size - 1);
    keys[slot] = key;
    ++counts[slot];
  }
  for (std::size_t slot = 0; slot < size; ++slot) {
    if (keys[slot] != EMPTY && counts[slot] >= minQueries) keys_.push_back(keys[slot]);
  }
  std::sort(keys_.begin(), keys_.end());
  slots_ = std::make_unique<Slot[]>(keys_.size());
}

QueryBoxes::~QueryBoxes() = default;

const querybox::BoxExpansion* QueryBoxes::at(Point2D q) const {
  std::uint64_t key;
  if (keys_.empty() || !keyOf(q, key)) return nullptr;
  const auto found = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (found == keys_.end() || *found != key) return nullptr;
  const std::size_t k = static_cast<std::size_t>(found - keys_.begin());
  prepare(k);
  return &slots_[k].box;
}

void QueryBoxes::prepare(std::size_t k) const {
  Slot& slot = slots_[k];
  std::call_once(slot.once, [&] { slot.box = build_(centreOf(keys_[k])); });
}

}  // namespace mls
